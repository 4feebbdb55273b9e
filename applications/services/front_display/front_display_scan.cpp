// Row scan: the scan table goes round and round to the row driver, one byte per scan period.
// The data sync ties each frame transfer to one point of the scan: the end of a table pass
// arms the scan timer's compare interrupt, which starts the transfer and disarms itself.

#include "front_display_driver.h"

#include <quon_hal_led_link.h>

#include <atomic>
#include <cstring>

namespace {

// Fixed by the board's row driver; sent exactly so.
constexpr uint8_t kScanTable[FRONT_DISPLAY_SCAN_TABLE_SIZE] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};
constexpr uint8_t kBlank = 0x20;

struct FrontDisplayScan {
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_TABLE_SIZE];
    std::atomic<bool> sync_armed;
} g_scan;

// End of a table pass (scan DMA complete, top priority).
void scan_cycle(void* context) {
    (void)context;
    if(g_scan.sync_armed.exchange(false)) quon_hal_led_scan_compare_enable(true);
}

// Scan timer compare (highest priority): only ever enabled by an armed sync.
void scan_compare(void* context) {
    (void)context;
    quon_hal_led_scan_compare_enable(false);
    front_display_driver_on_sync();
}

} // namespace

void front_display_scan_init(void) {
    std::memset(g_scan.scan_order_table, kBlank, sizeof(g_scan.scan_order_table));
    g_scan.sync_armed.store(false);
    quon_hal_led_scan_compare_enable(false);
    quon_hal_led_scan_set_cycle_callback(scan_cycle, nullptr);
    quon_hal_led_scan_set_compare_callback(scan_compare, nullptr);
    quon_hal_led_scan_init(g_scan.scan_order_table, sizeof(g_scan.scan_order_table));
}

void front_display_scan_deinit(void) {
    g_scan.sync_armed.store(false);
    quon_hal_led_scan_deinit();
    quon_hal_led_scan_set_cycle_callback(nullptr, nullptr);
    quon_hal_led_scan_set_compare_callback(nullptr, nullptr);
}

void front_display_scan_start(void) {
    quon_hal_led_scan_start();
}

void front_display_scan_output_enable(bool enable) {
    // the scan DMA reads the table live: the next pass sends the new entries
    if(enable)
        std::memcpy(g_scan.scan_order_table, kScanTable, sizeof(kScanTable));
    else
        std::memset(g_scan.scan_order_table, kBlank, sizeof(g_scan.scan_order_table));
}

void front_display_scan_data_sync_enable(void) {
    g_scan.sync_armed.store(true);
}

const uint8_t* front_display_scan_table(void) {
    return g_scan.scan_order_table;
}
