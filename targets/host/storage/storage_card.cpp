// Provisioning drives the SD back end directly on an image: the same disk driver, partitioning
// and file-system creation the device uses, without the storage thread.

#include "storage_card.h"

#include "sd_image_device.h"

#include <storages/sd_block_device.h>
#include <storages/storage_ext.h>

#include <core/log.h>

#include <cstdio>
#include <memory>

#define TAG "StorageCard"

namespace {

// Links both drives to the image for the duration of one job and restores everything after.
class ImageSession {
public:
    ImageSession(const char* image_path, uint64_t sectors_if_new)
        : previous_(storage_block_device_get()), device_(storage_block_device_image_open(image_path, sectors_if_new)) {
        if(!device_) return;
        storage_block_device_set(device_);
        linked_ = fat_link_driver(storage_ext_disk_driver(), 0, bkp_) == 0 &&
                  fat_link_driver(storage_ext_disk_driver(), 1, ext_) == 0;
    }
    ~ImageSession() {
        if(bkp_[0]) fat_unlink_driver(bkp_);
        if(ext_[0]) fat_unlink_driver(ext_);
        if(device_) {
            storage_block_device_image_close(device_);
            storage_block_device_set(previous_ == storage_block_device_hal() ? nullptr : previous_);
        }
    }
    bool ok() const { return device_ && linked_; }
    const char* bkp() const { return bkp_; }
    const char* ext() const { return ext_; }

private:
    const StorageBlockDevice* previous_;
    StorageBlockDevice* device_;
    bool linked_ = false;
    char bkp_[4] = {};
    char ext_[4] = {};
};

bool label_volume(const char* drive) {
    auto volume = std::make_unique<FatVolume>();
    if(fat_mount(volume.get(), drive, 1) != FR_OK) return false;
    char label[16];
    std::snprintf(label, sizeof(label), "%c:Korvane SD", drive[0]);
    const bool ok = fat_setlabel(label) == FR_OK;
    fat_unmount(drive);
    return ok;
}

} // namespace

extern "C" bool storage_card_provision_layout(const char* image_path, uint64_t sectors_if_new) {
    ImageSession session(image_path, sectors_if_new);
    if(!session.ok()) {
        QUON_LOG_E(TAG, "Cannot use card image %s (missing, or the storage service owns the card)", image_path);
        return false;
    }
    if(storage_ext_mk_partitions() != FSE_OK) return false;
    return label_volume(session.bkp()) && label_volume(session.ext());
}

extern "C" bool storage_card_has_layout(const char* image_path) {
    ImageSession session(image_path, 0);
    if(!session.ok()) return false;
    auto volume = std::make_unique<FatVolume>();
    const bool ok = fat_mount(volume.get(), session.bkp(), 1) == FR_OK;
    fat_unmount(session.bkp());
    return ok;
}
