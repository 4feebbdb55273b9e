// Light sensor operations: the board's BH1730 on the I2C bus, served by its driver. This layer
// only picks the driver call; the register sequence and the lux formula are the driver's.

#include <quon_hal_light_sensor.h>

#include <bh1730/bh1730.h>

#include "hal_internal.h"

extern "C" {

bool quon_hal_light_sensor_init(QuonHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

bool quon_hal_light_sensor_read_raw(QuonHalI2cBusHandle* handle, uint8_t wavelength, uint16_t* value) {
    quon_check(value != nullptr);
    switch(wavelength) {
    case 0: return bh1730_read_raw_data0(handle, value);
    case 1: return bh1730_read_raw_data1(handle, value);
    default: return false;
    }
}

bool quon_hal_light_sensor_read_lux(QuonHalI2cBusHandle* handle, float* lux) {
    return bh1730_read_lux(handle, lux);
}

} // extern "C"
