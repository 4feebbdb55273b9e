#pragma once

// Hardware layer of the board: every operation the services call on the hardware. On the
// host these operations work on the virtual board's chip models.

#include <quon_hal_bus.h>
#include <quon_hal_cortex.h>
#include <quon_hal_flash.h>
#include <quon_hal_gpio.h>
#include <quon_hal_i2c.h>
#include <quon_hal_interrupt.h>
#include <quon_hal_led_link.h>
#include <quon_hal_light_sensor.h>
#include <quon_hal_memory.h>
#include <quon_hal_nvm.h>
#include <quon_hal_power.h>
#include <quon_hal_rtc.h>
#include <quon_hal_sai.h>
#include <quon_hal_sd.h>
#include <quon_hal_serial.h>
#include <quon_hal_spi.h>
#include <quon_hal_ucpd.h>
#include <quon_hal_usb.h>
#include <quon_hal_version.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Before the scheduler: cycle counter, clocks, buses, DMA, pins, SPI and I2C buses and the
/// non-volatile block (reset when invalid; the debug flag chooses the log level).
void quon_hal_init_early(void);
/// In the first thread: logs the non-volatile block ("Init OK"), starts the SD card
/// interface, the serial control service and the interrupt dispatching.
void quon_hal_init(void);
/// Undoes the early part before a jump to another image.
void quon_hal_deinit_early(void);

#ifdef __cplusplus
}
#endif
