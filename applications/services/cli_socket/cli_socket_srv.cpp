// The listening side of the TCP shell server.

#include "cli_socket_i.h"

#include <cli/cli_shell.h>
#include <usb_network.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <lwip/ip_addr.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>

#include <cstdio>

#define TAG "CliSocketServer"

namespace {

constexpr u16_t kShellPort = 23;
constexpr u8_t kBacklog = 255;

// "http://" + host name + ".local/": the device's own page on the USB network, which `help`
// points to. The host name is read once at start, as the USB network reads it.
char g_docs_address[96];

err_t accept_connection(void*, struct tcp_pcb* pcb, err_t error) {
    if(error != ERR_OK || pcb == nullptr) {
        QUON_LOG_E(TAG, "Error accepting connection: %d", int(error));
        return ERR_VAL;
    }
    QUON_LOG_I(TAG, "Accepted %s:%d", ipaddr_ntoa(&pcb->remote_ip), int(pcb->remote_port));
    cli_socket_client_start(pcb);
    return ERR_OK;
}

} // namespace

extern "C" void cli_socket_on_system_start(void) {
    // The stack runs once the USB network service has published its record; kept open for ever.
    quon_record_open(RECORD_USB_NETWORK);
    snprintf(g_docs_address, sizeof(g_docs_address), "http://%s.local/", usb_network_settings_get_hostname());
    cli_shell_set_docs_address(g_docs_address);
    QUON_LOG_I(TAG, "Started");
    LOCK_TCPIP_CORE();
    struct tcp_pcb* pcb = tcp_new();
    quon_check(pcb != nullptr);
    quon_check(tcp_bind(pcb, IP_ANY_TYPE, kShellPort) == ERR_OK);
    pcb = tcp_listen_with_backlog(pcb, kBacklog);
    quon_check(pcb != nullptr);
    tcp_accept(pcb, accept_connection);
    UNLOCK_TCPIP_CORE();
}
