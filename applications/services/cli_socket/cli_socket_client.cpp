// A TCP shell client. TCP callbacks run on the stack's thread and only copy into the pipe or
// raise event bits; everything else runs on the client's own loop. At most one TCP write is in
// flight (tx_semaphore); bytes the shell cannot take yet stay queued and are acknowledged to
// TCP only once copied, so a slow shell closes the sender's window instead of losing input.
//
// Nothing a peer or the link does is fatal here. A segment that cannot go out now (the USB
// cable was pulled, or the link is busy) stays queued in the stack, which retries it and
// reports the connection lost when it gives up; a write the stack has no memory for is kept
// and tried again; any other write error ends this session only.

#include "cli_socket_client.h"

#include <cli/cli_banner.h>
#include <cli/cli_shell.h>
#include <containers/pipe.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>

#include <lwip/ip_addr.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTag = "CliSocketClient";
constexpr size_t kPipeSize = 1024;
constexpr size_t kPieceSize = 1024;
constexpr uint32_t kStackSize = 2048;
// The stack's poll callback comes every this many half-seconds: a write it refused for memory
// is tried again then even when no acknowledgement is due.
constexpr u8_t kPollInterval = 2;

enum CliSocketClientEvent : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
    CliSocketClientEventTcpPoll = 8,
};
constexpr uint32_t kAllEvents = 0xF;

} // namespace

struct CliSocketClient {
    struct tcp_pcb* pcb;            // null once the stack has dropped the connection
    struct pbuf* pending;           // received bytes the shell pipe could not take yet
    QuonSemaphore* tx_semaphore;    // given while a write is in flight
    QuonEventLoop* loop;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    CliRegistry* registry;
    CliShell* shell;
    QuonEventFlag* flag;
    char remote[IPADDR_STRLEN_MAX];
    int remote_port;
    size_t tx_length;               // bytes in tx_buffer taken from the pipe, not yet written
    uint8_t tx_buffer[kPipeSize];
};

namespace {

// Copies as much of `client->pending` as the pipe takes now; acknowledges it to TCP.
// Called with the core lock held.
void push_pending(CliSocketClient* client) {
    size_t copied = 0;
    while(client->pending != nullptr) {
        const size_t room = pipe_spaces_available(client->own_pipe);
        if(room == 0) break;
        struct pbuf* p = client->pending;
        const size_t n = std::min({room, size_t(p->len), kPieceSize});
        const size_t sent = pipe_send(client->own_pipe, p->payload, n);
        copied += sent;
        if(sent < n) break; // the pipe broke: the shell is gone
        client->pending = pbuf_free_header(p, u16_t(sent));
    }
    if(copied > 0 && client->pcb != nullptr) tcp_recved(client->pcb, u16_t(copied));
}

err_t tcp_receive(void* arg, struct tcp_pcb*, struct pbuf* p, err_t error) {
    auto* client = static_cast<CliSocketClient*>(arg);
    if(p == nullptr) {
        quon_event_flag_set(client->flag, CliSocketClientEventDisconnected);
        return ERR_OK;
    }
    if(error != ERR_OK) {
        pbuf_free(p);
        return ERR_OK;
    }
    if(client->pending == nullptr) client->pending = p;
    else pbuf_cat(client->pending, p);
    push_pending(client);
    return ERR_OK;
}

// Until the client's thread has set its callbacks, data waits in the stack.
err_t tcp_receive_later(void* arg, struct tcp_pcb*, struct pbuf* p, err_t) {
    if(p != nullptr) return ERR_MEM;
    quon_event_flag_set(static_cast<CliSocketClient*>(arg)->flag, CliSocketClientEventDisconnected);
    return ERR_OK;
}

err_t tcp_sent_callback(void* arg, struct tcp_pcb*, u16_t) {
    quon_event_flag_set(static_cast<CliSocketClient*>(arg)->flag, CliSocketClientEventTcpTxDone);
    return ERR_OK;
}

err_t tcp_poll_callback(void* arg, struct tcp_pcb*) {
    auto* client = static_cast<CliSocketClient*>(arg);
    if(client->tx_length > 0) quon_event_flag_set(client->flag, CliSocketClientEventTcpPoll);
    return ERR_OK;
}

void tcp_error_callback(void* arg, err_t) {
    // The stack has freed the control block already.
    auto* client = static_cast<CliSocketClient*>(arg);
    client->pcb = nullptr;
    quon_event_flag_set(client->flag, CliSocketClientEventDisconnected);
}

/// Writes what the shell printed (first whatever an earlier write left in tx_buffer) as one TCP
/// write. Called with the core lock held and no write in flight.
void write_to_client(CliSocketClient* client, struct tcp_pcb* pcb) {
    if(client->tx_length == 0) {
        const size_t n = std::min({size_t(tcp_sndbuf(pcb)), size_t(65535), pipe_bytes_available(client->own_pipe),
                                   sizeof(client->tx_buffer)});
        if(n == 0) return;
        client->tx_length = pipe_receive(client->own_pipe, client->tx_buffer, n);
        if(client->tx_length == 0) return;
    }
    u8_t flags = TCP_WRITE_FLAG_COPY;
    if(pipe_bytes_available(client->own_pipe) > 0) flags |= TCP_WRITE_FLAG_MORE;
    err_t error = tcp_write(pcb, client->tx_buffer, u16_t(client->tx_length), flags);
    if(error == ERR_MEM) return; // kept in tx_buffer: tried again on the next acknowledgement or poll
    if(error != ERR_OK) {
        quon_log_print_format(QuonLogLevelError, kTag, "tcp_write error: %d", int(error));
        quon_event_flag_set(client->flag, CliSocketClientEventDisconnected);
        return;
    }
    client->tx_length = 0;
    quon_semaphore_release(client->tx_semaphore);
    error = tcp_output(pcb);
    if(error != ERR_OK) {
        // The segments stay queued; the stack sends them again on its own timers.
        quon_log_print_format(QuonLogLevelWarn, kTag, "tcp_output error: %d", int(error));
    }
}

void copy_shell_to_client(CliSocketClient* client) {
    LOCK_TCPIP_CORE();
    struct tcp_pcb* pcb = client->pcb;
    if(pcb == nullptr) {
        quon_log_print_format(QuonLogLevelError, kTag, "Socket is null, not copying sh->cl");
    } else if(pcb->state != ESTABLISHED && pcb->state != CLOSE_WAIT) {
        quon_log_print_format(QuonLogLevelError, kTag, "%s:%d not established: %d", client->remote, client->remote_port,
                              int(pcb->state));
    } else if(quon_semaphore_get_count(client->tx_semaphore) == 0) {
        write_to_client(client, pcb);
    }
    UNLOCK_TCPIP_CORE();
}

void pipe_data_arrived(PipeSide*, void* context) {
    copy_shell_to_client(static_cast<CliSocketClient*>(context));
}

void pipe_space_freed(PipeSide*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    LOCK_TCPIP_CORE();
    push_pending(client);
    UNLOCK_TCPIP_CORE();
}

void pipe_broken(PipeSide*, void* context) {
    quon_event_flag_set(static_cast<CliSocketClient*>(context)->flag, CliSocketClientEventShellExit);
}

void stop_running(CliSocketClient* client) {
    pipe_set_data_arrived_callback(client->own_pipe, nullptr, QuonEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, nullptr, QuonEventLoopEventFlagEdge);
    quon_event_loop_stop(client->loop);
}

void flag_event(QuonEventLoopObject*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    const uint32_t events = quon_event_flag_wait(client->flag, kAllEvents, QuonWaitOptionAny, 0);
    if(events & 0x80000000U) return; // an error code: nothing was set
    if(events & CliSocketClientEventTcpTxDone) quon_semaphore_acquire(client->tx_semaphore, 0);
    if(events & (CliSocketClientEventTcpTxDone | CliSocketClientEventTcpPoll)) {
        copy_shell_to_client(client); // more may have arrived while the write was in flight
    }
    if(events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) stop_running(client);
}

void set_tcp_callbacks(CliSocketClient* client, bool install) {
    struct tcp_pcb* pcb = client->pcb;
    if(pcb == nullptr) return;
    tcp_arg(pcb, install ? client : nullptr);
    tcp_err(pcb, install ? tcp_error_callback : nullptr);
    tcp_sent(pcb, install ? tcp_sent_callback : nullptr);
    tcp_recv(pcb, install ? tcp_receive : nullptr);
    tcp_poll(pcb, install ? tcp_poll_callback : nullptr, kPollInterval);
}

int32_t client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    client->loop = quon_event_loop_alloc();
    quon_event_loop_subscribe_event_flag(client->loop, client->flag, QuonEventLoopEventIn, flag_event, client);
    client->tx_semaphore = quon_semaphore_alloc(1, 0);
    PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    pipe_attach_to_event_loop(client->own_pipe, client->loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, pipe_data_arrived, QuonEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, pipe_space_freed, QuonEventLoopEventFlagEdge);
    pipe_set_broken_callback(client->own_pipe, pipe_broken, QuonEventLoopEventFlagEdge);

    LOCK_TCPIP_CORE();
    set_tcp_callbacks(client, true);
    UNLOCK_TCPIP_CORE();

    client->registry = static_cast<CliRegistry*>(quon_record_open(RECORD_CLI));
    client->shell = cli_shell_alloc(cli_banner_print, nullptr, client->shell_pipe, client->registry, nullptr);
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);

    quon_log_print_format(QuonLogLevelDebug, kTag, "Started for %s:%d", client->remote, client->remote_port);
    // Bytes that arrived before the callbacks were in place are picked up by the stack's
    // refused-data retry; output already in the pipe is sent on the first edge.
    quon_event_loop_run(client->loop);

    LOCK_TCPIP_CORE();
    const bool connected = client->pcb != nullptr;
    quon_log_print_format(QuonLogLevelDebug, kTag, "Stopped for %s:%d", connected ? client->remote : "NULL",
                          connected ? client->remote_port : 0);
    if(connected) {
        set_tcp_callbacks(client, false);
        const err_t error = tcp_close(client->pcb);
        if(error != ERR_OK) {
            quon_log_print_format(QuonLogLevelWarn, kTag, "tcp_close failed with err %d, aborting", int(error));
            tcp_abort(client->pcb);
        }
        client->pcb = nullptr;
    }
    if(client->pending != nullptr) pbuf_free(client->pending);
    client->pending = nullptr;
    UNLOCK_TCPIP_CORE();

    quon_event_loop_unsubscribe(client->loop, client->flag);
    pipe_detach_from_event_loop(client->own_pipe);
    pipe_free(client->own_pipe); // breaks the shell's side: the shell ends
    cli_shell_join(client->shell);
    cli_shell_free(client->shell);
    quon_semaphore_free(client->tx_semaphore);
    quon_record_close(RECORD_CLI);
    quon_event_flag_free(client->flag);
    quon_event_loop_free(client->loop);
    delete client;
    return 0;
}

void client_thread_state(QuonThread* thread, QuonThreadState state, void*) {
    if(state == QuonThreadStateStopped) quon_thread_free(thread);
}

} // namespace

void cli_socket_client_start(struct tcp_pcb* pcb) {
    auto* client = new CliSocketClient{};
    client->pcb = pcb;
    snprintf(client->remote, sizeof(client->remote), "%s", ipaddr_ntoa(&pcb->remote_ip));
    client->remote_port = pcb->remote_port;
    // Until the thread installs the real callbacks, hold incoming data back in the stack.
    tcp_arg(pcb, client);
    tcp_recv(pcb, tcp_receive_later);
    tcp_err(pcb, tcp_error_callback);
    client->flag = quon_event_flag_alloc();
    QuonThread* thread = quon_thread_alloc_ex("CliSocketClient", kStackSize, client_thread, client);
    quon_thread_set_state_callback(thread, client_thread_state);
    quon_thread_start(thread);
}
