// WiFi Adaptive Test: the shared network list, rescanned on a timer.

#include "wifi_adaptive_test.h"

#include <wifi_scan_screen.h>

extern "C" int32_t wifi_adaptive_test_app(void* context) {
    (void)context;
    return wifi_scan_screen_run("WiFi Adaptive Test", WIFI_ADAPTIVE_TEST_RESCAN_MS);
}
