#pragma once

// The card under the SD back end. On the device (and in the simulator) this is the hardware
// layer's SD operations; host tools and tests may put another card (an image file) in their
// place before the storage service starts.

#include <stdbool.h>
#include <stdint.h>

#include <quon_hal_sd.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool (*alive)(void* context);
    bool (*init_card)(void* context);
    bool (*get_card_info)(QuonHalSdInfo* info, void* context);
    bool (*read_blocks)(uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t timeout, void* context);
    bool (*write_blocks)(const uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t timeout, void* context);
    void* context;
} StorageBlockDevice;

/// The hardware layer's card.
const StorageBlockDevice* storage_block_device_hal(void);
/// Replaces the card the back end talks to; null restores the hardware layer's card.
void storage_block_device_set(const StorageBlockDevice* device);
const StorageBlockDevice* storage_block_device_get(void);

#ifdef __cplusplus
}
#endif
