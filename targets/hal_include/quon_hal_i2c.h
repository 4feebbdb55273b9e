#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuonHalI2cBus QuonHalI2cBus;
typedef struct QuonHalI2cBusHandle QuonHalI2cBusHandle;

/// The board's I2C bus and the handle for the light sensor and the charger on it.
extern QuonHalI2cBusHandle quon_hal_i2c_handle_main;

/// Locks the bus (waits without limit) and activates the handle. Not from interrupts.
void quon_hal_i2c_acquire(QuonHalI2cBusHandle* handle);
void quon_hal_i2c_release(QuonHalI2cBusHandle* handle);

/// Transfers need the bus acquired through `handle`. `address` is the 8-bit form (7-bit
/// address shifted left). `timeout` in milliseconds bounds the time on the bus. True on success.
bool quon_hal_i2c_tx(QuonHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);
bool quon_hal_i2c_rx(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout);
bool quon_hal_i2c_is_device_ready(QuonHalI2cBusHandle* handle, uint8_t address, uint32_t timeout);
bool quon_hal_i2c_read_reg_8(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout);
/// 16-bit registers are big-endian on the bus (high byte at `reg`).
bool quon_hal_i2c_read_reg_16(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t* data,
                              uint32_t timeout);
bool quon_hal_i2c_read_mem(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data, size_t length,
                           uint32_t timeout);
bool quon_hal_i2c_write_reg_8(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data,
                              uint32_t timeout);
bool quon_hal_i2c_write_reg_16(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data,
                               uint32_t timeout);
bool quon_hal_i2c_write_mem(QuonHalI2cBusHandle* handle, uint8_t address, uint8_t reg, const uint8_t* data,
                            size_t length, uint32_t timeout);

#ifdef __cplusplus
}
#endif
