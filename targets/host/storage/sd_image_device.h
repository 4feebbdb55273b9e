#pragma once

// A card image file (raw sectors, like the simulator's sd.img) as a card for the storage back end
// (see storage_block_device_set), for host tools and tests.

#include <stdint.h>

#include <storages/sd_block_device.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Opens a card image. When the file is missing it is created sparse with `sectors_if_new`
/// sectors (0: fail). Null when it cannot be opened.
StorageBlockDevice* storage_block_device_image_open(const char* path, uint64_t sectors_if_new);
void storage_block_device_image_close(StorageBlockDevice* device);

#ifdef __cplusplus
}
#endif
