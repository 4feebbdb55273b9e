// The USB network interface's frame path: the stack's link output to the USB device, and
// frames from the USB device into the stack.

#include "usb_network_i.h"

#include <core/log.h>

#include <lwip/pbuf.h>

#define TAG "UsbNet"

namespace {
// Largest frame passed to the USB device: 1514 bytes, the link MTU set on the interface, plus
// four.
constexpr size_t kLargestFrame = 1514 + 4;
} // namespace

err_t usb_network_link_output(struct netif* netif, struct pbuf* p) {
    auto* usb_network = static_cast<UsbNetwork*>(netif->state);
    // Gather buffer shared by every call; at 2048 bytes it is larger than kLargestFrame, which the
    // check below enforces before anything is copied.
    static uint8_t frame[2048];
    // Drops the stack's ETH_PAD_SIZE padding so that tot_len and the copy cover only the frame;
    // every return path adds it back, because the stack still owns p.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    UsbDevice* device = usb_network->usb_device;
    // A missing, unmounted or suspended device, an oversized frame, or a device with no room all
    // refuse the frame with ERR_USE.
    if(device == nullptr || p->tot_len > kLargestFrame || !usb_device_mounted(device) || usb_device_suspended(device) ||
       !usb_device_can_transmit(device, p->tot_len)) {
        pbuf_add_header(p, ETH_PAD_SIZE);
        return ERR_USE;
    }
    // The bus takes one contiguous frame: gather the chain.
    const u16_t length = pbuf_copy_partial(p, frame, p->tot_len, 0);
    const bool sent = usb_device_transmit(device, frame, length);
    pbuf_add_header(p, ETH_PAD_SIZE);
    return sent ? ERR_OK : ERR_USE;
}

void usb_network_frame_received(const uint8_t* frame, size_t length, void* context) {
    auto* usb_network = static_cast<UsbNetwork*>(context);
    // Drops empty frames, and frames whose padded length would not fit a pbuf's 16-bit length.
    if(length == 0 || length > 0xFFFF - ETH_PAD_SIZE) return;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, u16_t(length + ETH_PAD_SIZE), PBUF_POOL);
    if(p == nullptr) {
        QUON_LOG_T(TAG, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    // The frame is copied in after the padding, at the offset ETH_PAD_SIZE reserves.
    pbuf_take_at(p, frame, u16_t(length), ETH_PAD_SIZE);
    if(usb_network->netif == nullptr) {
        QUON_LOG_E(TAG, "usb_network->netif is NULL in recv_cb");
        pbuf_free(p);
        return;
    }
    // On ERR_OK the stack takes ownership of p; on any other result it is freed here.
    const err_t error = usb_network->netif->input(p, usb_network->netif);
    if(error != ERR_OK) {
        QUON_LOG_W(TAG, "netif->input failed with error: %d", int(error));
        pbuf_free(p);
    }
}
