// The LED driver chain: the encoded frame buffer, the register initialisation, the warm-up and
// the transfer-complete interrupt. Transfers start at the row scan's sync point (see
// front_display_scan.cpp), never at the moment a frame is handed in.

#include "front_display_driver.h"

#include <quon_hal_led_link.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <cstring>

#define TAG "FrontDisplayDrv"

namespace {

constexpr uint32_t kRegisterWriteTimeoutMs = 100;
constexpr uint32_t kWarmupIntervalMs = 5;
// The scan syncs every table pass; far more than enough for eleven transfers on a working link.
constexpr uint32_t kWarmupMaxWaits = 400;

FrontDisplayDriver g_driver;

struct RegisterWrite {
    LedDriverCommand command;
    uint16_t first, second, third;
};

// Fixed by the driver chips; sent exactly so.
constexpr RegisterWrite kInitSequence[] = {
    {LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730},
    {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF},
    {LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7},
    {LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001},
    {LedDriverCmdEnOp, 0, 0, 0},
};

void led_driver_write_reg(const RegisterWrite& write) {
    uint8_t sequence[FRONT_DISPLAY_REGISTER_WRITE_SIZE];
    front_display_register_write_encode(sequence, write.command, write.first, write.second, write.third);
    if(!quon_hal_led_link_tx(sequence, sizeof(sequence), kRegisterWriteTimeoutMs))
        QUON_LOG_E(TAG, "Register write %u did not go out", static_cast<unsigned>(write.command));
}

void send_buffer() {
    g_driver.transfer_pending.store(true);
    quon_hal_led_link_dma_load(g_driver.spi_buf, sizeof(g_driver.spi_buf));
    front_display_scan_data_sync_enable();
}

// Transfer complete (interrupt).
void transfer_complete(void* context) {
    (void)context;
    g_driver.transfer_pending.store(false);
    const uint32_t count = g_driver.refresh_count.load();
    if(count < FRONT_DISPLAY_WARMUP_VSYNCS) {
        g_driver.refresh_count.store(count + 1);
    } else if(count == FRONT_DISPLAY_WARMUP_VSYNCS) {
        front_display_scan_output_enable(true);
        g_driver.refresh_count.store(count + 1);
    } else {
        FrontDisplayCallback callback = g_driver.load_done_callback.load();
        if(callback != nullptr) callback(g_driver.callback_context.load());
    }
}

} // namespace

void front_display_driver_init(uint8_t initial_brightness) {
    g_driver.refresh_count.store(0);
    g_driver.vsync_count.store(0);
    g_driver.transfer_pending.store(false);
    g_driver.load_done_callback.store(nullptr);
    g_driver.callback_context.store(nullptr);
    front_display_index_build(g_driver.index_lut);
    front_display_driver_set_brightness(initial_brightness);
    quon_hal_led_link_init();
    quon_hal_led_link_set_tx_complete_callback(transfer_complete, nullptr);
    for(const RegisterWrite& write : kInitSequence) led_driver_write_reg(write);
    g_driver.initialised = true;
}

void front_display_driver_deinit(void) {
    quon_hal_led_link_set_tx_complete_callback(nullptr, nullptr);
    quon_hal_led_link_deinit();
    g_driver.transfer_pending.store(false);
    g_driver.initialised = false;
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    g_driver.load_done_callback.store(nullptr);
    g_driver.callback_context.store(context);
    g_driver.load_done_callback.store(callback);
}

bool front_display_driver_start(void) {
    quon_check(g_driver.initialised);
    front_display_frame_encode_black(g_driver.spi_buf);
    // Each black frame goes out once the one before it has completed, until the eleventh
    // completion has switched the rows on; only then may a frame's completion be reported.
    for(uint32_t waits = 0; g_driver.refresh_count.load() <= FRONT_DISPLAY_WARMUP_VSYNCS; waits++) {
        if(waits == kWarmupMaxWaits) {
            QUON_LOG_E(TAG, "Warm-up stalled after %lu transfers",
                       static_cast<unsigned long>(g_driver.refresh_count.load()));
            return false;
        }
        quon_delay_ms(kWarmupIntervalMs);
        if(!g_driver.transfer_pending.load() && g_driver.refresh_count.load() <= FRONT_DISPLAY_WARMUP_VSYNCS)
            send_buffer();
    }
    return true;
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    quon_check(frame_buf && g_driver.initialised);
    front_display_frame_encode(g_driver.spi_buf, frame_buf, g_driver.index_lut, g_driver.word_lut);
    send_buffer();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_build(g_driver.gamma_lut, brightness);
    front_display_word_lut_build(g_driver.word_lut, g_driver.gamma_lut);
}

const FrontDisplayDriver* front_display_driver_get(void) {
    return &g_driver;
}

void front_display_driver_on_sync(void) {
    const uint32_t vsyncs = g_driver.vsync_count.load();
    if(vsyncs < FRONT_DISPLAY_WARMUP_VSYNCS) {
        static const uint8_t kVsync = FRONT_DISPLAY_VSYNC_BYTE;
        quon_hal_led_link_tx(&kVsync, 1, kRegisterWriteTimeoutMs);
        g_driver.vsync_count.store(vsyncs + 1);
    }
    quon_hal_led_link_dma_start();
}
