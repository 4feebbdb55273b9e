// The Wi-Fi settings file's rules: defaults, parsing with every rule checked, formatting.

#include "wifi_settings.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// Indexed by security mode, so the order must follow the enumeration; both parsing and formatting
// rely on that index.
constexpr const char* kSecurityNames[WifiSecurityModeMax] = {
    "open",
    "wpa",
    "wpa2",
    "wep",
    "wpa_enterprise",
    "wpa2_enterprise",
    "wpa_wpa2_mixed",
    "wpa3",
    "wpa3_transition",
    "wpa3_enterprise",
    "wpa3_transition_enterprise",
};

// Lets every early return in parsing and formatting free the whole cJSON tree.
struct JsonDelete {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;

// Parsing stops at the first broken rule, whose text ends up in `reason`.
struct Parser {
    // Null until the first failure; later failures never replace it.
    const char* reason = nullptr;

    // Always false, so a rule check can end with `return p.fail(...)`.
    bool fail(const char* text) {
        if(reason == nullptr) reason = text;
        return false;
    }

    // A present key of the wrong kind is treated the same as a missing one.
    const cJSON* object(const cJSON* parent, const char* key, const char* missing) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, key);
        if(!cJSON_IsObject(item)) {
            fail(missing);
            return nullptr;
        }
        return item;
    }

    const char* string(const cJSON* parent, const char* key, const char* missing) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, key);
        // A string item whose value is null is also rejected.
        if(!cJSON_IsString(item) || item->valuestring == nullptr) {
            fail(missing);
            return nullptr;
        }
        return item->valuestring;
    }
};

// "a.b.c.d", decimal digits only, each part at most 255, nothing after.
bool parse_ipv4(const char* text, WifiIpv4* out) {
    // Octets are collected locally so `out` is written only once the whole text has matched.
    uint8_t octets[4];
    const char* at = text;
    for(int i = 0; i < 4; i++) {
        if(i > 0 && *at++ != '.') return false;
        // Each part needs at least one digit, so "1..2.3" and "1.2.3." fail here; leading zeros
        // are accepted ("010" gives 10).
        if(*at < '0' || *at > '9') return false;
        unsigned value = 0;
        for(int digits = 0; *at >= '0' && *at <= '9'; digits++, at++) {
            if(digits == 3) return false;
            value = value * 10 + unsigned(*at - '0');
        }
        if(value > 255) return false;
        octets[i] = uint8_t(value);
    }
    if(*at != '\0') return false;
    // The first octet of the text lands in the lowest byte of the WifiIpv4 value; format_ipv4
    // reads it back in the same order.
    memcpy(out, octets, sizeof(octets));
    return true;
}

std::string format_ipv4(WifiIpv4 address) {
    uint8_t octets[4];
    memcpy(octets, &address, sizeof(octets));
    char text[16];
    snprintf(text, sizeof(text), "%hhu.%hhu.%hhu.%hhu", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

bool parse_ip(Parser& p, const cJSON* root, WifiIpConfig* ip_config) {
    const cJSON* ip = p.object(root, "ip", "\"ip\" is missing or not an object");
    if(ip == nullptr) return false;
    const char* type = p.string(ip, "type", "\"ip\".\"type\" is missing or not a string");
    if(type == nullptr) return false;
    // Matches case-insensitively, so "V4" is accepted.
    if(strcasecmp(type, "v4") == 0)
        ip_config->type = WifiIpTypeV4;
    else if(strcasecmp(type, "v6") == 0)
        ip_config->type = WifiIpTypeV6;
    else
        return p.fail("\"ip\".\"type\" is neither \"v4\" nor \"v6\"");
    const char* mgmt = p.string(ip, "mgmt", "\"ip\".\"mgmt\" is missing or not a string");
    if(mgmt == nullptr) return false;
    if(strcasecmp(mgmt, "dhcp") == 0) {
        ip_config->mgmt = WifiIpManagementDynamic;
        // With DHCP any "settings" object is ignored and the addresses keep their zero defaults.
        return true; // nothing more is read
    }
    if(strcasecmp(mgmt, "static") != 0) return p.fail("\"ip\".\"mgmt\" is neither \"static\" nor \"dhcp\"");
    ip_config->mgmt = WifiIpManagementStatic;
    // The type has already been stored by now, but on failure the caller discards the whole parsed
    // copy.
    if(ip_config->type == WifiIpTypeV6) return p.fail("static IPv6 is not supported");
    const cJSON* settings = p.object(ip, "settings", "\"ip\".\"settings\" is missing or not an object");
    if(settings == nullptr) return false;
    // Keys are checked in this order, and the first missing or malformed one ends parsing; the
    // failure text does not say which key it was.
    const struct {
        const char* key;
        WifiIpv4* field;
    } addresses[] = {
        {"address", &ip_config->ip4.address},
        {"netmask", &ip_config->ip4.mask},
        {"gateway", &ip_config->ip4.gateway},
    };
    for(const auto& a : addresses) {
        const char* text = p.string(settings, a.key, "an address of \"ip\".\"settings\" is missing or not a string");
        if(text == nullptr) return false;
        if(!parse_ipv4(text, a.field)) return p.fail("an address of \"ip\".\"settings\" is not a dotted quad");
    }
    return true;
}

bool parse_credentials(Parser& p, const cJSON* root, WifiCredentials* credentials) {
    const cJSON* object = p.object(root, "credentials", "\"credentials\" is missing or not an object");
    if(object == nullptr) return false;
    const char* ssid = p.string(object, "ssid", "\"credentials\".\"ssid\" is missing or not a string");
    if(ssid == nullptr) return false;
    if(strlen(ssid) > WIFI_SSID_MAX_LENGTH) return p.fail("\"credentials\".\"ssid\" is longer than 32 bytes");
    // No terminator is copied; the rest of the field stays zero from the defaults the caller set
    // up.
    memcpy(credentials->ssid, ssid, strlen(ssid));

    const char* security = p.string(object, "security", "\"credentials\".\"security\" is missing or not a string");
    if(security == nullptr) return false;
    // WifiSecurityModeMax stays in place as the "no match" marker; names are compared without
    // regard to case.
    uint8_t mode = WifiSecurityModeMax;
    for(uint8_t m = 0; m < WifiSecurityModeMax; m++)
        if(strcasecmp(security, kSecurityNames[m]) == 0) mode = m;
    if(mode == WifiSecurityModeMax) return p.fail("\"credentials\".\"security\" names no security mode");
    credentials->security_mode = mode;
    // For an open network "psk" is not read at all, even when present, and the passphrase stays
    // zero.
    if(mode == WifiSecurityModeOpen) return true; // an open network has no passphrase

    const char* psk = p.string(object, "psk", "\"credentials\".\"psk\" is missing or not a string");
    if(psk == nullptr) return false;
    // A passphrase of exactly WIFI_PASSPHRASE_SIZE bytes is accepted and fills the field with no
    // terminator, which is why field_text bounds its read.
    if(strlen(psk) > WIFI_PASSPHRASE_SIZE) return p.fail("\"credentials\".\"psk\" is longer than 64 bytes");
    memcpy(credentials->passphrase, psk, strlen(psk));
    return true;
}

// Text of a fixed field that need not be terminated.
std::string field_text(const char* field, size_t size) {
    // Stops at the first zero or at `size`, whichever comes first.
    return std::string(field, strnlen(field, size));
}

} // namespace

void wifi_settings_init_defaults(WifiSettings* settings) {
    memset(settings, 0, sizeof(*settings));
}

const char* wifi_settings_security_name(uint8_t security_mode) {
    // Returns null for any value at or past WifiSecurityModeMax, so it is safe to call with an
    // unchecked byte.
    return security_mode < WifiSecurityModeMax ? kSecurityNames[security_mode] : nullptr;
}

bool wifi_settings_parse(WifiSettings* settings, const char* text, size_t length, const char** reason) {
    Parser p;
    // Everything is parsed into this copy, and `settings` is overwritten only after every rule has
    // held.
    WifiSettings parsed;
    wifi_settings_init_defaults(&parsed);
    // Parses with an explicit length, so `text` need not be terminated; invalid JSON gives a null
    // root, which fails the object check.
    const Json root(cJSON_ParseWithLength(text, length));
    bool ok = false;
    if(!cJSON_IsObject(root.get())) {
        p.fail("not a JSON object");
    } else if(const cJSON* version = cJSON_GetObjectItemCaseSensitive(root.get(), "version");
              !cJSON_IsNumber(version) || version->valuedouble != 0) {
        p.fail("\"version\" is missing or not 0");
    } else if(const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(root.get(), "enabled"); !cJSON_IsBool(enabled)) {
        p.fail("\"enabled\" is missing or not a bool");
    } else {
        parsed.enabled = cJSON_IsTrue(enabled);
        // Credentials are checked before "ip", and the && stops at the first failure, so `reason`
        // always names the earlier section.
        ok = parse_credentials(p, root.get(), &parsed.credentials) && parse_ip(p, root.get(), &parsed.ip_config);
    }
    // On success `reason` is set to null.
    if(reason != nullptr) *reason = p.reason;
    if(ok) *settings = parsed;
    return ok;
}

std::string wifi_settings_format(const WifiSettings* settings) {
    const WifiCredentials& credentials = settings->credentials;
    const WifiIpConfig& ip_config = settings->ip_config;
    const Json root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "version", 0);
    cJSON_AddBoolToObject(root.get(), "enabled", settings->enabled);
    cJSON* object = cJSON_AddObjectToObject(root.get(), "credentials");
    // Reads at most 32 bytes of the SSID, whether or not the field is terminated.
    cJSON_AddStringToObject(object, "ssid", field_text(credentials.ssid, WIFI_SSID_MAX_LENGTH).c_str());
    // A value outside the enumeration never gets here (the API checks it); open is the fallback.
    const char* security = wifi_settings_security_name(credentials.security_mode);
    if(security == nullptr) security = kSecurityNames[WifiSecurityModeOpen];
    // "psk" is written before "security" and only for a non-open mode, matching what
    // parse_credentials reads.
    if(credentials.security_mode != WifiSecurityModeOpen)
        cJSON_AddStringToObject(object, "psk", field_text(credentials.passphrase, WIFI_PASSPHRASE_SIZE).c_str());
    cJSON_AddStringToObject(object, "security", security);
    cJSON* ip = cJSON_AddObjectToObject(root.get(), "ip");
    // Any type other than V6 is written as "v4".
    cJSON_AddStringToObject(ip, "type", ip_config.type == WifiIpTypeV6 ? "v6" : "v4");
    const bool dhcp = ip_config.mgmt == WifiIpManagementDynamic;
    cJSON_AddStringToObject(ip, "mgmt", dhcp ? "dhcp" : "static");
    // Only static IPv4 gets a "settings" object; for DHCP the addresses are not written.
    if(!dhcp && ip_config.type == WifiIpTypeV4) {
        cJSON* addresses = cJSON_AddObjectToObject(ip, "settings");
        cJSON_AddStringToObject(addresses, "address", format_ipv4(ip_config.ip4.address).c_str());
        cJSON_AddStringToObject(addresses, "netmask", format_ipv4(ip_config.ip4.mask).c_str());
        cJSON_AddStringToObject(addresses, "gateway", format_ipv4(ip_config.ip4.gateway).c_str());
    }
    // cJSON_Print produces indented text; it is copied into a std::string and then released with
    // cJSON_free.
    char* printed = cJSON_Print(root.get());
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

bool wifi_settings_update_connection(WifiSettings* settings, const WifiCredentials* credentials,
                                     const WifiIpConfig* ip_config) {
    bool changed = false;
    // Compares raw bytes, so two credentials with the same visible SSID but different bytes after
    // its terminator count as changed.
    if(memcmp(&settings->credentials, credentials, sizeof(WifiCredentials)) != 0) {
        settings->credentials = *credentials;
        changed = true;
    }
    if(memcmp(&settings->ip_config, ip_config, sizeof(WifiIpConfig)) != 0) {
        settings->ip_config = *ip_config;
        changed = true;
    }
    return changed;
}

bool wifi_settings_update_enabled(WifiSettings* settings, bool enabled) {
    // Reports no change when the value is already stored, so the caller can skip rewriting the
    // file.
    if(settings->enabled == enabled) return false;
    settings->enabled = enabled;
    return true;
}
