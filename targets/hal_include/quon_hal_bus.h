/*
 * Switches peripheral buses on, off or through reset by enum value, and hands out the 16
 * general-purpose DMA channels. A channel taken through the allocator is later returned by number
 * and mapped to its interrupt id.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <quon_hal_interrupt.h>

#ifdef __cplusplus
extern "C" {
#endif

// One value per peripheral whose bus can be gated; QuonHalBusMax counts the values and names no
// bus.
typedef enum {
    QuonHalBusGpioA,
    QuonHalBusGpioB,
    QuonHalBusGpioC,
    QuonHalBusGpioD,
    QuonHalBusGpioE,
    QuonHalBusGpioF,
    QuonHalBusGpioG,
    QuonHalBusGpioH,
    QuonHalBusGpdma1,
    QuonHalBusCrc,
    QuonHalBusUcpd1,
    QuonHalBusSai1,
    QuonHalBusSpi1,
    QuonHalBusSpi2,
    QuonHalBusI2c1,
    QuonHalBusUsart1,
    QuonHalBusUsart2,
    QuonHalBusUsart3,
    QuonHalBusUart4,
    QuonHalBusUart5,
    QuonHalBusUsart6,
    QuonHalBusTim1,
    QuonHalBusTim2,
    QuonHalBusSdmmc1,
    QuonHalBusUsb,
    QuonHalBusMax,
} QuonHalBus;

void quon_hal_bus_enable(QuonHalBus bus);
void quon_hal_bus_disable(QuonHalBus bus);
void quon_hal_bus_reset(QuonHalBus bus);
bool quon_hal_bus_is_enabled(QuonHalBus bus);

/// Takes a free general-purpose DMA channel (0..15). False when all are taken.
bool quon_hal_dma_allocate_gpdma_channel(uint32_t* channel);
void quon_hal_dma_free_gpdma_channel(uint32_t channel);
// Interrupt ids 0 to 15 are the ones the interrupt enum reserves for the 16 general-purpose DMA
// channels.
QuonHalInterruptId quon_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
