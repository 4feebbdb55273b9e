// The Wi-Fi settings file: which texts load, what they load to, what is written back, and when
// a Connect or Init/Deinit needs the file written.

#include <wifi_settings.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the octets in order, so the first octet lands at the lowest address as WifiIpv4 requires;
// the word's numeric value therefore depends on the host's byte order.
WifiIpv4 quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t octets[4] = {a, b, c, d};
    WifiIpv4 address;
    memcpy(&address, octets, 4);
    return address;
}

// A valid file with its "credentials" and "ip" objects given as text.
std::string file_with(const std::string& credentials, const std::string& ip, const std::string& head = "") {
    // A non-empty `head` replaces the whole version/enabled pair, so a test drops one key by
    // passing only the other; file_with(kWpa2, kDhcp) gives
    // {"version":0,"enabled":true,"credentials":{...},"ip":{...}}.
    return "{" + (head.empty() ? std::string("\"version\":0,\"enabled\":true") : head) +
           ",\"credentials\":" + credentials + ",\"ip\":" + ip + "}";
}

const std::string kWpa2 = R"({"ssid":"Home","security":"wpa2","psk":"secret123"})";
const std::string kDhcp = R"({"type":"v4","mgmt":"dhcp"})";
// Static IPv4 settings use the key "netmask", which loads into ip4.mask.
const std::string kStatic =
    R"({"type":"v4","mgmt":"static","settings":{"address":"10.1.2.3","netmask":"255.255.0.0","gateway":"10.1.0.1"}})";

bool parse(const std::string& text, WifiSettings* settings, const char** reason = nullptr) {
    // Passes the size with the text, so the parser is given an exact length rather than relying on
    // a terminator; `reason` may stay null when a test does not look at it.
    return wifi_settings_parse(settings, text.data(), text.size(), reason);
}

struct Case {
    const char* name;
    std::string text;
    bool loads;
};

// Each case gives a whole file text and whether it must load; failures cover range, length,
// missing-key, wrong-type and syntax errors, and the 32-byte SSID, 64-byte passphrase and 255
// octet limits are each met exactly on the accepting side.
TEST(WifiSettings, RulesOfTheFile) {
    const std::vector<Case> cases = {
        {"wpa2 with dhcp", file_with(kWpa2, kDhcp), true},
        {"security in capitals", file_with(R"({"ssid":"Home","security":"WPA2","psk":"x"})", kDhcp), true},
        {"names in mixed case", file_with(kWpa2, R"({"type":"V4","mgmt":"DhCp"})"), true},
        {"static v4", file_with(kWpa2, kStatic), true},
        {"open without psk", file_with(R"({"ssid":"Cafe","security":"open"})", kDhcp), true},
        {"empty ssid", file_with(R"({"ssid":"","security":"open"})", kDhcp), true},
        {"ssid of 32 bytes", file_with(R"({"ssid":"12345678901234567890123456789012","security":"open"})", kDhcp),
         true},
        {"dhcp ignores broken settings", file_with(kWpa2, R"({"type":"v4","mgmt":"dhcp","settings":7})"), true},
        {"psk missing with wpa2", file_with(R"({"ssid":"Home","security":"wpa2"})", kDhcp), false},
        {"psk missing with wep", file_with(R"({"ssid":"Home","security":"wep"})", kDhcp), false},
        {"a part of 256",
         file_with(
             kWpa2,
             R"({"type":"v4","mgmt":"static","settings":{"address":"10.1.2.256","netmask":"255.0.0.0","gateway":"10.0.0.1"}})"),
         false},
        {"a part of 255 in every place",
         file_with(
             kWpa2,
             R"({"type":"v4","mgmt":"static","settings":{"address":"255.255.255.255","netmask":"255.255.255.255","gateway":"0.0.0.0"}})"),
         true},
        {"three parts",
         file_with(
             kWpa2,
             R"({"type":"v4","mgmt":"static","settings":{"address":"10.1.2","netmask":"255.0.0.0","gateway":"10.0.0.1"}})"),
         false},
        {"trailing text",
         file_with(
             kWpa2,
             R"({"type":"v4","mgmt":"static","settings":{"address":"10.1.2.3x","netmask":"255.0.0.0","gateway":"10.0.0.1"}})"),
         false},
        {"static without gateway",
         file_with(kWpa2, R"({"type":"v4","mgmt":"static","settings":{"address":"10.1.2.3","netmask":"255.0.0.0"}})"),
         false},
        {"static v6",
         file_with(
             kWpa2,
             R"({"type":"v6","mgmt":"static","settings":{"local":"fe80::1","global":"2001:db8::2","gateway":"2001:db8::1"}})"),
         false},
        {"dhcp v6", file_with(kWpa2, R"({"type":"v6","mgmt":"dhcp"})"), true},
        {"unknown security", file_with(R"({"ssid":"Home","security":"wpa4","psk":"x"})", kDhcp), false},
        {"unknown mgmt", file_with(kWpa2, R"({"type":"v4","mgmt":"auto"})"), false},
        {"unknown type", file_with(kWpa2, R"({"type":"v5","mgmt":"dhcp"})"), false},
        {"ssid of 33 bytes", file_with(R"({"ssid":"123456789012345678901234567890123","security":"open"})", kDhcp),
         false},
        {"psk of 65 bytes",
         file_with(
             R"({"ssid":"H","security":"wpa2","psk":"12345678901234567890123456789012345678901234567890123456789012345"})",
             kDhcp),
         false},
        {"version 1", file_with(kWpa2, kDhcp, "\"version\":1,\"enabled\":true"), false},
        {"version missing", file_with(kWpa2, kDhcp, "\"enabled\":true"), false},
        {"enabled missing", file_with(kWpa2, kDhcp, "\"version\":0"), false},
        {"every type wrong", R"({"version":"0","enabled":"yes","credentials":["ssid"],"ip":7})", false},
        {"inner types wrong",
         R"({"version":0,"enabled":true,"credentials":{"ssid":12,"security":false,"psk":{}},"ip":{"type":4,"mgmt":null}})",
         false},
        {"not an object", "[1,2,3]", false},
        {"not JSON", "{\"version\":0,", false},
        {"empty", "", false},
    };
    // Each case starts from defaults marked by enabled true and SSID "before", so a failed parse
    // can be seen to leave the settings untouched.
    for(const Case& c : cases) {
        WifiSettings settings;
        wifi_settings_init_defaults(&settings);
        settings.enabled = true;
        strcpy(settings.credentials.ssid, "before");
        const WifiSettings before = settings;
        const char* reason = nullptr;
        EXPECT_EQ(parse(c.text, &settings, &reason), c.loads) << c.name;
        // A rejected text must set a reason and must not overwrite the SSID; only the SSID is
        // compared, as the witness that nothing was partly loaded.
        if(!c.loads) {
            EXPECT_NE(reason, nullptr) << c.name;
            EXPECT_STREQ(settings.credentials.ssid, before.credentials.ssid) << c.name << ": changed on failure";
        }
    }
}

TEST(WifiSettings, LoadsTheValues) {
    WifiSettings settings;
    // The security name "WPA2" in capitals still loads as WifiSecurityModeWpa2, and the static
    // address, netmask and gateway texts load into the three IPv4 words.
    ASSERT_TRUE(parse(file_with(R"({"ssid":"Home","security":"WPA2","psk":"secret123"})", kStatic), &settings));
    EXPECT_TRUE(settings.enabled);
    EXPECT_STREQ(settings.credentials.ssid, "Home");
    EXPECT_STREQ(settings.credentials.passphrase, "secret123");
    EXPECT_EQ(settings.credentials.security_mode, WifiSecurityModeWpa2);
    EXPECT_EQ(settings.ip_config.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(settings.ip_config.type, WifiIpTypeV4);
    EXPECT_EQ(settings.ip_config.ip4.address, quad(10, 1, 2, 3));
    EXPECT_EQ(settings.ip_config.ip4.mask, quad(255, 255, 0, 0));
    EXPECT_EQ(settings.ip_config.ip4.gateway, quad(10, 1, 0, 1));

    // A passphrase of 64 characters (a raw key) fills its field without a terminator.
    const std::string key(64, 'a');
    ASSERT_TRUE(parse(file_with(R"({"ssid":"H","security":"wpa3","psk":")" + key + "\"}", kDhcp), &settings));
    // The comparison takes exactly 64 bytes, because the field has no room for a terminator after
    // a 64-character passphrase.
    EXPECT_EQ(std::string(settings.credentials.passphrase, 64), key);
    EXPECT_EQ(settings.credentials.security_mode, WifiSecurityModeWpa3);
}

// The formatted file, read back key by key in order.
std::vector<std::string> keys(const cJSON* object) {
    std::vector<std::string> names;
    // Walks the object's child list in stored order, taking each item's key name, so the test sees
    // the order in which the formatter wrote the keys.
    for(const cJSON* item = object->child; item != nullptr; item = item->next) names.push_back(item->string);
    return names;
}

// Input given as "WPA2" must come back as lowercase "wpa2", and the output must contain a newline,
// which shows it is indented rather than compact.
TEST(WifiSettings, WritesKeysInOrderWithLowerCaseNames) {
    WifiSettings settings;
    ASSERT_TRUE(parse(file_with(R"({"ssid":"Home","security":"WPA2","psk":"secret123"})", kStatic), &settings));
    const std::string text = wifi_settings_format(&settings);
    EXPECT_NE(text.find('\n'), std::string::npos) << "indented";
    cJSON* root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(keys(root), (std::vector<std::string>{"version", "enabled", "credentials", "ip"}));
    // cJSON keeps numbers as doubles, so the version is checked through valuedouble.
    EXPECT_EQ(cJSON_GetObjectItem(root, "version")->valuedouble, 0);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(root, "enabled")));
    const cJSON* credentials = cJSON_GetObjectItem(root, "credentials");
    EXPECT_EQ(keys(credentials), (std::vector<std::string>{"ssid", "psk", "security"}));
    EXPECT_STREQ(cJSON_GetObjectItem(credentials, "security")->valuestring, "wpa2");
    EXPECT_STREQ(cJSON_GetObjectItem(credentials, "psk")->valuestring, "secret123");
    const cJSON* ip = cJSON_GetObjectItem(root, "ip");
    EXPECT_EQ(keys(ip), (std::vector<std::string>{"type", "mgmt", "settings"}));
    const cJSON* addresses = cJSON_GetObjectItem(ip, "settings");
    EXPECT_EQ(keys(addresses), (std::vector<std::string>{"address", "netmask", "gateway"}));
    EXPECT_STREQ(cJSON_GetObjectItem(addresses, "address")->valuestring, "10.1.2.3");
    EXPECT_STREQ(cJSON_GetObjectItem(addresses, "netmask")->valuestring, "255.255.0.0");
    EXPECT_STREQ(cJSON_GetObjectItem(addresses, "gateway")->valuestring, "10.1.0.1");
    // The parse tree belongs to the test and is freed here.
    cJSON_Delete(root);
}

// An open network with a leftover passphrase must be written without "psk", and DHCP with a
// leftover static address without "settings": the formatter writes only the keys that the security
// mode and the mgmt value call for.
TEST(WifiSettings, OpenWritesNoPskAndDhcpNothingMore) {
    WifiSettings settings;
    wifi_settings_init_defaults(&settings);
    strcpy(settings.credentials.ssid, "Cafe");
    strcpy(settings.credentials.passphrase, "left over");
    settings.credentials.security_mode = WifiSecurityModeOpen;
    settings.ip_config.mgmt = WifiIpManagementDynamic;
    settings.ip_config.ip4.address = quad(1, 2, 3, 4); // left over from a static configuration
    cJSON* root = cJSON_Parse(wifi_settings_format(&settings).c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(keys(cJSON_GetObjectItem(root, "credentials")), (std::vector<std::string>{"ssid", "security"}));
    const cJSON* ip = cJSON_GetObjectItem(root, "ip");
    EXPECT_EQ(keys(ip), (std::vector<std::string>{"type", "mgmt"}));
    EXPECT_STREQ(cJSON_GetObjectItem(ip, "mgmt")->valuestring, "dhcp");
    cJSON_Delete(root);

    // The defaults make a file that loads back to the defaults.
    WifiSettings defaults, loaded;
    wifi_settings_init_defaults(&defaults);
    const std::string text = wifi_settings_format(&defaults);
    ASSERT_TRUE(parse(text, &loaded));
    // memcmp covers every byte of the structures, including padding and bytes past each
    // terminator, so loading must reproduce the defaults exactly, not just their text.
    EXPECT_EQ(memcmp(&loaded.credentials, &defaults.credentials, sizeof(WifiCredentials)), 0);
    EXPECT_EQ(memcmp(&loaded.ip_config, &defaults.ip_config, sizeof(WifiIpConfig)), 0);
    // The defaults have enabled false, and that value survives the round trip.
    EXPECT_FALSE(loaded.enabled);
}

// update_connection and update_enabled return true only when the stored value actually changes,
// which is the signal that the file must be written; a repeat with the same value returns false.
TEST(WifiSettings, WriteNeededOnlyOnChange) {
    WifiSettings settings;
    ASSERT_TRUE(parse(file_with(kWpa2, kDhcp), &settings));
    WifiCredentials credentials = settings.credentials;
    WifiIpConfig ip_config = settings.ip_config;

    EXPECT_FALSE(wifi_settings_update_connection(&settings, &credentials, &ip_config)) << "same connect";
    // Byte 40 lies past the end of "secret123" but inside the field, so the change is detected
    // only because whole fields are compared.
    credentials.passphrase[40] = 'x'; // beyond the text, still part of the field
    EXPECT_TRUE(wifi_settings_update_connection(&settings, &credentials, &ip_config));
    EXPECT_EQ(settings.credentials.passphrase[40], 'x');
    EXPECT_FALSE(wifi_settings_update_connection(&settings, &credentials, &ip_config));
    ip_config.mgmt = WifiIpManagementStatic;
    ip_config.ip4.address = quad(192, 168, 0, 9);
    EXPECT_TRUE(wifi_settings_update_connection(&settings, &credentials, &ip_config));
    EXPECT_EQ(settings.ip_config.ip4.address, quad(192, 168, 0, 9));

    // The parsed file had enabled true, so asking for true again is no change.
    EXPECT_FALSE(wifi_settings_update_enabled(&settings, true));
    EXPECT_TRUE(wifi_settings_update_enabled(&settings, false));
    EXPECT_FALSE(settings.enabled);
    EXPECT_FALSE(wifi_settings_update_enabled(&settings, false));
}

} // namespace
