#pragma once

// Rohm BH1730 ambient light sensor on the I2C bus (8-bit address 0x52). Each call takes the bus
// through `handle` for each of its transfers only (50 ms per transfer) and returns true when all
// its transfers were acknowledged.

#include <quon_hal_i2c.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BH1730_ADDRESS 0x52
#define BH1730_TIMEOUT_MS 50

/// Power and measurement on, integration time 102.6 ms (timing 0xDA), gain 1. False as soon as
/// a write fails.
bool bh1730_init(QuonHalI2cBusHandle* handle);
/// Channel 0 (600 nm).
bool bh1730_read_raw_data0(QuonHalI2cBusHandle* handle, uint16_t* data);
/// Channel 1 (840 nm).
bool bh1730_read_raw_data1(QuonHalI2cBusHandle* handle, uint16_t* data);
/// Both channels in one read, turned into lux by bh1730_lux.
bool bh1730_read_lux(QuonHalI2cBusHandle* handle, float* lux);
/// Lux from the two channels at gain 1 and the integration time bh1730_init sets.
float bh1730_lux(uint16_t data0, uint16_t data1);

#ifdef __cplusplus
}
#endif
