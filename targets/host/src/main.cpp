// Entry point of the firmware on the virtual board.
//
// Mirrors the device's power-on sequence: core initialisation before the scheduler, early
// hardware init, the boot-mode decision (normal start or the update path), then the scheduler
// with one "Init" thread that attaches the log, starts every service and becomes the reaper.

#include "host_signals.h"

#include <board.h>
#include <core/check.h>
#include <core/kernel.h>
#include <core/thread.h>
#include <firmware_applications/korvane.h>
#include <host_terminal.h>
#include <quon/quon.h>
#include <quon_hal.h>
#include <storage_card.h>
#include <update_boot.h>

#include <cstdio>

namespace {

int32_t init_task(void* context) {
    (void)context;
    quon_hal_init();
    // Log lines written before this point are filtered and formatted but reach no output.
    quon_hal_serial_control_set_logging_config(QuonHalSerialIdUsart6, 230400);
    // The firmware's start loop stands on no hardware: the board hands it the boot mode to log.
    korvane_init(quon_hal_nvm_get_boot_mode());
    quon_background();
}

} // namespace

int main(int argc, char** argv) {
    // Host only: options, the board's state folder and chip models, and a clean exit on
    // SIGINT/SIGTERM. Signals are blocked before any thread exists so that every thread
    // inherits the mask and only the signal thread sees them.
    board_configure(argc, argv);
    host_signals_block();
    board_power_on();
    host_signals_start_handler();
    if(board_card_layout_requested() && !storage_card_has_layout(board_sd_image_path())) {
        // Host only: a blank card gets the device's layout, as the factory would give it.
        if(!storage_card_provision_layout(board_sd_image_path(), 0)) {
            fprintf(stderr, "kivo-sim: could not give the SD card its layout\n");
        } else if(const char* assets = storage_card_default_assets_dir()) {
            // ... and the pictures, animations and sounds the applications read from it.
            if(!storage_card_install_assets(board_sd_image_path(), assets)) {
                fprintf(stderr, "kivo-sim: could not put the assets from %s on the SD card\n", assets);
            }
        }
    }

    quon_init();
    quon_hal_init_early();
    if(board_shell_requested()) {
        // Host only: a shell session on this terminal once the command registry exists.
        host_terminal_shell_start();
    }

    QuonThread* init = quon_thread_alloc_ex("Init", 4096, init_task, nullptr);
    quon_thread_set_priority(init, QuonThreadPriorityInit);

    if(quon_hal_nvm_get_boot_mode() == QuonHalNvmBootModeUpdate) {
        // The scheduler is not running: this spins.
        quon_delay_ms(200);
        quon_hal_nvm_set_boot_mode(QuonHalNvmBootModeNormal);
        platform_boot_to_update();
        quon_hal_power_reset();
    } else {
        quon_thread_start(init);
        quon_run();
    }
    quon_crash("Kernel is Dead");
}
