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
/// Starts the circular DMA and the SAI from the buffer's beginning. The amplifier is not part of
/// this layer: its driver (ns4168) powers it before the start and off after the stop.
void quon_hal_sai_start(void);
/// Stops SAI and DMA; no half events follow once it has returned.
void quon_hal_sai_stop(void);

#ifdef __cplusplus
}
#endif
