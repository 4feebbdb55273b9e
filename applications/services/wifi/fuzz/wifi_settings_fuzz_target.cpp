// The settings loader's fuzz property, shared by the libFuzzer target and the replay test.

#include "wifi_settings_fuzz_target.h"

#include <wifi_settings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool same(const WifiSettings& a, const WifiSettings& b) {
    return memcmp(&a.credentials, &b.credentials, sizeof(a.credentials)) == 0 &&
           memcmp(&a.ip_config, &b.ip_config, sizeof(a.ip_config)) == 0 && a.enabled == b.enabled;
}

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "wifi settings fuzz: %s\n", what);
    abort();
}

} // namespace

void wifi_settings_fuzz_one(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the input's end is caught by the sanitizer.
    std::vector<char> text(data, data + size);
    WifiSettings settings;
    wifi_settings_init_defaults(&settings);
    const char* reason = nullptr;
    if(!wifi_settings_parse(&settings, text.data(), text.size(), &reason)) {
        if(reason == nullptr) broken("refused without a reason");
        WifiSettings defaults;
        wifi_settings_init_defaults(&defaults);
        if(!same(settings, defaults)) broken("a refused file changed the settings");
        return;
    }
    const std::string formatted = wifi_settings_format(&settings);
    WifiSettings again;
    wifi_settings_init_defaults(&again);
    if(!wifi_settings_parse(&again, formatted.data(), formatted.size(), &reason)) broken("formatted text refused");
    if(!same(settings, again)) broken("formatted text parses to other settings");
    if(wifi_settings_format(&again) != formatted) broken("formatting is not stable");
}
