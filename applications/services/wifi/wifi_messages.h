#pragma once

// What the service takes from the co-processor's answers, checked so that a faulty answer
// cannot make the service or its callers read past a field: SSIDs end within their 34 bytes,
// counts and enumerations stay inside their ranges. No link or stack needed.

#include "wifi.h"

/// Copies min(max_count, reported count) scan results into `out` and returns how many. The
/// reported count is taken as at most 28; every SSID is cut to 32 bytes (the last two bytes of
/// the field zero); results whose security mode lies outside the enumeration are left out.
/// `repaired` (when given) tells whether anything had to be cut or left out.
uint8_t wifi_messages_take_scan(const WifiResponse* response, WifiScanResult* out, uint8_t max_count, bool* repaired);

/// Copies the reported info with its SSID cut to 32 bytes. False (nothing copied) when the
/// reported state or security mode lies outside its enumeration.
bool wifi_messages_take_info(const WifiResponse* response, WifiInfo* out);
