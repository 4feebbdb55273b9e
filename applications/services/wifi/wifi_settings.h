#pragma once

// The Wi-Fi settings and their JSON file "/data/settings.json" (the service's own data folder).
// The text rules here need no storage, link or stack; loading and saving the file go through
// the storage service (wifi_settings_file.cpp).

#include "wifi.h"

#include <string>

#define WIFI_SETTINGS_PATH "/data/settings.json"

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    bool enabled;
} WifiSettings;

/// All zero: disabled, empty SSID, open security, IPv4, static management, addresses 0.0.0.0.
void wifi_settings_init_defaults(WifiSettings* settings);

/// The settings file's name of a security mode ("open", "wpa2", ...); null outside the enumeration.
const char* wifi_settings_security_name(uint8_t security_mode);

/// Parses the file's text. On any broken rule returns false, leaves `settings` as it was and
/// points `reason` (when given) at a text naming the first broken rule.
bool wifi_settings_parse(WifiSettings* settings, const char* text, size_t length, const char** reason);

/// The file's text: indented JSON with the keys in the file's order.
std::string wifi_settings_format(const WifiSettings* settings);

/// Takes a successful Connect's credentials and IP configuration (compared in all their bytes);
/// true when either differed, so the file must be written.
bool wifi_settings_update_connection(WifiSettings* settings, const WifiCredentials* credentials,
                                     const WifiIpConfig* ip_config);
/// Takes a successful Init's or Deinit's "enabled"; true when it differed.
bool wifi_settings_update_enabled(WifiSettings* settings, bool enabled);

/// Reads and parses the file through the storage service; false (settings unchanged) when it
/// is missing, unreadable or invalid, with a log line saying which.
bool wifi_settings_load(WifiSettings* settings);
/// Writes the file, replacing it; false when the storage service refused.
bool wifi_settings_save(const WifiSettings* settings);
