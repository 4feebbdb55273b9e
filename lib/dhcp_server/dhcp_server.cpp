// The DHCP server's transport: one UDP control block on lwIP's raw API.

#include "dhcp_server.h"

#include <lwip/ip_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/udp.h>

#include <core/log.h>

#include <cstring>

namespace {

constexpr const char* kTag = "DhcpSrv";
constexpr uint16_t kClientPort = 68;

struct Server {
    udp_pcb* pcb = nullptr;
    netif* interface = nullptr;
    dhcp_config_t* config = nullptr;
};

Server g_server;

void receive(void*, udp_pcb* pcb, pbuf* p, const ip_addr_t*, u16_t) {
    // Static so the 1500-byte request and the reply do not sit on the callback's stack; each
    // message overwrites them.
    static uint8_t request[1500];
    static uint8_t reply[DHCP_SERVER_REPLY_MAX];
    // Messages longer than the copy buffer are dropped whole rather than truncated, and the pbuf
    // is still freed because this callback owns it.
    if(p->tot_len > sizeof(request)) {
        quon_log_print_format(QuonLogLevelWarn, kTag, "oversized message (%u bytes) dropped", unsigned(p->tot_len));
        pbuf_free(p);
        return;
    }
    const size_t length = pbuf_copy_partial(p, request, p->tot_len, 0);
    // The request has been copied out, so the pbuf is freed before handling and no return below
    // owns it any more.
    pbuf_free(p);

    uint8_t server_ip[4];
    uint8_t netmask[4];
    // The interface's address and mask are read for each message, so replies follow any change
    // made while the server runs.
    memcpy(server_ip, netif_ip4_addr(g_server.interface), 4);
    memcpy(netmask, netif_ip4_netmask(g_server.interface), 4);
    size_t reply_length = 0;
    const DhcpServerResult result =
        dhcp_server_handle(g_server.config, server_ip, netmask, request, length, reply, &reply_length);
    if(result == DhcpServerResultInvalid) {
        quon_log_print_format(QuonLogLevelWarn, kTag, "malformed message (%u bytes) dropped", unsigned(length));
        return;
    }
    // NoReply (pool exhausted, another server chosen, release or decline) sends nothing.
    if(result != DhcpServerResultReply) return;
    pbuf* out = pbuf_alloc(PBUF_TRANSPORT, u16_t(reply_length), PBUF_RAM);
    if(out == nullptr) {
        quon_log_print_format(QuonLogLevelWarn, kTag, "no buffer for the reply");
        return;
    }
    pbuf_take(out, reply, u16_t(reply_length));
    // The client has no address yet: the answer goes to the link's broadcast address.
    const err_t error = udp_sendto_if(pcb, out, IP4_ADDR_BROADCAST, kClientPort, g_server.interface);
    if(error != ERR_OK) quon_log_print_format(QuonLogLevelWarn, kTag, "send failed: %d", int(error));
    // The pbuf stays ours after udp_sendto_if and is freed whether or not the send worked.
    pbuf_free(out);
}

} // namespace

extern "C" bool dhcp_server_start(struct netif* interface, dhcp_config_t* config) {
    // Starting again first tears down any earlier control block, so only one is registered at a
    // time.
    dhcp_server_stop();
    udp_pcb* pcb = udp_new();
    if(pcb == nullptr) return false;
    ip_set_option(pcb, SOF_BROADCAST);
    if(udp_bind(pcb, IP4_ADDR_ANY, config->port) != ERR_OK) {
        udp_remove(pcb);
        return false;
    }
    // Restricts the block to `interface`, so only that link's requests reach `receive`.
    udp_bind_netif(pcb, interface);
    g_server.pcb = pcb;
    g_server.interface = interface;
    g_server.config = config;
    udp_recv(pcb, receive, nullptr);
    return true;
}

extern "C" void dhcp_server_stop(void) {
    if(g_server.pcb != nullptr) udp_remove(g_server.pcb);
    g_server = Server{};
}
