#include "sd_block_device.h"

#include <core/check.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool hal_alive(void*) {
    return quon_hal_sd_alive();
}
bool hal_init(void*) {
    return quon_hal_sdmmc_init_card();
}
bool hal_info(QuonHalSdInfo* info, void*) {
    return quon_hal_sdmmc_get_card_info(info);
}
bool hal_read(uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t timeout, void*) {
    return quon_hal_sdmmc_read_blocks(buffer, sector, count, timeout);
}
bool hal_write(const uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t timeout, void*) {
    return quon_hal_sdmmc_write_blocks(buffer, sector, count, timeout);
}

const StorageBlockDevice hal_device = {hal_alive, hal_init, hal_info, hal_read, hal_write, nullptr};
std::atomic<const StorageBlockDevice*> current_device{nullptr};

struct ImageCard {
    StorageBlockDevice device;
    int fd;
    uint64_t sectors;
};

constexpr uint32_t kSector = 512;

bool image_alive(void* context) {
    return static_cast<ImageCard*>(context)->fd >= 0;
}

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
    if(uint64_t(sector) + count > card->sectors) return false;
    const size_t length = size_t(count) * kSector;
    size_t done = 0;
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

const StorageBlockDevice* storage_block_device_hal(void) {
    return &hal_device;
}

void storage_block_device_set(const StorageBlockDevice* device) {
    current_device.store(device);
}

const StorageBlockDevice* storage_block_device_get(void) {
    const StorageBlockDevice* device = current_device.load();
    return device ? device : &hal_device;
}

StorageBlockDevice* storage_block_device_image_open(const char* path, uint64_t sectors_if_new) {
    quon_check(path);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if(fd < 0 && errno == ENOENT && sectors_if_new > 0) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if(fd >= 0 && ftruncate(fd, off_t(sectors_if_new * kSector)) != 0) {
            close(fd);
            unlink(path);
            return nullptr;
        }
    }
    if(fd < 0) return nullptr;
    struct stat st{};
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
    if(current_device.load() == device) current_device.store(nullptr);
    close(card->fd);
    delete card;
}

} // extern "C"
