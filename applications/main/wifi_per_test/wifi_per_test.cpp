// WiFi PER Test: one scan per Ok, so a reading stays on screen while the board is moved.

#include "wifi_per_test.h"
#include "wifi_scan_screen.h"

extern "C" int32_t wifi_per_test_app(void* context) {
    (void)context;
    return wifi_scan_screen_run("WiFi PER Test", 0);
}
