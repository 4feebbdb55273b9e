#pragma once

// The LED driver chain over the hardware layer's link (one static driver) and the row scan
// (one static scan). Internal to the front display service and its tests.

#include "front_display_encoding.h"

#include <atomic>
#include <cstdint>

typedef void (*FrontDisplayCallback)(void* context);

/// Transfers the driver chain receives without a completed picture: the first ten carry a
/// Vsync each, and the eleventh completion switches the rows on.
#define FRONT_DISPLAY_WARMUP_VSYNCS (10U)
#define FRONT_DISPLAY_SCAN_TABLE_SIZE (24U)

typedef struct {
    alignas(4) uint8_t spi_buf[FRONT_DISPLAY_STREAM_SIZE];
    FrontDisplayGammaLut gamma_lut;
    FrontDisplayIndexLut index_lut;
    FrontDisplayWordLut word_lut;
    std::atomic<uint32_t> refresh_count;
    std::atomic<uint32_t> vsync_count;
    /// A transfer was handed to the link and has not completed yet.
    std::atomic<bool> transfer_pending;
    std::atomic<FrontDisplayCallback> load_done_callback;
    std::atomic<void*> callback_context;
    bool initialised;
} FrontDisplayDriver;

/// Tables, link and the register initialisation; `initial_brightness` in per cent.
void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
/// Called (interrupt context) after each completed transfer once the warm-up is over.
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
/// Warm-up: black frames until the eleventh has completed and the rows are on. False when the
/// link stopped completing transfers (logged).
bool front_display_driver_start(void);
/// Encodes `frame_buf` and sends it at the next scan sync point.
void front_display_driver_send_frame(const uint8_t* frame_buf);
/// Rebuilds the gamma table; the next encoded frame uses it.
void front_display_driver_set_brightness(uint8_t brightness);
/// The driver instance (tests read its tables and counters).
const FrontDisplayDriver* front_display_driver_get(void);

void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
/// Rows on (the scan table) or blanked (every entry 0x20).
void front_display_scan_output_enable(bool enable);
/// Arms the data sync: the next end of a table pass enables the scan timer's compare
/// interrupt, which sends the pending Vsync, starts the loaded transfer and disables itself.
void front_display_scan_data_sync_enable(void);
/// The scan table as it is sent now.
const uint8_t* front_display_scan_table(void);

/// The scan's sync point (scan timer compare interrupt): the Vsync of the first transfers after
/// initialisation, then the loaded transfer starts.
void front_display_driver_on_sync(void);
