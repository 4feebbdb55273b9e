/*
 * Backs the SD card with an image file addressed in 512-byte sectors, using positioned reads and
 * writes so no file offset is shared between calls. Each member that touches the descriptor, size
 * or presence takes the one mutex. open fixes the sector count that read and write check against.
 * The card counts as present only while an image is open and it has not been marked absent.
 */
#include "sd_card_model.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

SdCardModel::~SdCardModel() {
    close();
}

bool SdCardModel::open(const std::string& path, uint64_t sectors, bool resize, std::string* error) {
    std::lock_guard lock(mutex_);
    if(fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(fd_ < 0) {
        if(error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    fstat(fd_, &st);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A new or empty file, or any file with resize, is cut or extended to sectors × 512; a sector
    // count of zero is refused here.
    if(size == 0 || resize) {
        if(sectors == 0 || ftruncate(fd_, static_cast<off_t>(sectors * kSectorSize)) != 0) {
            if(error) *error = path + ": cannot size the image to " + std::to_string(sectors) + " sectors";
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        size = sectors * kSectorSize;
    }
    // For example, a 1000-byte file leaves 488 over and is refused, with the descriptor closed.
    if(size % kSectorSize != 0) {
        if(error) *error = path + ": size " + std::to_string(size) + " is not a whole number of 512-byte sectors";
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    sectors_ = size / kSectorSize;
    return true;
}

void SdCardModel::close() {
    std::lock_guard lock(mutex_);
    if(fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void SdCardModel::set_present(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
}

bool SdCardModel::present() const {
    std::lock_guard lock(mutex_);
    return present_ && fd_ >= 0;
}

uint64_t SdCardModel::sectors() const {
    std::lock_guard lock(mutex_);
    return sectors_;
}

bool SdCardModel::read(uint64_t sector, uint32_t count, uint8_t* data) {
    std::lock_guard lock(mutex_);
    // The range test subtracts rather than adds so sector plus count cannot overflow. With 100
    // sectors, sector 98 and count 2 pass, while count 3 fails.
    if(!present_ || fd_ < 0 || data == nullptr || count == 0 || sector >= sectors_ || count > sectors_ - sector)
        return false;
    size_t size = static_cast<size_t>(count) * kSectorSize;
    // A short transfer counts as failure.
    return pread(fd_, data, size, static_cast<off_t>(sector * kSectorSize)) == static_cast<ssize_t>(size);
}

bool SdCardModel::write(uint64_t sector, uint32_t count, const uint8_t* data) {
    std::lock_guard lock(mutex_);
    if(!present_ || fd_ < 0 || data == nullptr || count == 0 || sector >= sectors_ || count > sectors_ - sector)
        return false;
    size_t size = static_cast<size_t>(count) * kSectorSize;
    return pwrite(fd_, data, size, static_cast<off_t>(sector * kSectorSize)) == static_cast<ssize_t>(size);
}

} // namespace board
