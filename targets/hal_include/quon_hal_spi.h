#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuonHalSpiBusHandle QuonHalSpiBusHandle;

/// The back display (OLED controller) on the SPI bus; its chip select follows acquire/release.
extern QuonHalSpiBusHandle quon_hal_spi_bus_handle_display;

void quon_hal_spi_acquire(QuonHalSpiBusHandle* handle);
void quon_hal_spi_release(QuonHalSpiBusHandle* handle);
/// Sends `size` bytes; the OLED's data/command line decides how the controller takes them.
/// `timeout` in milliseconds bounds the transfer time at the bus clock. True on success.
bool quon_hal_spi_bus_tx(QuonHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
