#pragma once

// The I2C bus as its devices see it: a write transfer (register pointer first, then data) and a
// read transfer from the current pointer. Devices are found by their 8-bit bus address (the
// 7-bit address shifted left, as the hardware layer takes it). A transfer to an address nobody
// answers fails, as a missing acknowledge would.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace board {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    /// A write transfer: `data[0]` is the register (or command) byte. False is a NACK.
    virtual bool i2c_write(const uint8_t* data, size_t size) = 0;
    /// A read transfer continuing from the register the last write selected.
    virtual bool i2c_read(uint8_t* data, size_t size) = 0;
};

class I2cBus {
public:
    void attach(uint8_t address, I2cDevice* device);
    bool write(uint8_t address, const uint8_t* data, size_t size);
    bool read(uint8_t address, uint8_t* data, size_t size);
    /// Register write then repeated-start read, as one bus transaction.
    bool write_read(uint8_t address, const uint8_t* out, size_t out_size, uint8_t* in, size_t in_size);

private:
    I2cDevice* find(uint8_t address) const;
    std::recursive_mutex mutex_;
    std::map<uint8_t, I2cDevice*> devices_;
};

} // namespace board
