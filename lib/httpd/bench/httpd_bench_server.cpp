// The test server of the peer tests as a program of its own, for load generators. Beside it, on
// the device's port 81, a reference: a responder on lwIP's raw API that answers every request
// head with a fixed reply without parsing anything, which is what the cable and the stack allow.
// Prints both loopback ports and the folder served under /files, then serves until killed.

#include "test_network.h"
#include "test_server.h"

#include <lwip/tcp.h>
#include <lwip/tcpip.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nhello\n";

// Counts request ends ("\r\n\r\n") across segments: the last three bytes of each connection.
err_t reference_recv(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t) {
    auto* tail = static_cast<uint32_t*>(arg);
    if(p == nullptr) {
        tcp_arg(pcb, nullptr);
        delete tail;
        tcp_close(pcb);
        return ERR_OK;
    }
    for(struct pbuf* q = p; q != nullptr; q = q->next) {
        const auto* bytes = static_cast<const uint8_t*>(q->payload);
        for(u16_t i = 0; i < q->len; i++) {
            *tail = (*tail << 8) | bytes[i];
            if(*tail == 0x0D0A0D0A) tcp_write(pcb, kReply, sizeof(kReply) - 1, 0);
        }
    }
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
    tcp_output(pcb);
    return ERR_OK;
}

err_t reference_accept(void*, struct tcp_pcb* pcb, err_t error) {
    if(error != ERR_OK || pcb == nullptr) return ERR_VAL;
    tcp_arg(pcb, new uint32_t(0));
    tcp_recv(pcb, reference_recv);
    tcp_nagle_disable(pcb);
    return ERR_OK;
}

void reference_start() {
    LOCK_TCPIP_CORE();
    struct tcp_pcb* pcb = tcp_new();
    tcp_bind(pcb, IP_ANY_TYPE, 81);
    pcb = tcp_listen(pcb);
    tcp_accept(pcb, reference_accept);
    UNLOCK_TCPIP_CORE();
}

} // namespace

int main() {
    httpd_test::TestServer& server = httpd_test::test_server();
    reference_start();
    printf("port %d reference %d root %s\n", server.host_port, httpd_test::network_second_port(), server.root.c_str());
    fflush(stdout);
    for(;;) pause();
}
