// A card image file as the card under the storage back end (host tools and tests): whole
// sectors with pread/pwrite, and an identity that names it an image.

#include "sd_image_device.h"

#include <core/check.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// device is handed out to callers, and its context points back at this struct. That is how every
// callback and close get the descriptor and sector count.
struct ImageCard {
    StorageBlockDevice device;
    int fd;
    uint64_t sectors;
};

constexpr uint32_t kSector = 512;

// Serves as both of the first two StorageBlockDevice callbacks; a card counts as present while its
// descriptor is open.
bool image_alive(void* context) {
    return static_cast<ImageCard*>(context)->fd >= 0;
}

// Reports a high-capacity card whose block count is the image size divided by 512, with fixed
// identity fields that mark it as an image.
bool image_info(QuonHalSdInfo* info, void* context) {
    auto* card = static_cast<ImageCard*>(context);
    std::memset(info, 0, sizeof(*info));
    info->logical_block_count = card->sectors;
    info->logical_block_size = kSector;
    info->version = 2;
    info->type = QuonHalSdTypeHcXc;
    info->speed = QuonHalSdSpeedHigh;
    info->manufacturer_id = 0x4B;
    std::memcpy(info->oem_id, "KV", 2);
    std::memcpy(info->product_name, "IMAGE", 5);
    return true;
}

bool image_read(uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t, void* context) {
    auto* card = static_cast<ImageCard*>(context);
    // The sum is computed in 64 bits so it cannot wrap. Example: a 1024-sector image accepts
    // sector 1020 with count 4 but refuses count 5.
    if(uint64_t(sector) + count > card->sectors) return false;
    const size_t length = size_t(count) * kSector;
    size_t done = 0;
    // pread may return less than asked, so the loop resumes at the advanced offset. It retries on
    // EINTR and fails on an error or on end of file (0 bytes).
    while(done < length) {
        const ssize_t got = pread(card->fd, buffer + done, length - done, off_t(uint64_t(sector) * kSector + done));
        if(got < 0 && errno == EINTR) continue;
        if(got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

bool image_write(const uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t, void* context) {
    auto* card = static_cast<ImageCard*>(context);
    if(uint64_t(sector) + count > card->sectors) return false;
    const size_t length = size_t(count) * kSector;
    size_t done = 0;
    // Same pattern as reading: short writes resume, EINTR retries, and 0 bytes or an error fails.
    while(done < length) {
        const ssize_t put = pwrite(card->fd, buffer + done, length - done, off_t(uint64_t(sector) * kSector + done));
        if(put < 0 && errno == EINTR) continue;
        if(put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

} // namespace

extern "C" {

StorageBlockDevice* storage_block_device_image_open(const char* path, uint64_t sectors_if_new) {
    quon_check(path);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    // A file is created only when it is missing and a non-zero size was given. O_EXCL makes
    // creation fail if the file appeared in the meantime.
    if(fd < 0 && errno == ENOENT && sectors_if_new > 0) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // ftruncate sizes the new file without writing data; for example, 1048576 sectors give 512
        // MiB. If it fails, the file is removed so it is never later taken for an image.
        if(fd >= 0 && ftruncate(fd, off_t(sectors_if_new * kSector)) != 0) {
            close(fd);
            unlink(path);
            return nullptr;
        }
    }
    if(fd < 0) return nullptr;
    struct stat st {};
    // Rejects empty files and sizes that are not a whole number of 512-byte sectors, for new and
    // existing images alike.
    if(fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size % kSector != 0) {
        close(fd);
        return nullptr;
    }
    auto* card = new ImageCard{};
    card->fd = fd;
    card->sectors = uint64_t(st.st_size) / kSector;
    card->device = StorageBlockDevice{image_alive, image_alive, image_info, image_read, image_write, card};
    return &card->device;
}

void storage_block_device_image_close(StorageBlockDevice* device) {
    if(!device) return;
    auto* card = static_cast<ImageCard*>(device->context);
    // Detaches the device from the storage back end first when it is the current one, so the back
    // end is not left pointing at the freed card.
    if(storage_block_device_get() == device) storage_block_device_set(nullptr);
    close(card->fd);
    delete card;
}

} // extern "C"
