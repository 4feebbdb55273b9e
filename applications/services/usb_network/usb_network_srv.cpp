// Service usb_srv: settings, the TCP/IP stack, the USB network interface and the USB device.

#include "usb_network_i.h"

#include <usb_device/usb_port.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <quon_hal_usb.h>

#include <lwip/sys.h>
#include <lwip/tcpip.h>

#include <cstring>

#define TAG "UsbNet"
// the USB device side's debug text
#define TAG_USB "tUSB"

namespace {

void stack_started(void* context) {
    quon_semaphore_release(static_cast<QuonSemaphore*>(context));
}

void usb_log(const char* text, void*) {
    QUON_LOG_D(TAG_USB, "%s", text);
}

// Tells the stack when the computer has configured the device (on the USB thread).
void follow_link(UsbNetwork* usb_network) {
    const bool mounted = usb_device_mounted(usb_network->usb_device);
    if(mounted == usb_network->link_mounted) return;
    usb_network->link_mounted = mounted;
    if(mounted) quon_check(tcpip_callback(usb_network_link_mounted, usb_network) == ERR_OK);
}

// Frames can follow the configuration within one batch of bus work: the stack hears of the
// new link before their first frame.
void frame_from_computer(const uint8_t* frame, size_t length, void* context) {
    auto* usb_network = static_cast<UsbNetwork*>(context);
    follow_link(usb_network);
    usb_network_frame_received(frame, length, usb_network);
}

} // namespace

extern "C" int32_t usb_srv(void*) {
    usb_network_settings_read_mac_address();
    UsbNetworkSettings* settings = usb_network_settings_global();
    usb_network_settings_load(settings);
    const UsbNetworkAddress& address = settings->address;
    QUON_LOG_D(TAG, "Hostname: %s", settings->hostname);
    QUON_LOG_D(TAG, "IP: %d.%d.%d.%d", address.ip.a, address.ip.b, address.ip.c, address.ip.d);
    QUON_LOG_D(TAG, "Netmask: %d.%d.%d.%d", address.netmask.a, address.netmask.b, address.netmask.c, address.netmask.d);

    // Kept for ever: the stack's thread may still be inside the release when this thread wakes.
    QuonSemaphore* started = quon_semaphore_alloc(1, 0);
    tcpip_init(stack_started, started);
    quon_check(quon_semaphore_acquire(started, QuonWaitForever) == QuonStatusOk);

    auto* usb_network = new UsbNetwork{};
    // The pool is known before the interface exists, so the record can answer at once.
    usb_network->dhcp_entry_count = usb_network_pool_compute(&address.ip, &address.netmask, usb_network->dhcp_entries);
    quon_check(usb_network->dhcp_entry_count > 0);
    const UsbDeviceBus bus = usb_port_bus();
    usb_network->usb_device = usb_device_alloc(settings->hostname, usb_network_settings_get_mac_address(), &bus);
    usb_device_set_log_callback(usb_network->usb_device, usb_log, nullptr);
    usb_device_set_frame_callback(usb_network->usb_device, frame_from_computer, usb_network);
    quon_check(tcpip_callback(usb_network_netif_setup, usb_network) == ERR_OK);
    quon_record_create(RECORD_USB_NETWORK, usb_network);

    UsbPortNetworkHint hint;
    memcpy(hint.device_ip, &address.ip, 4);
    memcpy(hint.netmask, &address.netmask, 4);
    memcpy(hint.host_ip, usb_network->dhcp_entries[0].addr, 4);
    usb_port_init(usb_network->usb_device, &hint);
    quon_hal_usb_set_irq(usb_port_irq_handler, nullptr);
    quon_thread_set_current_priority(QuonThreadPriorityHigh);
    while(true) {
        usb_port_task(usb_network->usb_device);
        follow_link(usb_network);
    }
    return 0;
}
