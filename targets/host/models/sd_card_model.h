#pragma once

// SD card: a sparse image file of 512-byte sectors, with the identity a card reports (CID
// fields) and presence. Reads and writes are whole sectors at absolute positions.

#include <cstdint>
#include <mutex>
#include <string>

namespace board {

struct SdIdentity {
    uint8_t manufacturer_id = 0x9F;
    char oem_id[3] = "KV";
    char product_name[6] = "KIVO1";
    uint8_t revision_major = 1, revision_minor = 0;
    uint32_t serial_number = 0;
    uint8_t month = 12;
    uint16_t year = 2026;
};

class SdCardModel {
public:
    static constexpr uint32_t kSectorSize = 512;
    static constexpr uint64_t kDefaultSectors = 7744512;

    ~SdCardModel();
    /// Opens the image, creating it sparse with `sectors` sectors when missing. With
    /// `resize` an existing image of another size is grown or cut to `sectors`. An image whose
    /// size is not a whole number of sectors is refused (the card then reads as absent).
    bool open(const std::string& path, uint64_t sectors, bool resize, std::string* error);
    void close();

    void set_present(bool present);
    bool present() const;
    uint64_t sectors() const;
    void set_serial(uint32_t serial) { identity_.serial_number = serial; }
    const SdIdentity& identity() const { return identity_; }

    bool read(uint64_t sector, uint32_t count, uint8_t* data);
    bool write(uint64_t sector, uint32_t count, const uint8_t* data);

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    uint64_t sectors_ = 0;
    bool present_ = true;
    SdIdentity identity_;
};

} // namespace board
