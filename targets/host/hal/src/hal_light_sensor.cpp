// Light sensor operations: the BH1730 sequence on the I2C bus (address 0x52, 50 ms per
// transfer, the bus held only for each transfer).

#include <quon_hal_light_sensor.h>

#include "hal_internal.h"

namespace {

constexpr uint8_t kAddress = 0x52;
constexpr uint32_t kTimeout = 50;

bool write(QuonHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    quon_hal_i2c_acquire(handle);
    bool ok = quon_hal_i2c_write_reg_8(handle, kAddress, reg, value, kTimeout);
    quon_hal_i2c_release(handle);
    return ok;
}

bool read(QuonHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    quon_hal_i2c_acquire(handle);
    bool ok = quon_hal_i2c_read_mem(handle, kAddress, reg, data, size, kTimeout);
    quon_hal_i2c_release(handle);
    return ok;
}

} // namespace

extern "C" {

bool quon_hal_light_sensor_init(QuonHalI2cBusHandle* handle) {
    return write(handle, 0x80, 0x03) && write(handle, 0x81, 0xDA) && write(handle, 0x87, 0x00);
}

bool quon_hal_light_sensor_read_raw(QuonHalI2cBusHandle* handle, uint8_t wavelength, uint16_t* value) {
    quon_check(value != nullptr);
    if(wavelength > 1) return false;
    uint8_t bytes[2];
    if(!read(handle, wavelength == 0 ? 0x94 : 0x96, bytes, 2)) return false;
    *value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

bool quon_hal_light_sensor_read_lux(QuonHalI2cBusHandle* handle, float* lux) {
    quon_check(lux != nullptr);
    uint8_t bytes[4];
    if(!read(handle, 0x94, bytes, 4)) return false;
    float d0 = static_cast<float>(bytes[0] | bytes[1] << 8), d1 = static_cast<float>(bytes[2] | bytes[3] << 8);
    if(d0 == 0) {
        *lux = 0;
        return true;
    }
    float r = d1 / d0, value = 0;
    if(r < 0.26f)
        value = 1.290f * d0 - 2.733f * d1;
    else if(r < 0.55f)
        value = 0.795f * d0 - 0.859f * d1;
    else if(r < 1.09f)
        value = 0.510f * d0 - 0.345f * d1;
    else if(r < 2.13f)
        value = 0.276f * d0 - 0.130f * d1;
    *lux = value * 102.6f / 102.5696f;
    return true;
}

} // extern "C"
