#pragma once

// Co-processor firmware updater: resets the co-processor into its boot loader, walks the boot
// loader's menus on Usart2, raises the line speed and sends an ".rps" image with Kermit. Runs
// on the calling thread, which it blocks until the boot loader has answered or gone quiet.

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SlUpdater SlUpdater;

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

/// Rows of the speed table (key of the boot loader's speed menu and the rate it selects).
typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

#define SL_UPDATER_BAUDRATE_COUNT 6
extern const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT];

/// Allocate on the thread that runs the updater: its event loop belongs to that thread.
SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);

/// Installs the image at `firmware_path` (the wireless stack image when `is_stack_image`). True
/// when the boot loader reported a successful installation.
bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                    uint32_t install_timeout_seconds, uint8_t baud_throttle);

/// Reads the boot loader's version text into `version`. True when it was read.
bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, QuonString* version);

#ifdef __cplusplus
}
#endif
