// Non-volatile block: six backup registers (a file of the board state folder) holding the
// magic, version, flags, boot mode, fault data and switch position.

#include <quon_hal_nvm.h>

#include "hal_internal.h"

#include <core/kernel.h>
#include <core/log.h>

namespace {

uint32_t read_reg(QuonHalNvmRegister reg) {
    return hal::the_board().nvm.read(reg);
}

void write_reg(QuonHalNvmRegister reg, uint32_t value) {
    hal::the_board().nvm.write(reg, value);
    // Every write is read back from the board's register file, so a register that does not keep
    // its value stops here.
    quon_check(hal::the_board().nvm.read(reg) == value);
}

} // namespace

extern "C" {

void quon_hal_nvm_init(void) {
    // A wrong magic or a different layout version means the block holds nothing usable, and it is
    // wiped.
    if(read_reg(QuonHalNvmRegisterMagic) != QUON_HAL_NVM_MAGIC ||
       read_reg(QuonHalNvmRegisterVersion) != QUON_HAL_NVM_VERSION) {
        quon_hal_nvm_reset();
    }
    // The debug flag is read after any reset, so a freshly reset block starts at the default log
    // level.
    quon_log_set_level(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug) ? QuonLogLevelDebug : QuonLogLevelDefault);
}

void quon_hal_nvm_reset(void) {
    // The magic is zeroed along with the rest and written again only after, so a reset cut short
    // still fails the check in quon_hal_nvm_init.
    for(int reg = QuonHalNvmRegisterMagic; reg <= QuonHalNvmRegisterSwitchPos; reg++) {
        write_reg(static_cast<QuonHalNvmRegister>(reg), 0);
    }
    write_reg(QuonHalNvmRegisterMagic, QUON_HAL_NVM_MAGIC);
    write_reg(QuonHalNvmRegisterVersion, QUON_HAL_NVM_VERSION);
}

bool quon_hal_nvm_is_flag_set(QuonHalNvmFlag flag) {
    quon_check(flag >= 0 && flag < 32);
    return read_reg(QuonHalNvmRegisterFlags) & (1U << flag);
}

void quon_hal_nvm_set_flag(QuonHalNvmFlag flag) {
    quon_check(flag >= 0 && flag < 32);
    // Critical section around the read-modify-write so a flag changed at the same moment is not
    // lost.
    QUON_CRITICAL_ENTER();
    write_reg(QuonHalNvmRegisterFlags, read_reg(QuonHalNvmRegisterFlags) | (1U << flag));
    QUON_CRITICAL_EXIT();
}

void quon_hal_nvm_reset_flag(QuonHalNvmFlag flag) {
    quon_check(flag >= 0 && flag < 32);
    QUON_CRITICAL_ENTER();
    write_reg(QuonHalNvmRegisterFlags, read_reg(QuonHalNvmRegisterFlags) & ~(1U << flag));
    QUON_CRITICAL_EXIT();
}

QuonHalNvmBootMode quon_hal_nvm_get_boot_mode(void) {
    // Boot mode is the low byte; a register holding 0x1201 reads as mode 0x01.
    return static_cast<QuonHalNvmBootMode>(read_reg(QuonHalNvmRegisterBootMode) & 0xFF);
}

void quon_hal_nvm_set_boot_mode(QuonHalNvmBootMode mode) {
    quon_check(mode == QuonHalNvmBootModeNormal || mode == QuonHalNvmBootModeUpdate);
    QUON_CRITICAL_ENTER();
    // Only the low byte is replaced; the upper 24 bits keep their value.
    write_reg(QuonHalNvmRegisterBootMode, (read_reg(QuonHalNvmRegisterBootMode) & ~0xFFU) | mode);
    QUON_CRITICAL_EXIT();
}

uint32_t quon_hal_nvm_get_register(QuonHalNvmRegister reg) {
    quon_check(reg >= QuonHalNvmRegisterMagic && reg <= QuonHalNvmRegisterSwitchPos);
    return read_reg(reg);
}

} // extern "C"
