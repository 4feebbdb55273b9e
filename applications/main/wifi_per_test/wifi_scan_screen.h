#pragma once

// The radio tools' network list: scans through the Wi-Fi service (the co-processor's radio) and
// lists what it hears on the back display, strongest first, with signal and security; the front
// shows the count and the strongest network. Ok or Start scans again, the encoder scrolls the
// list, a short Back ends it. Shared by the Wi-Fi tools, which differ in how often they scan.

#include <wifi.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Runs the screen in the calling application's thread until a short Back or the loader's stop
/// signal. `title` heads the back display; with `rescan_ms` non-zero the list is scanned again
/// that often. Returns 0.
int32_t wifi_scan_screen_run(const char* title, uint32_t rescan_ms);

/// A short name of a security mode ("Open", "WPA2", ...), "?" for a value the radio should not
/// send.
const char* wifi_scan_security_name(uint8_t security_mode);

/// One line of the list: "-<rssi>dBm <security> <ssid>". The SSID is taken as at most
/// WIFI_SSID_MAX_LENGTH bytes even when the radio left its field unterminated; bytes outside
/// printable ASCII show as '?'. Always terminated; cut to `size`.
void wifi_scan_format_line(const WifiScanResult* result, char* out, size_t size);

/// Sorts the results strongest first (the radio's value is the signal's magnitude in dBm, so
/// smaller is stronger); equal signals keep their order.
void wifi_scan_sort(WifiScanResult* results, size_t count);

#ifdef __cplusplus
}
#endif
