// "version" and "status".

#include "api_i.h"

#include <power.h>
#include <version/version.h>

#include <core/kernel.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds the "system" object from the build version data and the uptime. Uptime is whole seconds,
// computed as ticks divided by tick frequency. commit_hash gets "-dirty" when the dirty flag is
// set.
std::string status_system() {
    const Version* v = version_get();
    char uptime[48];
    api_format_uptime(quon_get_tick() / quon_kernel_get_tick_frequency(), uptime, sizeof(uptime));
    char text[384];
    std::snprintf(
        text, sizeof(text),
        "{\"version\":\"%s\",\"branch\":\"%s\",\"build_date\":\"%s\",\"commit_hash\":\"%s%s\",\"uptime\":\"%s\"}",
        version_get_version(v), version_get_gitbranch(v), version_get_builddate(v), version_get_githash(v),
        version_get_dirty_flag(v) ? "-dirty" : "", uptime);
    return text;
}

// Reads the power info once. "charged" needs both charging and full; any non-charging state reads
// as "discharging".
std::string status_power() {
    auto* power = static_cast<Power*>(quon_record_open(RECORD_POWER));
    PowerInfo info{};
    power_get_info(power, &info);
    quon_record_close(RECORD_POWER);
    const char* state = info.is_charging ? (info.is_full_charged ? "charged" : "charging") : "discharging";
    char text[256];
    std::snprintf(text, sizeof(text),
                  "{\"state\":\"%s\",\"battery_charge\":%u,\"battery_voltage\":%lu,\"battery_current\":%ld,"
                  "\"usb_voltage\":%lu}",
                  state, info.charge, static_cast<unsigned long>(info.voltage_battery),
                  static_cast<long>(info.current_battery), static_cast<unsigned long>(info.voltage_usb));
    return text;
}

} // namespace

// Replies with API version 0.0.0. Any remaining path leaves the request unhandled.
bool api_version(QuonString* path_remain, HttpdConn* c, HttpdMessage*, void*) {
    if(!quon_string_empty(path_remain)) return false;
    char fields[48];
    std::snprintf(fields, sizeof(fields), "\"api_semver\":\"%u.%u.%u\"", 0U, 0U, 0U);
    api_reply_data(c, fields);
    return true;
}

// An empty remainder returns the system, power and ble objects in one document. "system", "power"
// or "ble" returns only that object. Any other remainder returns false. The ble object is a fixed
// text.
bool api_status(QuonString* path_remain, HttpdConn* c, HttpdMessage*, void*) {
    const char* sub = quon_string_get_cstr(path_remain);
    const std::string ble = "{\"state\":\"not implemented\"}";
    std::string body;
    if(*sub == '\0') {
        body = "{\"system\":" + status_system() + ",\"power\":" + status_power() + ",\"ble\":" + ble + "}";
    } else if(std::strcmp(sub, "system") == 0) {
        body = status_system();
    } else if(std::strcmp(sub, "power") == 0) {
        body = status_power();
    } else if(std::strcmp(sub, "ble") == 0) {
        body = ble;
    } else {
        return false;
    }
    httpd_reply(c, 200, HTTP_JSON_HEADERS, "%s\n", body.c_str());
    return true;
}
