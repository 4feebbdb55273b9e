#pragma once

// Host-only part of the hardware layer: connecting it to the virtual board. Firmware code
// never includes this.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Hooks the layer to the board that board::current() names: pin interrupts, audio DMA
/// events and the serial port handles. Called once by board_power_on (or a test) before
/// quon_hal_init_early.
void quon_hal_host_attach(void);
/// Stops what quon_hal_init started (serial control, link and scan workers) so a test can
/// power the board down.
void quon_hal_host_detach(void);

/// Front display link: DMA transfers started from the scan timer's compare interrupt, started
/// anywhere else (a transfer that may begin mid-scan), and started while one was still running.
void quon_hal_host_led_link_starts(uint32_t* at_compare, uint32_t* elsewhere, uint32_t* while_busy);

/// The board's SRAM (QUON_HAL_HOST_SRAM_SIZE bytes), where the boot-time update places the
/// updater stage before the SRAM jump; the device's address 0x20000000.
#define QUON_HAL_HOST_SRAM_SIZE (2560U * 1024U)
uint8_t* quon_hal_host_sram(void);

#ifdef __cplusplus
}
#endif
