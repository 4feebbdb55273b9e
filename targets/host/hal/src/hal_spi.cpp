// The SPI bus with the OLED controller: chip select follows acquire/release and each byte
// reaches the controller as command or data according to its data/command line.

#include <quon_hal_gpio.h>
#include <quon_hal_spi.h>

#include "hal_internal.h"

#include <board_pins.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <mutex>

struct QuonHalSpiBusHandle {
    int unused;
};

namespace {
// Created once through call_once, so every acquirer, on any thread, locks the same mutex.
QuonMutex* g_mutex = nullptr;
std::once_flag g_once;
// The handle holding the bus; release and tx check the caller against it.
QuonHalSpiBusHandle* g_current = nullptr;
constexpr uint64_t kBusHz = 16000000;

QuonMutex* bus_mutex() {
    std::call_once(g_once, [] { g_mutex = quon_mutex_alloc(QuonMutexTypeNormal); });
    return g_mutex;
}
} // namespace

extern "C" {

QuonHalSpiBusHandle quon_hal_spi_bus_handle_display = {0};

void quon_hal_spi_acquire(QuonHalSpiBusHandle* handle) {
    quon_check(handle != nullptr && !quon_kernel_is_irq_or_masked());
    quon_check(quon_mutex_acquire(bus_mutex(), QuonWaitForever) == QuonStatusOk);
    g_current = handle;
    // Chip select goes low only after the mutex is held, and goes back high before the mutex is
    // released.
    quon_hal_gpio_write(&gpio_oled_cs, false);
}

void quon_hal_spi_release(QuonHalSpiBusHandle* handle) {
    quon_check(handle != nullptr && g_current == handle);
    quon_hal_gpio_write(&gpio_oled_cs, true);
    g_current = nullptr;
    quon_check(quon_mutex_release(bus_mutex()) == QuonStatusOk);
}

bool quon_hal_spi_bus_tx(QuonHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    quon_check(handle != nullptr && g_current == handle && buffer != nullptr && size > 0);
    // Transfer time in ms at 16 MHz, rounded down. For example, 4096 bytes gives 32768000 /
    // 16000000 = 2, so a timeout of 1 returns false and sends nothing.
    if(static_cast<uint64_t>(size) * 8 * 1000 / kBusHz > timeout) return false;
    board::VirtualBoard& b = hal::the_board();
    // The data/command pin level at send time decides whether the controller takes the bytes as
    // command or data.
    b.oled.spi_bytes(buffer, size, b.gpio.level(board::pins::oled_dc));
    return true;
}

} // extern "C"
