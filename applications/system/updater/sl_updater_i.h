#pragma once

// Updater internals: the object and the boot-loader dialogue's states.

#include "kermit.h"
#include "sl_updater.h"

#include <core/event_loop.h>
#include <core/stream_buffer.h>
#include <intercom.h>
#include <quon_hal_serial.h>
#include <storage.h>

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

#define SL_UPDATER_RX_BUFFER_SIZE 512
#define SL_UPDATER_IDLE_TIMEOUT_MS 3000
#define SL_UPDATER_BOOT_BAUD 115200
#define SL_UPDATER_AUTO_BAUD_TIMEOUT 13000
#define SL_UPDATER_KERMIT_TIMEOUT_S 2
// Kermit reads at most half its longest packet (9024 bytes, as two characters can express)
#define SL_UPDATER_PREFETCH_SIZE 4512

struct SlUpdater {
    QuonEventLoop* event_loop;
    QuonStreamBuffer* rx_buffer;
    QuonString* rx_string;
    QuonString* bootloader_version;
    QuonHalSerialHandle* serial_handle;
    QuonEventLoopTimer* idle_timer;
    Intercom* intercom;
    uint32_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_context;
    // not in the dialogue proper: whether the install time-out has been switched on yet, the
    // size of the image and the bytes handed to Kermit for the progress figure, and the piece of
    // the image read ahead
    bool install_timeout_set;
    uint64_t firmware_size;
    uint64_t consumed;
    bool prefetch_wanted;
    bool prefetch_valid;
    size_t prefetch_request;
    size_t prefetch_size;
    uint8_t prefetch[SL_UPDATER_PREFETCH_SIZE];
};
