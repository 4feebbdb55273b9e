#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QuonHalInterruptIdGpdma1Channel0 = 0, // 16 general-purpose DMA channels
    QuonHalInterruptIdGpdma1Channel15 = 15,
    QuonHalInterruptIdUsart1,
    QuonHalInterruptIdUsart2,
    QuonHalInterruptIdUsart3,
    QuonHalInterruptIdUart4,
    QuonHalInterruptIdUart5,
    QuonHalInterruptIdUsart6,
    QuonHalInterruptIdSai1,
    QuonHalInterruptIdSpi1,
    QuonHalInterruptIdSpi2,
    QuonHalInterruptIdI2c1,
    QuonHalInterruptIdExti0, // one line per pin number, 16 lines
    QuonHalInterruptIdExti15 = QuonHalInterruptIdExti0 + 15,
    QuonHalInterruptIdTim1, // row-scan timer
    QuonHalInterruptIdUsb,
    QuonHalInterruptIdUcpd1,
    QuonHalInterruptIdSdmmc1,
    QuonHalInterruptIdMax,
} QuonHalInterruptId;

typedef enum {
    QuonHalInterruptPriorityLowest = -3,
    QuonHalInterruptPriorityLower = -2,
    QuonHalInterruptPriorityLow = -1,
    QuonHalInterruptPriorityNormal = 0,
    QuonHalInterruptPriorityHigh = 1,
    QuonHalInterruptPriorityHigher = 2,
    QuonHalInterruptPriorityHighest = 3,
    /// Above every other handler (and above the scheduler's own masking).
    QuonHalInterruptPriorityTop = 6,
} QuonHalInterruptPriority;

typedef void (*QuonHalInterruptIsr)(void* context);

void quon_hal_interrupt_init(void);
/// Installs (or with a null `isr` removes) the handler of an interrupt, at `priority`.
void quon_hal_interrupt_set_isr_ex(QuonHalInterruptId id, QuonHalInterruptPriority priority, QuonHalInterruptIsr isr,
                                   void* context);
/// Same at Normal priority.
void quon_hal_interrupt_set_isr(QuonHalInterruptId id, QuonHalInterruptIsr isr, void* context);
/// Marks an interrupt pending: its handler runs once soon on the dispatcher, in interrupt
/// context; raising it again before it ran does nothing more (as a pending bit would).
/// Returns false when no handler is installed.
bool quon_hal_interrupt_raise(QuonHalInterruptId id);
/// Cycles spent in interrupt handlers so far (wraps at 32 bits).
uint32_t quon_hal_interrupt_get_time_in_isr_total(void);
const char* quon_hal_interrupt_get_name(QuonHalInterruptId id);

#ifdef __cplusplus
}
#endif
