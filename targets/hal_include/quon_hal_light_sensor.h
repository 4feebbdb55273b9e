#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <quon_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

/// BH1730 on the I2C bus: power and measurement on, 102.6 ms integration, gain 1.
bool quon_hal_light_sensor_init(QuonHalI2cBusHandle* handle);
/// Channel 0: 600 nm, channel 1: 840 nm.
bool quon_hal_light_sensor_read_raw(QuonHalI2cBusHandle* handle, uint8_t wavelength, uint16_t* value);
bool quon_hal_light_sensor_read_lux(QuonHalI2cBusHandle* handle, float* lux);

#ifdef __cplusplus
}
#endif
