// DHCP pool of the USB link.

#include "usb_network_pool.h"

#include <cstring>

extern "C" void usb_network_pool_compute(const UsbNetworkIp* device, dhcp_entry_t entries[USB_NETWORK_POOL_SIZE]) {
    uint8_t counter = device->d;
    for(int i = 0; i < USB_NETWORK_POOL_SIZE; i++) {
        // One step only: after the skip the counter is not checked again.
        if(counter == device->d || counter == 0) counter++;
        memset(entries[i].mac, 0, sizeof(entries[i].mac));
        entries[i].addr[0] = device->a;
        entries[i].addr[1] = device->b;
        entries[i].addr[2] = device->c;
        entries[i].addr[3] = counter;
        entries[i].lease = USB_NETWORK_LEASE_SECONDS;
        counter++; // uint8_t: wraps from 255 to 0
    }
}
