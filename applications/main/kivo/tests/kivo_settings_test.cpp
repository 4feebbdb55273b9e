// The focus timer's settings file: its text rules alone, then the file on a virtual board's card
// through the storage service, read and written from a thread of the "kivo" application.

#include "../helpers/kivo_settings_i.h"
#include "../helpers/kivo_timer_i.h"

#include <card_fixture.h>

#include <core/log.h>
#include <core/record.h>
#include <quon_test/log_capture.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Set once by the environment's SetUp and only checked for null here; the tests reach the card
// through g_storage alone.
board::VirtualBoard* g_board = nullptr;
Storage* g_storage = nullptr;
// Captures log output from the end of the environment's SetUp to its TearDown; tests call take()
// to drain it, so each check sees only the lines written since the last take.
quon_test::LogCapture g_log;

// One powered board, its card and the storage service for the whole program: services never end.
class BoardWithCard : public ::testing::Environment {
public:
    // The runtime starts before the board powers on, and the HAL is initialised once the board
    // exists; card_board_power_on fills dir_, and the storage service is then started on the card
    // image inside it.
    void SetUp() override {
        quon_test::runtime_start();
        g_board = card_board_power_on("kivo_settings_test", &dir_);
        // A failed power-on returns from SetUp here, before the HAL or storage would use a missing
        // board.
        ASSERT_NE(g_board, nullptr);
        quon_hal_init_early();
        quon_hal_init();
        g_storage = card_storage_start(dir_ / "sd.img");
        ASSERT_NE(g_storage, nullptr);
        g_log.start();
    }
    // Undoes SetUp in reverse, then deletes the board's directory so the card image does not
    // outlive the program.
    void TearDown() override {
        g_log.stop();
        board_power_off();
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
};

// Registering at namespace scope makes the board exist before any test runs; googletest owns and
// deletes the environment, and the variable exists only to make the call.
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new BoardWithCard);

// Where "/data/settings.json" of the application lands.
constexpr const char* kCardPath = "/ext/apps_data/kivo/settings.json";

// Settings calls run here as the "kivo" application, so its data folder resolves to the folder of
// kCardPath.
void as_kivo(const std::function<void()>& body) {
    runtime_test::run_as_app("kivo", body, "KivoTest");
}

// The text cJSON's formatted printer gives for the engine's defaults.
const std::string kDefaultsText = "{\n"
                                  "\t\"version\":\t0,\n"
                                  "\t\"timer\":\t{\n"
                                  "\t\t\"mode\":\t\"interval\",\n"
                                  "\t\t\"time\":\t20,\n"
                                  "\t\t\"work_time\":\t20,\n"
                                  "\t\t\"rest_time\":\t5,\n"
                                  "\t\t\"cycle_count\":\t3,\n"
                                  "\t\t\"enable_autostart\":\tfalse,\n"
                                  "\t\t\"enable_demo_mode\":\tfalse\n"
                                  "\t}\n"
                                  "}";

// Default-constructed settings with the engine's default timer configuration; used as the expected
// result of a reset and as the starting value that a parse must overwrite.
KivoSettings defaults() {
    KivoSettings settings;
    kivo_timer_config_default(&settings.timer_config);
    return settings;
}

/// A settings text with the timer object's members given as JSON text.
std::string file_with(const std::string& version, const std::string& timer_members) {
    // The version is raw JSON text: file_with("0", "\"time\": 25") gives {"version": 0, "timer":
    // {"time": 25}}, while "\"0\"" makes the version a string.
    return "{\"version\": " + version + ", \"timer\": {" + timer_members + "}}";
}

// A good timer object's members, in the file's order.
const std::vector<std::pair<std::string, std::string>> kGoodMembers = {
    {"mode", "\"simple\""},       {"time", "25"},       {"work_time", "30"},
    {"rest_time", "10"},          {"cycle_count", "4"}, {"enable_autostart", "true"},
    {"enable_demo_mode", "true"},
};

/// The good members as JSON text, with `changes` (key, new JSON value; an empty value drops the
/// key) applied.
std::string members(const std::map<std::string, std::string>& changes = {}) {
    // Keeps kGoodMembers' order; keys in `changes` that are not good members are ignored.
    std::string out;
    for(const auto& [key, value] : kGoodMembers) {
        const auto change = changes.find(key);
        const std::string v = change == changes.end() ? value : change->second;
        // An empty replacement drops the key: members({{"mode", ""}}) starts with "\"time\": 25".
        if(v.empty()) continue;
        // Only the first emitted member has no ", " before it, so the text stays valid JSON
        // whichever keys are dropped.
        out += (out.empty() ? "\"" : ", \"") + key + "\": " + v;
    }
    return out;
}

const std::string kMembers = members();

// Compares field by field, so padding bytes in the struct never cause a mismatch; enable_intervals
// is compared although the settings text has no key for it.
bool same_config(const KivoTimerConfig& a, const KivoTimerConfig& b) {
    return a.mode == b.mode && a.time_mn == b.time_mn && a.work_time_mn == b.work_time_mn &&
           a.rest_time_mn == b.rest_time_mn && a.cycle_count == b.cycle_count &&
           a.enable_intervals == b.enable_intervals && a.enable_autostart == b.enable_autostart &&
           a.enable_demo_mode == b.enable_demo_mode;
}

TEST(KivoSettingsText, DefaultsAreWrittenWithTheKeysInOrder) {
    const KivoSettings settings = defaults();
    // The comparison is byte for byte, so the tabs, the key order and the lack of a final newline
    // all count.
    EXPECT_EQ(kivo_settings_format(&settings), kDefaultsText);
}

TEST(KivoSettingsText, EveryModeAndValueSurvivesWritingAndReading) {
    for(const KivoTimerMode mode : {KivoTimerModeInfinite, KivoTimerModeSimple, KivoTimerModeInterval}) {
        KivoSettings written = defaults();
        // Fields in order: mode, time, work, rest, cycles, enable_intervals, autostart, demo.
        // Autostart is true here and false in the defaults that `read` starts from, so it only
        // matches if the parser really read it.
        written.timer_config = {mode, 1440, 480, 7, 35, true, true, false};
        const std::string text = kivo_settings_format(&written);
        KivoSettings read = defaults();
        const char* reason = nullptr;
        ASSERT_TRUE(kivo_settings_parse(&read, text.data(), text.size(), &reason)) << reason << "\n" << text;
        EXPECT_TRUE(same_config(read.timer_config, written.timer_config)) << text;
    }
}

TEST(KivoSettingsText, ReadsValidFilesAndRefusesEveryBrokenRule) {
    // A case with no config must be refused and must set a reason. In "values off the grid",
    // work_time 2.9 reads as 2, rest_time -5 as 0 and cycle_count 1e12 as UINT32_MAX; mode words
    // match without regard to case.
    const struct {
        const char* what;
        std::string text;
        std::optional<KivoTimerConfig> config; // none: refused
    } cases[] = {
        {"all keys", file_with("0", kMembers), KivoTimerConfig{KivoTimerModeSimple, 25, 30, 10, 4, true, true, true}},
        {"mode in capitals", file_with("0", members({{"mode", "\"INTERVAL\""}})),
         KivoTimerConfig{KivoTimerModeInterval, 25, 30, 10, 4, true, true, true}},
        {"mode in mixed case", file_with("0", members({{"mode", "\"Infinite\""}})),
         KivoTimerConfig{KivoTimerModeInfinite, 25, 30, 10, 4, true, true, true}},
        {"keys in another order and unknown keys",
         "{\"timer\": {\"enable_demo_mode\": false, \"extra\": 1, " + members({{"enable_demo_mode", ""}}) +
             "}, \"version\": 0, \"more\": [1]}",
         KivoTimerConfig{KivoTimerModeSimple, 25, 30, 10, 4, true, true, false}},
        // Hand-edited values outside the setup screens' grid are kept for them to bring onto it;
        // negative numbers read as 0 rather than wrapping to huge counts.
        {"values off the grid",
         file_with("0", members({{"mode", "\"interval\""},
                                 {"time", "7"},
                                 {"work_time", "2.9"},
                                 {"rest_time", "-5"},
                                 {"cycle_count", "1e12"},
                                 {"enable_autostart", "false"},
                                 {"enable_demo_mode", "false"}})),
         KivoTimerConfig{KivoTimerModeInterval, 7, 2, 0, UINT32_MAX, true, false, false}},
        {"another mode word", file_with("0", members({{"mode", "\"pomodoro\""}})), std::nullopt},
        {"mode as a number", file_with("0", members({{"mode", "2"}})), std::nullopt},
        {"version 1", file_with("1", kMembers), std::nullopt},
        {"version as text", file_with("\"0\"", kMembers), std::nullopt},
        {"no version", "{\"timer\": {" + kMembers + "}}", std::nullopt},
        {"no timer", "{\"version\": 0}", std::nullopt},
        {"timer not an object", "{\"version\": 0, \"timer\": [1, 2]}", std::nullopt},
        {"no enable_demo_mode", file_with("0", members({{"enable_demo_mode", ""}})), std::nullopt},
        {"no mode", file_with("0", members({{"mode", ""}})), std::nullopt},
        {"time as text", file_with("0", members({{"time", "\"25\""}})), std::nullopt},
        {"rest_time as null", file_with("0", members({{"rest_time", "null"}})), std::nullopt},
        {"flag as a number", file_with("0", members({{"enable_autostart", "1"}})), std::nullopt},
        {"brackets inside text", file_with("0", members() + ", \"note\": \"[[[[[[[[[[{{{{{{{{{{ \\\" [[[[[[[[[[\""),
         KivoTimerConfig{KivoTimerModeSimple, 25, 30, 10, 4, true, true, true}},
        {"root not an object", "[{\"version\": 0}]", std::nullopt},
        {"cut short", file_with("0", kMembers).substr(0, 60), std::nullopt},
        {"not JSON", "version=0", std::nullopt},
    };
    // Every case starts from the defaults; on a refusal only the result and the reason are
    // checked, not what the parser left in `settings`.
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.text);
        KivoSettings settings = defaults();
        const char* reason = nullptr;
        const bool ok = kivo_settings_parse(&settings, c.text.data(), c.text.size(), &reason);
        EXPECT_EQ(ok, c.config.has_value());
        if(c.config) {
            EXPECT_TRUE(same_config(settings.timer_config, *c.config));
        } else {
            EXPECT_NE(reason, nullptr);
        }
    }
}

TEST(KivoSettingsText, DeepNestingIsRefusedWithinTheApplicationsStack) {
    // As deep as the largest file read allows, parsed on a thread with the application's stack.
    const size_t depth = KIVO_SETTINGS_MAX_FILE_SIZE / 2 - 32;
    // Each level costs two bytes, and the wrapper adds 25 more, so the text is 2 × (MAX / 2 − 32)
    // + 25 bytes, which is under the size limit and still the deepest nesting it allows.
    const std::string text = "{\"version\": 0, \"timer\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    // Starts true, so the check fails unless the parse actually ran on the thread and refused the
    // text.
    bool ok = true;
    runtime_test::run_in_thread(
        [&] {
            KivoSettings settings = defaults();
            // A null reason must also be accepted. An array as the timer is refused in any case,
            // so what this checks is that the parse returns within the 4096-byte stack instead of
            // overflowing it.
            ok = kivo_settings_parse(&settings, text.data(), text.size(), nullptr);
            return 0;
        },
        "KivoApp", 4096);
    EXPECT_FALSE(ok);
}

class KivoSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Removes a file or folder left at the path, then recreates the parents, so each test
        // starts with the folder present and no settings file in it.
        storage_simply_remove_recursive(g_storage, kCardPath);
        storage_test_make_parents(g_storage, kCardPath);
        g_log.take();
    }

    /// What the application's start makes of the card: the settings, the engine's configuration
    /// afterwards, whether the file was good.
    bool start_with_file(KivoSettings* settings, KivoTimerConfig* engine_config) {
        // The engine is created, loaded into, read back and freed inside as_kivo, so the path
        // resolves to the application's folder. The result is load_or_reset's: false means the
        // defaults were used.
        bool loaded = false;
        as_kivo([&] {
            KivoTimer* timer = kivo_timer_alloc();
            loaded = kivo_settings_load_or_reset(settings, timer);
            kivo_timer_get_config(timer, engine_config);
            kivo_timer_free(timer);
        });
        return loaded;
    }
};

// The exact log line, including the colour reset and the CRLF ending.
const char* const kDefaultsWarning = "[W][Kivo] \033[0mLoading default settings\r\n";

TEST_F(KivoSettingsFile, AMissingOrBadFileGivesTheDefaultsAndIsReplacedByThem) {
    const struct {
        const char* what;
        std::optional<std::string> content; // none: no file
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", std::string()},
        {"broken", std::string("{\"version\": 0, \"timer\": {")},
        {"version 1", file_with("1", kMembers)},
        {"without enable_demo_mode", file_with("0", members({{"enable_demo_mode", ""}}))},
        {"larger than any settings file", std::string(KIVO_SETTINGS_MAX_FILE_SIZE + 1, ' ')},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's rewritten defaults, so "missing" really has no file.
        storage_simply_remove(g_storage, kCardPath);
        if(c.content) storage_test_write_text(g_storage, kCardPath, *c.content);
        // Drains the log so the warning search below sees only this start.
        g_log.take();
        KivoSettings settings;
        KivoTimerConfig engine;
        EXPECT_FALSE(start_with_file(&settings, &engine));
        EXPECT_TRUE(same_config(settings.timer_config, defaults().timer_config));
        EXPECT_TRUE(same_config(engine, defaults().timer_config));
        EXPECT_NE(g_log.take().find(kDefaultsWarning), std::string::npos);
        // A refused file is overwritten with the formatted defaults.
        EXPECT_EQ(storage_test_read_text(g_storage, kCardPath), kDefaultsText);
    }
}

TEST_F(KivoSettingsFile, AGoodFileConfiguresTheEngineAndStaysAsItWas) {
    const std::string text = file_with("0", kMembers);
    // This text uses spaces rather than the formatter's tabs, so the last check proves that a good
    // load leaves the file unwritten.
    storage_test_write_text(g_storage, kCardPath, text);
    KivoSettings settings;
    KivoTimerConfig engine;
    EXPECT_TRUE(start_with_file(&settings, &engine));
    const KivoTimerConfig expected = {KivoTimerModeSimple, 25, 30, 10, 4, true, true, true};
    EXPECT_TRUE(same_config(settings.timer_config, expected));
    EXPECT_TRUE(same_config(engine, expected));
    EXPECT_EQ(g_log.take().find(kDefaultsWarning), std::string::npos);
    EXPECT_EQ(storage_test_read_text(g_storage, kCardPath), text);
}

TEST_F(KivoSettingsFile, SavedSettingsAreReadBackFromTheApplicationsDataFolder) {
    KivoSettings saved = defaults();
    saved.timer_config.work_time_mn = 25;
    saved.timer_config.mode = KivoTimerModeSimple;
    KivoSettings loaded = defaults();
    bool save_ok = false, load_ok = false;
    as_kivo([&] {
        // Save and load run on the same application thread, one after the other.
        save_ok = kivo_settings_save(&saved);
        load_ok = kivo_settings_load(&loaded);
    });
    EXPECT_TRUE(save_ok);
    EXPECT_TRUE(load_ok);
    EXPECT_TRUE(same_config(loaded.timer_config, saved.timer_config));
    // Saving again replaces the whole file (a shorter text leaves nothing of the old one).
    saved.timer_config.work_time_mn = 5;
    as_kivo([&] { save_ok = kivo_settings_save(&saved); });
    EXPECT_TRUE(save_ok);
    EXPECT_EQ(storage_test_read_text(g_storage, kCardPath), kivo_settings_format(&saved));
}

TEST_F(KivoSettingsFile, AFolderInThePlaceOfTheFileFailsLoadAndSave) {
    // A folder at the settings path makes both opening for reading and writing fail.
    ASSERT_TRUE(storage_simply_mkdir(g_storage, kCardPath));
    KivoSettings settings = defaults();
    bool save_ok = true, load_ok = true;
    as_kivo([&] {
        save_ok = kivo_settings_save(&settings);
        load_ok = kivo_settings_load(&settings);
    });
    EXPECT_FALSE(save_ok);
    EXPECT_FALSE(load_ok);
    // Removes the folder before the next test.
    storage_simply_remove(g_storage, kCardPath);
}

} // namespace
