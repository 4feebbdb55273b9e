// The networks file of the state folder: what a new folder gets, what a file may hold, and
// that what is written reads back the same.

#include <wifi_access_points.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace coproc::wifi;

// Each test gets a fresh temporary folder, removed with all it holds in TearDown, so a networks
// file left by one test never reaches the next.
class WifiNetworksFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing six X's in place and creates the folder; on failure it
        // returns null and the assertion ends SetUp.
        char pattern[] = "/tmp/kivo-wifi-networks-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The path the loader and saver are expected to use inside the folder; write() and read()
    // reach the file only through it.
    std::string file() const { return dir + "/wifi-networks.json"; }
    // The temporary ofstream is flushed and closed at the end of the statement, so the whole text
    // is on disk before the next load.
    void write(const std::string& text) const { std::ofstream(file()) << text; }
    std::string read() const {
        std::ostringstream text;
        // Reads the file whole, byte for byte, so a comparison catches any change in spacing or
        // order.
        text << std::ifstream(file()).rdbuf();
        return text.str();
    }
    std::string dir;
};

TEST_F(WifiNetworksFile, ANewFolderGetsTheTwoDefaultNetworksWritten) {
    std::vector<AccessPoint> list;
    std::string error;
    // With no file in the folder the load succeeds and writes the defaults, as the second load and
    // read() below show.
    ASSERT_TRUE(access_points_load(dir, list, &error)) << error;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ssid, "KivoNet");
    EXPECT_EQ(list[0].security, 2);
    EXPECT_EQ(list[0].passphrase, "focus-timer-72");
    EXPECT_EQ(list[1].ssid, "KivoNet-Guest");
    EXPECT_EQ(list[1].security, 0);
    // the file now holds them, and reads back the same
    std::vector<AccessPoint> again;
    ASSERT_TRUE(access_points_load(dir, again, &error)) << error;
    // Formatting what was loaded gives exactly the bytes on disk, tabs included, so a load and
    // save of the defaults changes nothing.
    EXPECT_EQ(access_points_format(again), read());
    EXPECT_NE(read().find("\"passphrase\":\t\"focus-timer-72\""), std::string::npos) << read();
}

TEST_F(WifiNetworksFile, SecurityInAnyCaseIsWrittenInLowerCaseAndDefaultsFillTheRest) {
    // Security names in mixed case; the first entry leaves signal and in_range to their defaults,
    // the second sets both.
    write(R"({"networks":[{"ssid":"Cafe","security":"WPA3_Transition","passphrase":"espresso1"},
                          {"ssid":"Lobby","security":"Open","signal":-80,"in_range":false}]})");
    std::vector<AccessPoint> list;
    std::string error;
    ASSERT_TRUE(access_points_load(dir, list, &error)) << error;
    ASSERT_EQ(list.size(), 2u);
    // "WPA3_Transition" reads as 8, and a missing signal and in_range default to -50 dBm and in
    // range.
    EXPECT_EQ(list[0].security, 8);
    EXPECT_EQ(list[0].signal_dbm, -50);
    EXPECT_TRUE(list[0].in_range);
    EXPECT_EQ(list[1].signal_dbm, -80);
    EXPECT_FALSE(list[1].in_range);
    // Saving writes the security names lower-cased, so the "Open" spelling of the input is gone
    // from the file.
    ASSERT_TRUE(access_points_save(dir, list, &error)) << error;
    EXPECT_NE(read().find("\"wpa3_transition\""), std::string::npos) << read();
    EXPECT_EQ(read().find("Open"), std::string::npos) << read();
}

TEST_F(WifiNetworksFile, ABrokenFileIsRefusedAndLeftAsItIs) {
    // Each text breaks one rule: not an object, networks not an array, SSID missing, empty, 33
    // characters or not a string, unknown security, passphrase missing for a secured network or
    // given for an open one, 64-character passphrase, signal positive, fractional or out of range,
    // in_range not a boolean, a duplicated SSID.
    const char* const broken[] = {
        "",
        "[]",
        R"({"networks":{}})",
        R"({"networks":[{"security":"open"}]})",
        R"({"networks":[{"ssid":"","security":"open"}]})",
        R"({"networks":[{"ssid":"123456789012345678901234567890123","security":"open"}]})",
        R"({"networks":[{"ssid":"A","security":"wpa9"}]})",
        R"({"networks":[{"ssid":"A","security":"wpa2"}]})",
        R"({"networks":[{"ssid":"A","security":"open","passphrase":"x"}]})",
        R"({"networks":[{"ssid":"A","security":"wpa2","passphrase":"1234567890123456789012345678901234567890123456789012345678901234"}]})",
        R"({"networks":[{"ssid":"A","security":"open","signal":5}]})",
        R"({"networks":[{"ssid":"A","security":"open","signal":-50.5}]})",
        R"({"networks":[{"ssid":"A","security":"open","signal":-1e300}]})",
        R"({"networks":[{"ssid":"A","security":"open","in_range":"yes"}]})",
        R"({"networks":[{"ssid":"A","security":"open"},{"ssid":"A","security":"open"}]})",
        R"({"networks":[{"ssid":7,"security":"open"}]})",
    };
    for(const char* text : broken) {
        write(text);
        // The list starts at the defaults so the test can see that a refused load leaves it as it
        // was instead of clearing it.
        std::vector<AccessPoint> list = default_access_points();
        std::string error;
        EXPECT_FALSE(access_points_load(dir, list, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(list.size(), 2u) << "a refused file changes nothing: " << text;
        // The refused file is not rewritten, not even with the defaults.
        EXPECT_EQ(read(), text);
    }
}

} // namespace
