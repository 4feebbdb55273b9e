// DHCP pool of the USB link.

#include "usb_network_config_i.h"

#include <cstring>

namespace {

uint32_t to_u32(const UsbNetworkIp& ip) {
    return uint32_t(ip.a) << 24 | uint32_t(ip.b) << 16 | uint32_t(ip.c) << 8 | ip.d;
}

} // namespace

extern "C" size_t usb_network_pool_compute(const UsbNetworkIp* device, const UsbNetworkIp* netmask,
                                           dhcp_entry_t entries[USB_NETWORK_POOL_SIZE]) {
    memset(entries, 0, sizeof(dhcp_entry_t) * USB_NETWORK_POOL_SIZE);
    const uint32_t own = to_u32(*device);
    const uint32_t mask = to_u32(*netmask);
    size_t count = 0;
    uint8_t counter = device->d;
    // At most one lap of the last octet; the device's own address ends it.
    for(int step = 1; step < 256 && count < USB_NETWORK_POOL_SIZE; step++) {
        counter++; // uint8_t: wraps from 255 to 0
        const uint32_t candidate = (own & 0xFFFFFF00u) | counter;
        const uint32_t host = candidate & ~mask;
        // The subnet's network and broadcast addresses reach no single client; an address
        // outside the subnet is not on this link.
        if(counter == 0 || (candidate & mask) != (own & mask) || host == 0 || host == ~mask) continue;
        dhcp_entry_t& entry = entries[count++];
        entry.addr[0] = device->a;
        entry.addr[1] = device->b;
        entry.addr[2] = device->c;
        entry.addr[3] = counter;
        entry.lease = USB_NETWORK_LEASE_SECONDS;
    }
    return count;
}
