// BH1730: registers are reached through a command byte (0x80 | register); reads continue
// through the following registers.

#include <bh1730/bh1730.h>

#include <core/check.h>

namespace {

// Command bytes: 0x80 plus the register number, so kRegData0 addresses register 0x14, where the
// tests find channel 0's low byte.
constexpr uint8_t kRegControl = 0x80;
constexpr uint8_t kRegTiming = 0x81;
constexpr uint8_t kRegGain = 0x87;
constexpr uint8_t kRegData0 = 0x94;
constexpr uint8_t kRegData1 = 0x96;

constexpr uint8_t kControlPowerAndAdc = 0x03;
constexpr uint8_t kTiming102ms = 0xDA; // (256 - 0xDA) × 2.7 µs × 964 = 102.5696 ms
constexpr uint8_t kGain1 = 0x00;

// Holds the bus for this one transfer only, so other users can take it between init's three
// writes.
bool write(QuonHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    quon_hal_i2c_acquire(handle);
    const bool ok = quon_hal_i2c_write_reg_8(handle, BH1730_ADDRESS, reg, value, BH1730_TIMEOUT_MS);
    quon_hal_i2c_release(handle);
    return ok;
}

bool read(QuonHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    quon_hal_i2c_acquire(handle);
    const bool ok = quon_hal_i2c_read_mem(handle, BH1730_ADDRESS, reg, data, size, BH1730_TIMEOUT_MS);
    quon_hal_i2c_release(handle);
    return ok;
}

// Low byte first: {0x34, 0x12} gives 0x1234.
uint16_t little_endian(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

bool read_u16(QuonHalI2cBusHandle* handle, uint8_t reg, uint16_t* data) {
    quon_check(handle != nullptr && data != nullptr);
    uint8_t bytes[2];
    // On a failed read *data is left untouched.
    if(!read(handle, reg, bytes, sizeof(bytes))) return false;
    *data = little_endian(bytes);
    return true;
}

} // namespace

extern "C" {

bool bh1730_init(QuonHalI2cBusHandle* handle) {
    quon_check(handle != nullptr);
    // The && chain stops at the first failed write and leaves the later registers as they were.
    return write(handle, kRegControl, kControlPowerAndAdc) && write(handle, kRegTiming, kTiming102ms) &&
           write(handle, kRegGain, kGain1);
}

bool bh1730_read_raw_data0(QuonHalI2cBusHandle* handle, uint16_t* data) {
    return read_u16(handle, kRegData0, data);
}

bool bh1730_read_raw_data1(QuonHalI2cBusHandle* handle, uint16_t* data) {
    return read_u16(handle, kRegData1, data);
}

bool bh1730_read_lux(QuonHalI2cBusHandle* handle, float* lux) {
    quon_check(handle != nullptr && lux != nullptr);
    uint8_t bytes[4];
    // One 4-byte read from data 0 yields both channels from the same transfer: channel 0 low and
    // high, then channel 1 low and high.
    if(!read(handle, kRegData0, bytes, sizeof(bytes))) return false;
    *lux = bh1730_lux(little_endian(bytes), little_endian(bytes + 2));
    return true;
}

float bh1730_lux(uint16_t data0, uint16_t data1) {
    // No channel 0 counts as dark and avoids dividing by zero.
    if(data0 == 0) return 0.0f;
    const float d0 = static_cast<float>(data0);
    const float d1 = static_cast<float>(data1);
    const float ratio = d1 / d0;
    float lux = 0.0f;
    // The ratio picks the band; e.g. 100 and 20 give ratio 0.2, so 129.0 - 54.66 = 74.34, scaled
    // to about 74.36. A ratio of 2.13 or more matches no band and returns 0.
    if(ratio < 0.26f) {
        lux = 1.290f * d0 - 2.733f * d1;
    } else if(ratio < 0.55f) {
        lux = 0.795f * d0 - 0.859f * d1;
    } else if(ratio < 1.09f) {
        lux = 0.510f * d0 - 0.345f * d1;
    } else if(ratio < 2.13f) {
        lux = 0.276f * d0 - 0.130f * d1;
    }
    // the coefficients are for the 102.6 ms integration time; the chip integrates 102.5696 ms
    return lux * 102.6f / 102.5696f;
}

} // extern "C"
