// Bundle checks on a card image through the storage service: every result code with its text
// and log line, the manifest size limit, the pointer file and the preparation of an update.

#include <update_lib/update_config.h>

#include "storage_fixture.h"

#include <core/log.h>
#include <quon_hal_version.h>
#include <toolbox/crc32_calc.h>

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>

using namespace storage_test;

namespace {

// Collects every byte written to the log while the object is alive. The constructor registers the
// handler and the destructor removes it, each with the same {callback, this} pair. The mutex
// serialises appends from the callback with reads through text(). Create it just before the call
// under test so that only that call's output is captured.
class LogCapture {
public:
    LogCapture() { quon_log_add_handler({callback, this}); }
    ~LogCapture() { quon_log_remove_handler({callback, this}); }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    // The context is the LogCapture passed at registration. Data arrives as a byte span, not as a
    // terminated string, so it is appended with its size.
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
    }
    std::mutex mutex_;
    std::string text_;
};

// The fixed seed 17 makes every call return the same 5000 bytes. That is why crc_of(stage_image())
// in a test matches the stage file that bundle() wrote. char() keeps only the low byte of each
// 32-bit draw.
std::string stage_image() {
    std::mt19937 rng(17);
    std::string data(5000, '\0');
    for(char& c : data) c = char(rng());
    return data;
}

// The CRC starts from 0 and covers the whole buffer. This is the value a manifest's
// updater_stage_crc32 must hold for the stage written by bundle().
uint32_t crc_of(const std::string& data) {
    return crc32_calc_buffer(0, data.data(), data.size());
}

class UpdateConfigTest : public StorageTest {
protected:
    // A bundle folder with a stage and a manifest; `fields` replaces the manifest's keys.
    std::string bundle(const std::string& name, const std::string& fields) {
        // Each bundle gets its own folder under the test directory. The checks are EXPECT rather
        // than ASSERT, so a failed setup still lets the load run and report its code.
        const std::string folder = at(name.c_str());
        EXPECT_EQ(storage_common_mkdir(storage(), folder.c_str()), FSE_OK);
        EXPECT_TRUE(write_file((folder + "/stage.bin").c_str(), stage_image()));
        // The fields are wrapped in braces, so empty fields give the manifest "{}".
        EXPECT_TRUE(write_file((folder + "/update.json").c_str(), "{" + fields + "}"));
        return folder + "/update.json";
    }
    // The fields of a manifest that passes every check: version 1, this device's target, the
    // stage's CRC and the stage file name.
    std::string good_fields(uint32_t crc, int target) {
        return R"("version":1,"target":)" + std::to_string(target) + R"(,"updater_stage_crc32":)" +
               std::to_string(crc) + R"(,"updater_stage":"stage.bin","updater_dfu":"fw.dfu")";
    }
};

TEST_F(UpdateConfigTest, ResultCodesTextsAndLogLines) {
    run([this] {
        const uint32_t crc = crc_of(stage_image());
        const int target = quon_hal_version_get_hw_target();
        // Flipping bit 16 gives a CRC that always differs from the real one. For crc 0x12345678
        // the manifest says 0x12355678.
        const std::string flipped_crc = std::to_string(crc ^ 0x00010000U);
        // Each case is one bundle folder named after the case. It gives the code
        // update_config_load must return and a substring that must appear in the log. Both
        // "version2" and "noversion" expect the version check, with a missing version read as 0.
        struct Case {
            std::string name;
            std::string manifest; // fields, or empty for no manifest
            UpdateConfigValidation code;
            std::string log;
        } cases[] = {
            {"good", good_fields(crc, target), UpdateConfigValidationOK,
             "Updater stage from manifest: " + at("good") + "/stage.bin"},
            {"version2", R"("version":2,"target":)" + std::to_string(target) + R"(,"updater_stage":"stage.bin")",
             UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 2"},
            {"noversion", R"("target":)" + std::to_string(target) + R"(,"updater_stage":"stage.bin")",
             UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 0"},
            {"target", good_fields(crc, (target + 1) & 0xFF), UpdateConfigValidationTargetMismatch,
             "Target mismatch: manifest for '" + std::to_string((target + 1) & 0xFF) + "', device is '" +
                 std::to_string(target) + "'"},
            {"crc",
             R"("version":1,"target":)" + std::to_string(target) + R"(,"updater_stage_crc32":)" + flipped_crc +
                 R"(,"updater_stage":"stage.bin")",
             UpdateConfigValidationStageIntegrityError, "CRC mismatch: expected"},
            {"nostage", R"("version":1,"target":)" + std::to_string(target), UpdateConfigValidationStageMissing,
             "Stage path is empty in manifest"},
            {"stagegone", R"("version":1,"target":)" + std::to_string(target) + R"(,"updater_stage":"gone.bin")",
             UpdateConfigValidationStageMissing, "Failed to open stage file " + at("stagegone") + "/gone.bin"},
        };
        // In the "target" case, (target + 1) & 0xFF wraps a target of 255 to 0. The manifest
        // target therefore stays a byte and still differs from the device.
        for(Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The bundle is written before the LogCapture exists, so storage activity from setup
            // cannot match the expected text. Each case also gets a fresh capture, so text from an
            // earlier case cannot satisfy a later one.
            const std::string manifest = bundle(c.name, c.manifest);
            LogCapture log;
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, manifest.c_str()), c.code);
            update_config_free(config);
            // The check looks for a substring anywhere in the captured text. On failure the whole
            // log is printed to show what was written instead.
            EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        }

        // The CRC line names both values as 8 upper-case hex digits.
        LogCapture log;
        // This reloads the "crc" bundle left from the loop. The expected order is the manifest's
        // value first, then the computed one. For crc 0x12345678 the line is "CRC mismatch:
        // expected 12355678, got 12345678".
        UpdateConfig* config = update_config_alloc();
        update_config_load(config, (at("crc") + "/update.json").c_str());
        char expected[128];
        std::snprintf(expected, sizeof(expected), "CRC mismatch: expected %08X, got %08X", crc ^ 0x00010000U, crc);
        EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
        update_config_free(config);
    });
}

// All cases share one manifest path in folder "b". Each case removes the file first, so "missing"
// sees no file and the others see only their own content.
TEST_F(UpdateConfigTest, UnreadableManifests) {
    run([this] {
        const std::string folder = at("b");
        ASSERT_EQ(storage_common_mkdir(storage(), folder.c_str()), FSE_OK);
        struct Case {
            const char* what;
            std::string content; // "-" for no file
            UpdateConfigValidation code;
            const char* log;
        } cases[] = {
            {"missing", "-", UpdateConfigValidationManifestPathInvalid, "Failed to open manifest"},
            {"empty", "", UpdateConfigValidationManifestInvalid, "Failed to read manifest"},
            {"not json", "version: 1", UpdateConfigValidationManifestInvalid, "Failed to read manifest"},
            {"too long", R"({"version":2})" + std::string(2048 - 13, ' '), UpdateConfigValidationManifestInvalid,
             "Failed to read manifest"},
            // The longest manifest read is still a manifest (version 2 reaches the version check).
            {"longest", R"({"version":2})" + std::string(2047 - 13, ' '), UpdateConfigValidationOutdatedManifestVersion,
             "Manifest version mismatch"},
        };
        for(const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string path = folder + "/update.json";
            // The result is ignored because the file is absent on the first pass.
            storage_simply_remove(storage(), path.c_str());
            if(c.content != "-") {
                ASSERT_TRUE(write_file(path.c_str(), c.content));
            }
            LogCapture log;
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, path.c_str()), c.code);
            update_config_free(config);
            // Read failures log the message followed by the quoted manifest path. For the version
            // mismatch only the message prefix is matched.
            EXPECT_NE(
                log.text().find(std::string(c.log) +
                                (c.code == UpdateConfigValidationOutdatedManifestVersion ? "" : " '" + path + "'")),
                std::string::npos)
                << log.text();
        }
    });
}

// texts[code] gives the expected text for codes 0 to 10. Codes just outside that range on both
// sides, 11 and -1, must yield the fallback text.
TEST(UpdateConfigTexts, EveryCode) {
    const char* texts[] = {"OK",
                           "Manifest path invalid",
                           "Manifest folder not found",
                           "Manifest invalid",
                           "Stage missing",
                           "Stage integrity error",
                           "Manifest pointer create error",
                           "Manifest pointer check error",
                           "Target mismatch",
                           "Outdated manifest version",
                           "Unspecified error"};
    for(int code = 0; code <= 10; code++) {
        EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(code)), texts[code]);
    }
    EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(11)), "Unknown error code");
    EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(-1)), "Unknown error code");
}

TEST_F(UpdateConfigTest, PointerFileAndPreparation) {
    run([this] {
        const std::string manifest = bundle("ok", good_fields(crc_of(stage_image()), quon_hal_version_get_hw_target()));
        // Removing the pointer file first means the next read shows only what prepare wrote.
        storage_simply_remove(storage(), UPDATE_POINTER_FILE_PATH);

        // A successful prepare writes the manifest path as the whole pointer file. read_file
        // reports through ok whether the file could be read.
        EXPECT_EQ(update_operation_prepare(storage(), manifest.c_str()), UpdateConfigValidationOK);
        bool ok = false;
        EXPECT_EQ(read_file(UPDATE_POINTER_FILE_PATH, &ok), manifest); // no terminator, no newline
        EXPECT_TRUE(ok);

        // A failed check leaves an earlier pointer as it was.
        const std::string bad = bundle("bad", R"("version":2)");
        // The version 2 bundle fails the check before any pointer is written, so the earlier path
        // stays.
        EXPECT_EQ(update_operation_prepare(storage(), bad.c_str()), UpdateConfigValidationOutdatedManifestVersion);
        EXPECT_EQ(read_file(UPDATE_POINTER_FILE_PATH), manifest);

        LogCapture log;
        // Writing a pointer to a manifest that does not exist is refused and logged with the
        // quoted path.
        EXPECT_FALSE(update_config_write_pointer_file(storage(), at("none.json").c_str()));
        EXPECT_NE(log.text().find("Manifest path '" + at("none.json") + "' does not exist"), std::string::npos);

        // A path the boot code would not read (over 255 bytes) is refused.
        std::string deep = dir;
        // Nested folders of 30 'p' characters each are created until the path reaches at least 200
        // bytes. The file name then fills the remainder.
        while(deep.size() < 200) {
            deep += "/" + std::string(30, 'p');
            ASSERT_EQ(storage_common_mkdir(storage(), deep.c_str()), FSE_OK);
        }
        // The name length 256 - deep.size() - 1 leaves room for the slash. For a 211-byte folder
        // the name is 44 bytes, and 211 + 1 + 44 = 256.
        const std::string long_manifest = deep + "/" + std::string(256 - deep.size() - 1, 'm');
        ASSERT_EQ(long_manifest.size(), 256U);
        ASSERT_TRUE(write_file(long_manifest.c_str(), "{}"));
        EXPECT_FALSE(update_config_write_pointer_file(storage(), long_manifest.c_str()));
        // Dropping the last character gives a 255-byte path, which must be accepted and stored
        // verbatim.
        const std::string fits = long_manifest.substr(0, 255);
        ASSERT_TRUE(write_file(fits.c_str(), "{}"));
        EXPECT_TRUE(update_config_write_pointer_file(storage(), fits.c_str()));
        EXPECT_EQ(read_file(UPDATE_POINTER_FILE_PATH), fits);
        // The pointer is removed so that it cannot affect later tests that share the storage.
        storage_simply_remove(storage(), UPDATE_POINTER_FILE_PATH);
    });
}

} // namespace
