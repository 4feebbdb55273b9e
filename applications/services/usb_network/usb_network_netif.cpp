// The USB network interface "EX" on the stack, its DHCP server, mDNS name and iperf server.

#include "usb_network_i.h"

#include <dhcp_server/dhcp_server.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <lwip/apps/lwiperf.h>
#include <lwip/apps/mdns.h>
#include <lwip/etharp.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <netif/ethernet.h>

#include <cstring>

#define TAG "UsbNet"

namespace {

constexpr u16_t kLinkMtu = 1514;

err_t netif_init_callback(struct netif* netif) {
    netif->mtu = kLinkMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_LINK_UP;
    netif->name[0] = 'E';
    netif->name[1] = 'X';
    netif->output = etharp_output;
    netif->linkoutput = usb_network_link_output;
    return ERR_OK;
}

void mdns_txt(struct mdns_service* service, void*) {
    if(mdns_resp_add_service_txtitem(service, "path=/", 6) != ERR_OK) QUON_LOG_E(TAG, "mdns add service txt failed");
}

struct netif* g_usb_netif = nullptr; // set once the responder serves it

// The responder has claimed the host name on the link (probed, then announced), or found it
// taken: either way clients may now have their addresses. Holding them back until then means
// a computer that looks the name up as soon as it has an address is answered, as the
// responder stays silent while it probes. The responder has one result callback for all
// interfaces; this one looks after the USB interface only.
void mdns_name_result(struct netif* netif, u8_t result) {
    if(netif != g_usb_netif) return;
    if(result != MDNS_PROBING_SUCCESSFUL)
        QUON_LOG_W(TAG, "host name %s.local is taken on the USB link", usb_network_settings_global()->hostname);
    dhcp_server_hold_replies(false);
}

ip4_addr_t to_ip4(const UsbNetworkIp& ip) {
    ip4_addr_t out;
    IP4_ADDR(&out, ip.a, ip.b, ip.c, ip.d);
    return out;
}

} // namespace

void usb_network_netif_setup(void* context) {
    auto* usb_network = static_cast<UsbNetwork*>(context);
    struct netif* netif = &usb_network->netif_data;
    const UsbNetworkSettings* settings = usb_network_settings_global();

    netif->hwaddr_len = 6;
    memcpy(netif->hwaddr, usb_network_settings_get_mac_address(), 6);
    netif->hwaddr[5] ^= 0x01; // the device's end differs from the computer's

    const ip4_addr_t ip = to_ip4(settings->address.ip);
    const ip4_addr_t netmask = to_ip4(settings->address.netmask);
    const ip4_addr_t gateway = to_ip4(settings->address.gateway);
    usb_network->netif = netif_add(netif, &ip, &netmask, &gateway, usb_network, netif_init_callback, tcpip_input);
    quon_check(usb_network->netif != nullptr);
    netif_set_hostname(netif, settings->hostname);
    netif_set_up(netif);
    netif_set_link_up(netif);
    while(!netif_is_up(netif)) quon_delay_ms(1);

    // The pool was computed before the record was published.
    dhcp_config_t* config = &usb_network->dhcp_config;
    memset(config, 0, sizeof(*config));
    config->port = 67;
    config->domain = "usb";
    config->num_entry = int(usb_network->dhcp_entry_count);
    config->entries = usb_network->dhcp_entries;
    dhcp_server_hold_replies(true); // until the host name is claimed (see mdns_name_result)
    while(!dhcp_server_start(netif, config)) {
        QUON_LOG_W(TAG, "DHCP server did not start, retrying");
        quon_delay_ms(100);
    }

    mdns_resp_init();
    mdns_resp_register_name_result_cb(mdns_name_result);
    if(mdns_resp_add_netif(netif, settings->hostname, 3600) == ERR_OK) {
        g_usb_netif = netif;
    } else {
        // No responder on this link: nothing to wait for.
        QUON_LOG_E(TAG, "mdns add netif failed");
        dhcp_server_hold_replies(false);
    }
    mdns_resp_add_service(netif, "httpd", "_http", DNSSD_PROTO_TCP, 80, 3600, mdns_txt, nullptr);
    mdns_resp_announce(netif);

    lwiperf_start_tcp_server_default(nullptr, nullptr);
}

void usb_network_link_mounted(void* context) {
    auto* usb_network = static_cast<UsbNetwork*>(context);
    if(g_usb_netif != usb_network->netif) return;
    // A newly plugged link may hold another claimant of the name: probe again, and answer
    // DHCP once the name is claimed.
    dhcp_server_hold_replies(true);
    mdns_resp_restart(usb_network->netif);
}
