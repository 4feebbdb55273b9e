// The card under the disk layer: the hardware layer's SD operations, unless another card was
// put in their place (host tools and tests use an image file, see the host target).

#include "sd_block_device.h"

#include <atomic>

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

} // extern "C"
