// Disk I/O layer of the FAT library over the card: one driver for both volumes; the logical
// unit number is ignored because both partitions live on the same card.

#include "sd_block_device.h"
#include "storage_ext.h"

namespace {

// Every block transfer is given 10000 ms to finish.
constexpr uint32_t kTimeoutMs = 10000;

// Card setup happens in `storage_ext_init_bsp`, so this always reports the disk ready.
FatDiskStatus disk_initialize(void*, uint8_t) {
    return 0;
}

// `FAT_STA_NOINIT` when the card does not answer as alive.
FatDiskStatus disk_status(void*, uint8_t) {
    const StorageBlockDevice* card = storage_block_device_get();
    return card->alive(card->context) ? 0 : FAT_STA_NOINIT;
}

FatDiskResult disk_read(void*, uint8_t, uint8_t* buf, uint64_t sector, uint32_t count) {
    const StorageBlockDevice* card = storage_block_device_get();
    // The card operations take a 32-bit sector number. A range whose end passes `UINT32_MAX` is
    // refused as a parameter error; for example, sector 0xFFFFFFF0 with count 0x20 is refused.
    if(sector + count > UINT32_MAX) return FAT_RES_PARERR;
    return card->read_blocks(buf, uint32_t(sector), count, kTimeoutMs, card->context) ? FAT_RES_OK : FAT_RES_ERROR;
}

FatDiskResult disk_write(void*, uint8_t, const uint8_t* buf, uint64_t sector, uint32_t count) {
    const StorageBlockDevice* card = storage_block_device_get();
    if(sector + count > UINT32_MAX) return FAT_RES_PARERR;
    return card->write_blocks(buf, uint32_t(sector), count, kTimeoutMs, card->context) ? FAT_RES_OK : FAT_RES_ERROR;
}

FatDiskResult disk_ioctl(void*, uint8_t, uint8_t cmd, void* buf) {
    const StorageBlockDevice* card = storage_block_device_get();
    // Every control command, sync included, reports not-ready while the card is not alive.
    if(!card->alive(card->context)) return FAT_RES_NOTRDY;
    QuonHalSdInfo info{};
    switch(cmd) {
    case FAT_CTRL_SYNC: return FAT_RES_OK;
    case FAT_GET_SECTOR_COUNT:
        if(!card->get_card_info(&info, card->context)) return FAT_RES_ERROR;
        *static_cast<uint64_t*>(buf) = info.logical_block_count;
        return FAT_RES_OK;
    case FAT_GET_SECTOR_SIZE:
        if(!card->get_card_info(&info, card->context)) return FAT_RES_ERROR;
        *static_cast<uint16_t*>(buf) = uint16_t(info.logical_block_size);
        return FAT_RES_OK;
    case FAT_GET_BLOCK_SIZE:
        if(!card->get_card_info(&info, card->context)) return FAT_RES_ERROR;
        *static_cast<uint32_t*>(buf) = info.logical_block_size;
        return FAT_RES_OK;
    default: return FAT_RES_PARERR;
    }
}

const FatDiskOps sd_disk_ops = {disk_initialize, disk_status, disk_read, disk_write, disk_ioctl};
const FatDiskDriver sd_disk_driver = {&sd_disk_ops, nullptr};

} // namespace

// The same driver is handed to both drives in `storage_ext_init`.
const FatDiskDriver* storage_ext_disk_driver(void) {
    return &sd_disk_driver;
}
