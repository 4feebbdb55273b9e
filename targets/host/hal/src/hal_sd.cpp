// SD card over the card model: identity, presence and whole-block transfers.

#include <quon_hal_sd.h>

#include "hal_internal.h"

#include <cstring>

extern "C" {

// Presence is all the card model reports; no bus exchange takes place.
bool quon_hal_sd_alive(void) {
    return hal::the_board().sd_card.present();
}

// Initialisation succeeds exactly when a card is present.
bool quon_hal_sdmmc_init_card(void) {
    return quon_hal_sd_alive();
}

bool quon_hal_sdmmc_get_card_info(QuonHalSdInfo* info) {
    quon_check(info != nullptr);
    board::SdCardModel& card = hal::the_board().sd_card;
    // Zeroed first, so an absent card leaves every field zero alongside the false return.
    std::memset(info, 0, sizeof(*info));
    if(!card.present()) return false;
    const board::SdIdentity& id = card.identity();
    info->logical_block_count = card.sectors();
    info->logical_block_size = board::SdCardModel::kSectorSize;
    // Version, type and speed are fixed values; only block count, block size and identity fields
    // come from the card model.
    info->version = 2;
    info->type = QuonHalSdTypeHcXc;
    info->speed = QuonHalSdSpeedHigh;
    info->manufacturer_id = id.manufacturer_id;
    std::memcpy(info->oem_id, id.oem_id, sizeof(info->oem_id));
    std::memcpy(info->product_name, id.product_name, sizeof(info->product_name));
    info->product_revision_major = id.revision_major;
    info->product_revision_minor = id.revision_minor;
    info->product_serial_number = id.serial_number;
    info->manufacturing_month = id.month;
    info->manufacturing_year = id.year;
    return true;
}

bool quon_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t timeout) {
    (void)timeout; // the image answers at once; an absent card fails at once
    quon_check(buffer != nullptr);
    // count is whole sectors of board::SdCardModel::kSectorSize bytes; the result is the card
    // model's own success flag.
    return hal::the_board().sd_card.read(sector, count, buffer);
}

bool quon_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t timeout) {
    (void)timeout;
    quon_check(buffer != nullptr);
    // Same sector units and result as the read path.
    return hal::the_board().sd_card.write(sector, count, buffer);
}

} // extern "C"
