/*
 * Declares the layout of the non-volatile register block (a magic word and format version, then
 * flags, boot mode, fault data and switch position) and its accessors. Flags are addressed by
 * QuonHalNvmFlag and the boot mode by QuonHalNvmBootMode. Any register can also be read directly
 * by its QuonHalNvmRegister index.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUON_HAL_NVM_MAGIC 0xB00B0005U
#define QUON_HAL_NVM_VERSION 1U

typedef enum {
    QuonHalNvmFlagDebug = 0,
    QuonHalNvmFlagDetailedFilename = 1,
    QuonHalNvmFlagStorageFormatInternal = 2,
} QuonHalNvmFlag;

typedef enum {
    QuonHalNvmBootModeNormal = 0,
    QuonHalNvmBootModeUpdate = 1,
} QuonHalNvmBootMode;

/// The block's registers in order.
typedef enum {
    // These enumerator values are the register indices that quon_hal_nvm_get_register takes.
    QuonHalNvmRegisterMagic = 0,
    QuonHalNvmRegisterVersion = 1,
    QuonHalNvmRegisterFlags = 2,
    QuonHalNvmRegisterBootMode = 3,
    QuonHalNvmRegisterFaultData = 4,
    QuonHalNvmRegisterSwitchPos = 5,
} QuonHalNvmRegister;

void quon_hal_nvm_init(void);
void quon_hal_nvm_reset(void);
bool quon_hal_nvm_is_flag_set(QuonHalNvmFlag flag);
void quon_hal_nvm_set_flag(QuonHalNvmFlag flag);
void quon_hal_nvm_reset_flag(QuonHalNvmFlag flag);
QuonHalNvmBootMode quon_hal_nvm_get_boot_mode(void);
void quon_hal_nvm_set_boot_mode(QuonHalNvmBootMode mode);
uint32_t quon_hal_nvm_get_register(QuonHalNvmRegister reg);

#ifdef __cplusplus
}
#endif
