/*
 * Passes transfers to the device attached at an address, keying the map by the address with bit 0
 * cleared, so 0x50 and 0x51 reach one device. The recursive mutex lets write_read hold the lock
 * across its nested write and read, so no other transfer gets between them.
 */
#include "i2c_bus.h"

namespace board {

void I2cBus::attach(uint8_t address, I2cDevice* device) {
    std::lock_guard lock(mutex_);
    devices_[address & 0xFE] = device;
}

I2cDevice* I2cBus::find(uint8_t address) const {
    auto it = devices_.find(address & 0xFE);
    return it == devices_.end() ? nullptr : it->second;
}

bool I2cBus::write(uint8_t address, const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    I2cDevice* device = find(address);
    // An empty transfer fails just as a missing device does.
    return device != nullptr && size > 0 && device->i2c_write(data, size);
}

bool I2cBus::read(uint8_t address, uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    I2cDevice* device = find(address);
    return device != nullptr && size > 0 && device->i2c_read(data, size);
}

bool I2cBus::write_read(uint8_t address, const uint8_t* out, size_t out_size, uint8_t* in, size_t in_size) {
    std::lock_guard lock(mutex_);
    return write(address, out, out_size) && read(address, in, in_size);
}

} // namespace board
