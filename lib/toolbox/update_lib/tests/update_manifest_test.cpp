// The manifest parser: every key, missing and wrongly typed keys, number limits, path prefixing,
// and a replay of random and mutated manifests through the fuzz target.

#include <update_lib/update_manifest.h>

#include "manifest_fuzz.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct Parsed {
    bool ok;
    UpdateManifest* m;
};

// Each test gets one manifest, allocated in SetUp and freed in TearDown. Tests reuse it across
// several parses. parse passes the string's size explicitly, so no terminator is needed.
class Manifest : public testing::Test {
protected:
    void SetUp() override { manifest = updater_manifest_alloc(); }
    void TearDown() override { updater_manifest_free(manifest); }
    bool parse(const std::string& json) {
        return updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(json.data()), json.size());
    }
    std::string path(UpdateManifestPath p) { return updater_manifest_get_path(manifest, p); }
    UpdateManifest* manifest;
};

TEST_F(Manifest, EveryKey) {
    // 4294967295 is the largest 32-bit value and must read back whole as 0xFFFFFFFF.
    ASSERT_TRUE(parse(R"({"version":1,"target":7,"updater_stage_crc32":4294967295,"updater_stage":"stage.bin",)"
                      R"("updater_resources":"res.ths","updater_sil_fw":"sil.rps","updater_sil_radio_fw":"radio.rps",)"
                      R"("updater_dfu":"fw.dfu","update_name":"Spring"})"));
    EXPECT_EQ(updater_manifest_get_version(manifest), 1U);
    EXPECT_EQ(updater_manifest_get_target(manifest), 7);
    EXPECT_EQ(updater_manifest_get_stage_crc(manifest), 0xFFFFFFFFU);
    EXPECT_EQ(path(UpdateManifestPathStage), "stage.bin");
    EXPECT_EQ(path(UpdateManifestPathResources), "res.ths");
    EXPECT_EQ(path(UpdateManifestPath917), "sil.rps");
    EXPECT_EQ(path(UpdateManifestPath917Radio), "radio.rps");
    EXPECT_EQ(path(UpdateManifestPathDfu), "fw.dfu");
    EXPECT_EQ(std::string(updater_manifest_get_name(manifest)), "Spring");

    // Empty paths stay empty; the others get the folder.
    ASSERT_TRUE(parse(R"({"updater_stage":"stage.bin","updater_dfu":"/fw.dfu"})"));
    // A stored leading slash is not doubled: "/fw.dfu" becomes "/ext/update/b/fw.dfu". An unset
    // path stays empty instead of becoming the bare folder.
    updater_manifest_prefix_paths(manifest, "/ext/update/b/");
    EXPECT_EQ(path(UpdateManifestPathStage), "/ext/update/b/stage.bin");
    EXPECT_EQ(path(UpdateManifestPathDfu), "/ext/update/b/fw.dfu");
    EXPECT_EQ(path(UpdateManifestPathResources), "");
}

// Each case first parses a manifest full of 9s, then the case. So every expected 0 proves a reset
// rather than an untouched default. The expected values show 258 read as 2, -1 as 255 and 2.9 as 2
// for the target and version. Strings, booleans, null, arrays and values outside 32 bits all read
// as 0.
TEST_F(Manifest, MissingWrongAndOutOfRangeValuesReadAsZero) {
    struct Case {
        const char* json;
        uint32_t version;
        uint8_t target;
        uint32_t crc;
        const char* stage;
    } cases[] = {
        {R"({})", 0, 0, 0, ""},
        {R"({"version":"1","target":"7","updater_stage_crc32":"12","updater_stage":5})", 0, 0, 0, ""},
        {R"({"version":-1,"target":258,"updater_stage_crc32":4294967296})", 0, 2, 0, ""},
        {R"({"version":2.9,"target":-1,"updater_stage_crc32":1e300})", 2, 255, 0, ""},
        {R"({"version":null,"target":true,"updater_stage":["a"]})", 0, 0, 0, ""},
        // Values from an earlier parse never leak into the next one.
        {R"({"updater_stage":"s"})", 0, 0, 0, "s"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_TRUE(parse(R"({"version":9,"target":9,"updater_stage_crc32":9,"updater_stage":"old"})"));
        ASSERT_TRUE(parse(c.json));
        EXPECT_EQ(updater_manifest_get_version(manifest), c.version);
        EXPECT_EQ(updater_manifest_get_target(manifest), c.target);
        EXPECT_EQ(updater_manifest_get_stage_crc(manifest), c.crc);
        EXPECT_EQ(path(UpdateManifestPathStage), c.stage);
    }
    // An empty input, an unclosed object, an array, a bare string, a truncated object and a
    // partial literal must all fail to parse.
    for(const char* bad : {"", "{", "[1,2]", "\"text\"", "{\"version\":1", "nul"}) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
    // The size given counts, not a terminator: a valid prefix of a longer text parses.
    const std::string text = R"({"version":1}garbage)";
    // Size 13 covers exactly {"version":1}, so the trailing bytes are never read.
    EXPECT_TRUE(updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(text.data()), 13));
}

// The seed manifest must parse. After it, 20000 derived inputs are fed in with their results
// unchecked. Fixed seed 5 makes the sequence the same on every run.
TEST(ManifestFuzzReplay, RandomAndMutatedManifests) {
    const std::string seed = R"({"version":1,"target":7,"updater_stage_crc32":3735928559,"updater_stage":"s.bin",)"
                             R"("updater_dfu":"fw.dfu","update_name":"n"})";
    EXPECT_TRUE(manifest_fuzz_one(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()));
    std::mt19937 rng(5);
    // sizeof - 1 leaves out the string terminator when picking characters.
    const char alphabet[] = "{}[]\":,0123456789-+.eE \\u\"truefalsenull";
    for(int i = 0; i < 20000; i++) {
        std::string input = seed;
        // Odd rounds build fully random text of 0 to 199 bytes. Two draws in three come from the
        // JSON-like alphabet and the rest are raw bytes.
        if(i % 2) {
            input.resize(rng() % 200);
            for(char& c : input) c = rng() % 3 ? alphabet[rng() % (sizeof(alphabet) - 1)] : char(rng());
        } else {
            // Even rounds overwrite one to five bytes of the seed. One round in four then cuts it
            // to a random shorter length. The size is still the seed's nonzero length here, so the
            // modulo is defined.
            for(int k = 1 + rng() % 5; k > 0; k--) input[rng() % input.size()] = char(rng());
            if(rng() % 4 == 0) input.resize(rng() % input.size());
        }
        manifest_fuzz_one(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}

} // namespace
