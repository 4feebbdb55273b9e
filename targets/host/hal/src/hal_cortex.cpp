// Cycle counter, microsecond delays, system reset and jumps to other images.

#include <quon_hal_cortex.h>

#include "hal_internal.h"

#include <core/log.h>
#include <core/port/quon_port.h>

#include <board_reset.h>
#include <quon_hal_host.h>

namespace {
// Integer division of the core clock by one million; a clock that is not a whole number of
// megahertz loses its remainder here, and every microsecond-to-cycle conversion below inherits
// that.
constexpr uint32_t kCyclesPerUs = QUON_PORT_CORE_CLOCK_HZ / 1000000U;
// The board's SRAM image: quon_hal_host_sram hands it out for the updater stage, and the SRAM jump
// passes it with its size to the board.
uint8_t g_sram[QUON_HAL_HOST_SRAM_SIZE];
} // namespace

extern "C" {

uint8_t* quon_hal_host_sram(void) {
    return g_sram;
}

uint32_t quon_hal_cortex_instructions_per_microsecond(void) {
    return kCyclesPerUs;
}

void quon_hal_cortex_delay_us(uint32_t us) {
    quon_check(static_cast<uint64_t>(us) * kCyclesPerUs <= UINT32_MAX);
    quon_port_delay_us(us);
}

uint32_t quon_hal_cortex_get_cycles(void) {
    return quon_port_get_cycles();
}

QuonHalCortexTimer quon_hal_cortex_timer_get(uint32_t timeout_us) {
    // The span is stored in cycles as a uint32_t, so the microsecond count times the cycle rate
    // must fit in 32 bits, or the check stops the program.
    quon_check(static_cast<uint64_t>(timeout_us) * kCyclesPerUs <= UINT32_MAX);
    return QuonHalCortexTimer{quon_port_get_cycles(), timeout_us * kCyclesPerUs};
}

bool quon_hal_cortex_timer_is_expired(QuonHalCortexTimer timer) {
    // Unsigned subtraction keeps the elapsed count right across a counter wrap: start 0xFFFFFF00
    // and now 0x100 give 0x200 cycles.
    return quon_port_get_cycles() - timer.start >= timer.value;
}

void quon_hal_cortex_timer_wait(QuonHalCortexTimer timer) {
    while(!quon_hal_cortex_timer_is_expired(timer)) {}
}

void quon_hal_cortex_system_reset(void) {
    board::system_reset();
}

void quon_hal_cortex_jump(QuonHalCortexJump type) {
    // No case breaks, so a board call that returned would fall into the next case and end at
    // quon_crash.
    switch(type) {
    case QuonHalCortexJumpDFU: board::end_program("jump to the built-in DFU boot loader: the simulator stops here", 0);
    case QuonHalCortexJumpFlash: board::end_program("jump to the flash image: the simulator stops here", 0);
    case QuonHalCortexJumpSRAM: board::sram_jump(g_sram, sizeof(g_sram));
    default: quon_crash("Unknown jump");
    }
}

} // extern "C"
