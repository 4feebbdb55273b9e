#pragma once

// The front display's two-line link to the LED driver chain and the row-scan machinery:
// the link peripheral with its DMA transfer, the scan timer's compare interrupt and the
// scan table sent round and round to the row driver by its own serial port.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QuonHalLedLinkCallback)(void* context);

/// Link peripheral and its DMA channel; the transfer-complete interrupt runs at priority Highest.
void quon_hal_led_link_init(void);
void quon_hal_led_link_deinit(void);
/// Sends bytes directly and waits until they are out (register writes). True on success.
bool quon_hal_led_link_tx(const uint8_t* data, size_t size, uint32_t timeout_ms);
/// Loads a DMA transfer; it starts with quon_hal_led_link_dma_start (the buffer must stay
/// unchanged until the transfer-complete callback).
void quon_hal_led_link_dma_load(const uint8_t* data, size_t size);
void quon_hal_led_link_dma_start(void);
/// Transfer-complete interrupt (null: disabled).
void quon_hal_led_link_set_tx_complete_callback(QuonHalLedLinkCallback callback, void* context);

/// Scan: `table` (read by DMA while it runs, so changes in place take effect) is sent
/// circularly to the row driver, one byte per scan period.
void quon_hal_led_scan_init(const uint8_t* table, size_t size);
void quon_hal_led_scan_deinit(void);
void quon_hal_led_scan_start(void);
/// End of each pass over the table (scan DMA transfer complete), top interrupt priority.
void quon_hal_led_scan_set_cycle_callback(QuonHalLedLinkCallback callback, void* context);
/// Scan timer compare interrupt (highest priority); enabled on request, cleared when enabled.
void quon_hal_led_scan_set_compare_callback(QuonHalLedLinkCallback callback, void* context);
void quon_hal_led_scan_compare_enable(bool enable);

#ifdef __cplusplus
}
#endif
