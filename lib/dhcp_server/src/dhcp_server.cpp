// The DHCP server's transport: one UDP control block on lwIP's raw API, a clock for the
// bookkeeping, and the answers held back while the link is not ready for clients.

#include <dhcp_server/dhcp_server.h>

#include <lwip/ip_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/timeouts.h>
#include <lwip/udp.h>

#include <core/log.h>

#include <cstring>

#define TAG "DhcpSrv"

namespace {

constexpr uint16_t kClientPort = 68;
// The stack's millisecond clock wraps after 49 days; looking at it this often extends it
// without a gap, and frees run-out entries even while no client talks.
constexpr u32_t kSweepMs = 60000;

// One answer kept while holding. `packet` carries the reference taken in keep and dropped in
// drop_held, and `client` is the chaddr used to replace older answers.
struct HeldReply {
    pbuf* packet = nullptr;
    ip_addr_t to{};
    uint8_t client[6] = {};
};

struct Server {
    udp_pcb* pcb = nullptr;
    netif* interface = nullptr;
    dhcp_config_t* config = nullptr;
    bool holding = false;
    HeldReply held[DHCP_SERVER_HELD_MAX];
    int held_count = 0;
};

Server g_server;

// `g_clock` extends the 32-bit sys_now into a 64-bit clock, and `g_clock_last` is the reading it
// last accounted for.
u32_t g_clock_last = 0;
uint64_t g_clock = 0;

uint64_t clock_now() {
    const u32_t now = sys_now();
    // Unsigned subtraction counts across a wrap: a last reading of 0xFFFFFF00 and a new one of
    // 0x100 add 0x200 = 512 ms. This works only while readings are taken less than one wrap apart.
    g_clock += u32_t(now - g_clock_last);
    g_clock_last = now;
    return g_clock;
}

void send(pbuf* out, const ip_addr_t* to) {
    const err_t error = udp_sendto_if(g_server.pcb, out, to, kClientPort, g_server.interface);
    if(error != ERR_OK) QUON_LOG_W(TAG, "send failed: %d", int(error));
}

void drop_held(int index) {
    pbuf_free(g_server.held[index].packet);
    // Shifts the later entries down, so index 0 stays the oldest and the order in which answers
    // were made is kept for sending.
    for(int i = index; i + 1 < g_server.held_count; i++) g_server.held[i] = g_server.held[i + 1];
    g_server.held[--g_server.held_count] = HeldReply{};
}

void keep(pbuf* out, const ip_addr_t* to, const uint8_t* client) {
    // A newer answer to the same client replaces the older one; when full the oldest goes.
    for(int i = 0; i < g_server.held_count; i++) {
        if(memcmp(g_server.held[i].client, client, 6) == 0) {
            drop_held(i);
            break;
        }
    }
    // This is checked after the replace step, so a client replacing its own answer never pushes
    // out another client's.
    if(g_server.held_count == DHCP_SERVER_HELD_MAX) drop_held(0);
    HeldReply& slot = g_server.held[g_server.held_count++];
    // Takes its own reference, because receive frees its reference after keep; the held packet
    // lives until drop_held.
    pbuf_ref(out);
    slot.packet = out;
    ip_addr_copy(slot.to, *to);
    memcpy(slot.client, client, 6);
}

void receive(void*, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t) {
    static uint8_t request[1500];
    static uint8_t reply[DHCP_SERVER_REPLY_MAX];
    if(p->tot_len > sizeof(request)) {
        QUON_LOG_W(TAG, "oversized message (%u bytes) dropped", unsigned(p->tot_len));
        pbuf_free(p);
        return;
    }
    const size_t length = pbuf_copy_partial(p, request, p->tot_len, 0);
    pbuf_free(p);

    uint8_t server_ip[4];
    uint8_t netmask[4];
    memcpy(server_ip, netif_ip4_addr(g_server.interface), 4);
    memcpy(netmask, netif_ip4_netmask(g_server.interface), 4);
    size_t reply_length = 0;
    uint8_t reply_to[4];
    const DhcpServerResult result = dhcp_server_handle(g_server.config, server_ip, netmask, clock_now(), request,
                                                       length, reply, &reply_length, reply_to);
    if(result == DhcpServerResultInvalid) {
        QUON_LOG_W(TAG, "malformed message (%u bytes) dropped", unsigned(length));
        return;
    }
    if(result != DhcpServerResultReply) return;
    pbuf* out = pbuf_alloc(PBUF_TRANSPORT, u16_t(reply_length), PBUF_RAM);
    if(out == nullptr) {
        QUON_LOG_W(TAG, "no buffer for the reply");
        return;
    }
    pbuf_take(out, reply, u16_t(reply_length));
    ip_addr_t to;
    IP_ADDR4(&to, reply_to[0], reply_to[1], reply_to[2], reply_to[3]);
    if(g_server.holding) {
        // Offset 28 is the client hardware address, the key that allows only one kept answer per
        // client.
        keep(out, &to, request + 28);
    } else {
        send(out, &to);
    }
    // Releases receive's reference in both branches; a kept packet survives on the reference keep
    // took.
    pbuf_free(out);
}

void sweep(void*) {
    if(g_server.config != nullptr) dhcp_server_expire(g_server.config, clock_now());
    // Reschedules itself, so it runs every minute until dhcp_server_stop removes the timeout.
    sys_timeout(kSweepMs, sweep, nullptr);
}

} // namespace

extern "C" bool dhcp_server_start(struct netif* interface, dhcp_config_t* config) {
    dhcp_server_stop();
    udp_pcb* pcb = udp_new();
    if(pcb == nullptr) return false;
    ip_set_option(pcb, SOF_BROADCAST);
    if(udp_bind(pcb, IP4_ADDR_ANY, config->port) != ERR_OK) {
        udp_remove(pcb);
        return false;
    }
    udp_bind_netif(pcb, interface);
    g_server.pcb = pcb;
    g_server.interface = interface;
    g_server.config = config;
    udp_recv(pcb, receive, nullptr);
    // Reads the clock once so that it is current when serving begins.
    clock_now();
    sys_timeout(kSweepMs, sweep, nullptr);
    return true;
}

extern "C" void dhcp_server_stop(void) {
    // The timer is removed and the held packets freed before the state is reset, since resetting
    // would drop the pointers without freeing them.
    sys_untimeout(sweep, nullptr);
    while(g_server.held_count > 0) drop_held(0);
    if(g_server.pcb != nullptr) udp_remove(g_server.pcb);
    // The hold setting survives a stop or restart, so a hold set before start stays in force.
    const bool holding = g_server.holding;
    g_server = Server{};
    g_server.holding = holding;
}

extern "C" void dhcp_server_hold_replies(bool hold) {
    g_server.holding = hold;
    if(hold) return;
    while(g_server.held_count > 0) {
        // With no control block, the kept answers are discarded instead of sent. Otherwise they go
        // out oldest first.
        if(g_server.pcb != nullptr) send(g_server.held[0].packet, &g_server.held[0].to);
        drop_held(0);
    }
}
