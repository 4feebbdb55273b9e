#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QuonHalUsbIsr)(void* context);
/// Routes the USB controller interrupt to the device stack (null detaches it).
void quon_hal_usb_set_irq(QuonHalUsbIsr isr, void* context);

#ifdef __cplusplus
}
#endif
