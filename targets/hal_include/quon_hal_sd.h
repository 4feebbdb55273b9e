#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QuonHalSdTypeSc = 0,   // standard capacity
    QuonHalSdTypeHcXc = 1, // high / extended capacity
    QuonHalSdTypeMmcLow = 2,
    QuonHalSdTypeMmcHigh = 3,
} QuonHalSdType;

typedef enum {
    QuonHalSdSpeedNormal = 0,
    QuonHalSdSpeedHigh = 1,
    QuonHalSdSpeedUltraHigh = 2,
} QuonHalSdSpeed;

typedef struct {
    uint64_t logical_block_count;
    uint32_t logical_block_size;
    uint8_t version; // 1 or 2
    QuonHalSdType type;
    QuonHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} QuonHalSdInfo;

/// The card answers (inserted and readable).
bool quon_hal_sd_alive(void);
bool quon_hal_sdmmc_init_card(void);
bool quon_hal_sdmmc_get_card_info(QuonHalSdInfo* info);
/// Whole 512-byte blocks from `sector`; `timeout` in milliseconds. False on any error
/// (no card, out of range, time-out).
bool quon_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t timeout);
bool quon_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t timeout);

#ifdef __cplusplus
}
#endif
