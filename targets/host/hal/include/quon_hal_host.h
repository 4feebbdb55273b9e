#pragma once

// Host-only part of the hardware layer: connecting it to the virtual board. Firmware code
// never includes this.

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

#ifdef __cplusplus
}
#endif
