// Version record, device MAC and the device-information dump.

#include <quon_hal_version.h>

#include "hal_internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Locally administered unicast prefix of our own ("02" + "KV").
constexpr uint8_t kMacPrefix[3] = {0x02, 0x4B, 0x56};

// Key from parts joined with `sep`.
void emit(QuonHalPropertyCallback out, void* context, char sep, bool last, const char* value,
          std::initializer_list<const char*> parts) {
    // The key holds at most 63 characters plus the terminator. For example, parts
    // {"u5","firmware","commit"} with '.' give "u5.firmware.commit".
    char key[64];
    size_t n = 0;
    for(const char* part : parts) {
        // No separator goes before the first part, and none once the buffer is full.
        if(n > 0 && n < sizeof(key) - 1) key[n++] = sep;
        size_t len = std::strlen(part);
        // A part that would overflow is cut to the room left, down to zero characters.
        if(n + len >= sizeof(key)) len = sizeof(key) - 1 - n;
        std::memcpy(key + n, part, len);
        n += len;
    }
    key[n] = '\0';
    out(key, value, last, context);
}

} // namespace

extern "C" {

const Version* quon_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t quon_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}

uint32_t quon_hal_version_get_uid_word(uint32_t index) {
    // Only uid words 0 to 2 exist.
    quon_check(index < 3);
    return hal::the_board().unique_id.word(index);
}

const uint8_t* quon_hal_version_get_ble_mac(void) {
    // One static buffer is shared by every caller and rewritten on each call. Bytes 3 to 5 take
    // bits 23..16 and 7..0 of word 0, then bits 23..16 of word 1. For example, w0 = 0x12345678
    // gives 0x34 and 0x78.
    static uint8_t mac[6];
    uint32_t w0 = quon_hal_version_get_uid_word(0), w1 = quon_hal_version_get_uid_word(1);
    mac[0] = kMacPrefix[0];
    mac[1] = kMacPrefix[1];
    mac[2] = kMacPrefix[2];
    mac[3] = static_cast<uint8_t>(w0 >> 16);
    mac[4] = static_cast<uint8_t>(w0);
    mac[5] = static_cast<uint8_t>(w1 >> 16);
    return mac;
}

void quon_hal_info_get(QuonHalPropertyCallback out, char sep, void* context) {
    quon_check(out != nullptr);
    const Version* v = quon_hal_version_get_firmware_version();
    // Without a version record nothing is emitted, so out never sees last set to true.
    if(v == nullptr) return;
    // With '.' the commit and branch keys get an extra trailing part; other separators use the
    // shorter keys.
    const bool dotted = sep == '.';
    // Large enough for the 17-character MAC and the 24-hex-digit uid.
    char text[40];
    emit(out, context, sep, false, version_get_githash(v),
         dotted ? std::initializer_list<const char*>{"u5", "firmware", "commit", "hash"}
                : std::initializer_list<const char*>{"u5", "firmware", "commit"});
    emit(out, context, sep, false, version_get_dirty_flag(v) ? "true" : "false", {"u5", "firmware", "commit", "dirty"});
    emit(out, context, sep, false, version_get_gitbranch(v),
         dotted ? std::initializer_list<const char*>{"u5", "firmware", "branch", "name"}
                : std::initializer_list<const char*>{"u5", "firmware", "branch"});
    emit(out, context, sep, false, version_get_version(v), {"u5", "firmware", "version"});
    emit(out, context, sep, false, version_get_builddate(v), {"u5", "firmware", "builddate"});
    std::snprintf(text, sizeof(text), "%d", version_get_target(v));
    emit(out, context, sep, false, text, {"u5", "firmware", "target"});
    emit(out, context, sep, false, "0", {"u5", "firmware", "api", "major"});
    emit(out, context, sep, false, "0", {"u5", "firmware", "api", "minor"});
    emit(out, context, sep, false, version_get_firmware_origin(v), {"u5", "firmware", "origin", "fork"});
    emit(out, context, sep, false, version_get_git_origin(v), {"u5", "firmware", "origin", "git"});
    const uint8_t* mac = quon_hal_version_get_ble_mac();
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    emit(out, context, sep, false, text, {"u5", "usb", "mac"});
    // Words are printed 2, 1, 0, eight hex digits each, so word 2 comes first.
    std::snprintf(text, sizeof(text), "%08lx%08lx%08lx", static_cast<unsigned long>(quon_hal_version_get_uid_word(2)),
                  static_cast<unsigned long>(quon_hal_version_get_uid_word(1)),
                  static_cast<unsigned long>(quon_hal_version_get_uid_word(0)));
    // Only this final property passes last as true.
    emit(out, context, sep, true, text, {"u5", "hardware", "uid"});
}

} // extern "C"
