// The USB network's calls for other threads: the DHCP pool check, the sequential API's
// per-thread semaphore, the base MAC address.

#include "usb_network_i.h"

#include <lwip_port/lwip_port.h>

#include <quon_hal_version.h>

#include <cstring>

namespace {

// Read once at start: the hardware layer's answer lives in a buffer it rewrites on every call.
uint8_t g_base_mac[6];

} // namespace

void usb_network_settings_read_mac_address(void) {
    memcpy(g_base_mac, quon_hal_version_get_ble_mac(), sizeof(g_base_mac));
}

extern "C" {

const uint8_t* usb_network_settings_get_mac_address(void) {
    return g_base_mac;
}

bool usb_network_is_dhcp_addr(UsbNetwork* usb_network, const void* addr) {
    for(size_t i = 0; i < usb_network->dhcp_entry_count; i++)
        if(memcmp(usb_network->dhcp_entries[i].addr, addr, 4) == 0) return true;
    return false;
}

void usb_network_thread_init(UsbNetwork*) {
    lwip_port_thread_sem_alloc();
}

void usb_network_thread_cleanup(UsbNetwork*) {
    lwip_port_thread_sem_free();
}

} // extern "C"
