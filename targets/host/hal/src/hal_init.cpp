// Start-up of the hardware layer in its two halves (before the scheduler and in the first
// thread) and its connection to the virtual board.

#include <quon_hal.h>
#include <quon_hal_host.h>

#include "hal_internal.h"

#include <core/log.h>

#define TAG "QuonHal"

extern "C" {

void quon_hal_host_attach(void) {
    hal::interrupt_reset_all();
    hal::gpio_attach();
    hal::serial_attach();
    hal::sai_attach();
    hal::ucpd_attach();
}

void quon_hal_host_detach(void) {
    quon_hal_serial_control_deinit();
    hal::led_link_stop();
    quon_hal_sai_stop();
    hal::ucpd_detach();
}

void quon_hal_init_early(void) {
    hal::the_board();
    quon_hal_interrupt_init();
    quon_hal_nvm_init();
}

void quon_hal_init(void) {
    QUON_LOG_I("Nvm", "Init OK");
    if(!quon_hal_sdmmc_init_card()) QUON_LOG_W(TAG, "SD card not answering");
    quon_hal_serial_control_init();
    QUON_LOG_I(TAG, "Init OK");
}

void quon_hal_deinit_early(void) {
    hal::led_link_stop();
    quon_hal_sai_stop();
}

} // extern "C"
