// The I2C bus: one mutex, one handle. Transfers go to the board's I2C devices; the time a
// transfer would take on the bus at 400 kHz (nine clocks per byte plus start and stop) is
// checked against the caller's time-out.

#include <quon_hal_i2c.h>

#include "hal_internal.h"

#include <core/kernel.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <mutex>
#include <vector>

// The bus's mutex is allocated on first use; current names the handle that holds it, or null.
struct QuonHalI2cBus {
    QuonMutex* mutex = nullptr;
    QuonHalI2cBusHandle* current = nullptr;
};

struct QuonHalI2cBusHandle {
    QuonHalI2cBus* bus;
};

namespace {

QuonHalI2cBus g_bus;
std::once_flag g_bus_once;
constexpr uint32_t kBusHz = 400000;

QuonHalI2cBus& bus() {
    // call_once allocates the mutex exactly once even when several threads make their first
    // acquire together.
    std::call_once(g_bus_once, [] { g_bus.mutex = quon_mutex_alloc(QuonMutexTypeNormal); });
    return g_bus;
}

// Both conditions must hold: the handle is the one recorded as current, and the calling thread
// owns the mutex.
void check_owner(QuonHalI2cBusHandle* handle) {
    quon_check(handle != nullptr && handle->bus->current == handle);
    quon_check(quon_mutex_get_owner(handle->bus->mutex) == quon_thread_get_current_id());
}

bool fits(size_t bytes, uint32_t timeout_ms) {
    // Each byte costs nine clocks, plus two for start and stop. Five bytes take 47 clocks,
    // 47000000 / 400000 = 117 µs, so a 1 ms time-out fits; a time-out of 0 ms fails every
    // transfer, since even one byte needs 27 µs.
    uint64_t us = (static_cast<uint64_t>(bytes) * 9 + 2) * 1000000ULL / kBusHz;
    return us <= static_cast<uint64_t>(timeout_ms) * 1000ULL;
}

} // namespace

extern "C" {

QuonHalI2cBusHandle quon_hal_i2c_handle_main = {&g_bus};

void quon_hal_i2c_acquire(QuonHalI2cBusHandle* handle) {
    // Acquiring may wait forever, so interrupt context or masked interrupts are rejected.
    quon_check(handle != nullptr && !quon_kernel_is_irq_or_masked());
    quon_check(quon_mutex_acquire(bus().mutex, QuonWaitForever) == QuonStatusOk);
    handle->bus->current = handle;
}

void quon_hal_i2c_release(QuonHalI2cBusHandle* handle) {
    check_owner(handle);
    handle->bus->current = nullptr;
    quon_check(quon_mutex_release(handle->bus->mutex) == QuonStatusOk);
}

bool quon_hal_i2c_tx(QuonHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    check_owner(handle);
    quon_check(data != nullptr && size > 0);
    // The extra byte is the address byte; a transfer that would outlast the time-out returns false
    // without reaching the device.
    return fits(size + 1, timeout) && hal::the_board().i2c.write(address, data, size);
}

bool quon_hal_i2c_rx(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout) {
    check_owner(handle);
    quon_check(data != nullptr && size > 0);
    return fits(size + 1, timeout) && hal::the_board().i2c.read(address, data, size);
}

bool quon_hal_i2c_is_device_ready(QuonHalI2cBusHandle* handle, uint8_t address, uint32_t timeout) {
    uint8_t byte = 0;
    // A device counts as ready when a one-byte read from it succeeds.
    return quon_hal_i2c_rx(handle, address, &byte, 1, timeout);
}

bool quon_hal_i2c_read_mem(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data, size_t length,
                           uint32_t timeout) {
    check_owner(handle);
    quon_check(data != nullptr && length > 0);
    // Three extra bytes: the write address, the register and the repeated-start read address.
    return fits(length + 3, timeout) && hal::the_board().i2c.write_read(address, &reg, 1, data, length);
}

bool quon_hal_i2c_read_reg_8(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout) {
    return quon_hal_i2c_read_mem(handle, address, reg, data, 1, timeout);
}

bool quon_hal_i2c_read_reg_16(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t* data,
                              uint32_t timeout) {
    uint8_t bytes[2];
    if(!quon_hal_i2c_read_mem(handle, address, reg, bytes, 2, timeout)) return false;
    *data = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

bool quon_hal_i2c_write_mem(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, const uint8_t* data,
                            size_t length, uint32_t timeout) {
    check_owner(handle);
    // The 255-byte limit keeps the register byte plus data within the 256-byte buffer.
    quon_check(data != nullptr && length > 0 && length <= 255);
    uint8_t buffer[256];
    buffer[0] = reg;
    for(size_t i = 0; i < length; i++) buffer[i + 1] = data[i];
    // Two extra bytes: the address and the register.
    return fits(length + 2, timeout) && hal::the_board().i2c.write(address, buffer, length + 1);
}

bool quon_hal_i2c_write_reg_8(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data,
                              uint32_t timeout) {
    return quon_hal_i2c_write_mem(handle, address, reg, &data, 1, timeout);
}

bool quon_hal_i2c_write_reg_16(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data,
                               uint32_t timeout) {
    uint8_t bytes[2] = {static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)};
    return quon_hal_i2c_write_mem(handle, address, reg, bytes, 2, timeout);
}

} // extern "C"
