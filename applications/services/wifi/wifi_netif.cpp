// The Wi-Fi network interface "WL" on the TCP/IP stack: Ethernet frames travel on the
// intercom's Wi-Fi data channel, one frame per message. Every change of the interface runs on
// the stack's thread (under its core lock).

#include "wifi_i.h"

#include <intercom.h>
#include <usb_network.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <lwip/dhcp.h>
#include <lwip/etharp.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/priv/tcpip_priv.h>
#include <lwip/tcpip.h>

#include <cstring>

#define TAG "WifiSrv"

struct WifiNet {
    struct netif netif;
    Intercom* intercom;
    // A frame the stack hands over in several buffers is gathered here (the link sends one
    // contiguous message); link output runs under the stack's core lock, one at a time.
    uint8_t gather[INTERCOM_FRAME_DATA_SIZE];
};

namespace {

// 14-byte Ethernet header + 1005 bytes: one frame fills exactly one link message.
constexpr u16_t kMtu = 1005;
// A link that does not take a frame within this time (the co-processor is gone or being
// re-synchronised) costs that frame, not the stack's thread: the USB network shares it.
constexpr uint32_t kFrameSendTimeoutMs = 100;
// How long a Connect with DHCP waits for an address before it returns without one; the DHCP
// client keeps trying afterwards. Without a bound a network whose DHCP server never answers
// would hold the service (and its caller) for ever.
constexpr uint32_t kDhcpWaitLimitMs = 60000;
constexpr uint32_t kDhcpPollMs = 1000;

// Runs `f` on the stack's thread and waits for it.
template <typename F>
void on_stack(F&& f) {
    struct Call {
        struct tcpip_api_call_data base;
        F* f;
    } call{{}, &f};
    tcpip_api_call(
        [](struct tcpip_api_call_data* data) -> err_t {
            (*reinterpret_cast<Call*>(data)->f)();
            return ERR_OK;
        },
        &call.base);
}

err_t link_output(struct netif* netif, struct pbuf* p) {
    auto* net = static_cast<WifiNet*>(netif->state);
    pbuf_remove_header(p, ETH_PAD_SIZE);
    err_t result = ERR_OK;
    if(p->tot_len > INTERCOM_FRAME_DATA_SIZE) {
        QUON_LOG_W(TAG, "Frame of %u bytes dropped: larger than a link message", unsigned(p->tot_len));
        result = ERR_BUF;
    } else {
        const void* frame = p->payload;
        if(p->len != p->tot_len) {
            pbuf_copy_partial(p, net->gather, p->tot_len, 0);
            frame = net->gather;
        }
        if(intercom_tx(net->intercom, IntercomChannelWifiData, frame, p->tot_len, kFrameSendTimeoutMs) != p->tot_len)
            result = ERR_IF;
    }
    pbuf_add_header(p, ETH_PAD_SIZE);
    return result;
}

err_t netif_init_callback(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = kMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

// Frames from the radio (intercom receive thread).
void frame_received(const void* data, size_t size, void* context) {
    auto* net = static_cast<WifiNet*>(context);
    if(size == 0) return;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, u16_t(size + ETH_PAD_SIZE), PBUF_POOL);
    if(p == nullptr) {
        QUON_LOG_E(TAG, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    pbuf_take_at(p, data, u16_t(size), ETH_PAD_SIZE);
    const err_t error = net->netif.input(p, &net->netif);
    if(error != ERR_OK) {
        QUON_LOG_W(TAG, "netif->input failed with error: %d", int(error));
        pbuf_free(p);
    }
}

} // namespace

WifiNet* wifi_net_init(Intercom* intercom) {
    // The stack runs once the USB network service has started it.
    quon_record_open(RECORD_USB_NETWORK);
    auto* net = new WifiNet{};
    net->intercom = intercom;
    on_stack([net] {
        quon_check(netif_add(&net->netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, net, netif_init_callback,
                             tcpip_input) != nullptr);
        netif_set_hostname(&net->netif, usb_network_settings_get_hostname());
        netif_set_default(&net->netif);
    });
    intercom_set_rx_callback(intercom, IntercomChannelWifiData, frame_received, net);
    return net;
}

void wifi_net_up(WifiNet* net, const WifiIpConfig* ip_config) {
    const bool dhcp = ip_config->mgmt == WifiIpManagementDynamic;
    on_stack([net, ip_config, dhcp] {
        struct netif* netif = &net->netif;
        if(dhcp) {
            netif_set_addr(netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4);
        } else {
            ip4_addr_t address, mask, gateway;
            ip4_addr_set_u32(&address, ip_config->ip4.address);
            ip4_addr_set_u32(&mask, ip_config->ip4.mask);
            ip4_addr_set_u32(&gateway, ip_config->ip4.gateway);
            netif_set_addr(netif, &address, &mask, &gateway);
        }
        netif_set_link_up(netif);
        netif_set_up(netif);
        if(dhcp) quon_check(dhcp_start(netif) == ERR_OK);
    });
    if(!dhcp) return;
    for(uint32_t waited = 0;; waited += kDhcpPollMs) {
        bool supplied = false;
        on_stack([net, &supplied] { supplied = dhcp_supplied_address(&net->netif); });
        if(supplied) return;
        if(waited >= kDhcpWaitLimitMs) {
            QUON_LOG_W(TAG, "No address from DHCP after %lu s, the client keeps trying",
                       static_cast<unsigned long>(kDhcpWaitLimitMs / 1000));
            return;
        }
        QUON_LOG_D(TAG, "Waiting for IP configuration...");
        quon_delay_ms(kDhcpPollMs);
    }
}

void wifi_net_down(WifiNet* net) {
    on_stack([net] {
        dhcp_stop(&net->netif);
        netif_set_down(&net->netif);
        netif_set_link_down(&net->netif);
    });
}

void wifi_net_set_hw_address(WifiNet* net, const WifiHardwareAddress* address) {
    on_stack([net, address] {
        net->netif.hwaddr_len = sizeof(address->bytes);
        memcpy(net->netif.hwaddr, address->bytes, sizeof(address->bytes));
    });
}

void wifi_net_get_ip_config(WifiNet* net, WifiIpv4Settings* ip4) {
    on_stack([net, ip4] {
        ip4->address = ip4_addr_get_u32(netif_ip4_addr(&net->netif));
        ip4->mask = ip4_addr_get_u32(netif_ip4_netmask(&net->netif));
        ip4->gateway = ip4_addr_get_u32(netif_ip4_gw(&net->netif));
    });
}
