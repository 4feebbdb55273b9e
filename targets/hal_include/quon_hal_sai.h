#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QuonHalSaiEventHalfTransfer = 0,
    QuonHalSaiEventTransferComplete = 1,
} QuonHalSaiEvent;

typedef void (*QuonHalSaiCallback)(QuonHalSaiEvent event, void* context);

/// The circular buffer of 16-bit mono samples played at 44.1 kHz (`depth` samples, even).
void quon_hal_sai_set_buffer(const int16_t* buffer, size_t depth);
/// Called from the DMA interrupt when a half has been consumed.
void quon_hal_sai_set_callback(QuonHalSaiCallback callback, void* context);
/// Powers the amplifier (65 Hz high-pass), then starts the circular DMA and the SAI.
void quon_hal_sai_start(void);
/// Stops SAI and DMA and powers the amplifier off.
void quon_hal_sai_stop(void);

#ifdef __cplusplus
}
#endif
