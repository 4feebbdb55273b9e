// Handlers of a TCP shell client. TCP callbacks run on the stack's thread and only copy into
// the pipe or raise event bits; the pipe and event-flag callbacks run on the client's loop.

#include "cli_socket_i.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/semaphore.h>

#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>

#include <algorithm>

#define TAG "CliSocketClient"

namespace {

// Copies as much of `client->pending` as the pipe takes now; acknowledges it to TCP.
// Called with the core lock held.
void push_pending(CliSocketClient* client) {
    size_t copied = 0;
    while(client->pending != nullptr) {
        const size_t room = pipe_spaces_available(client->own_pipe);
        if(room == 0) break;
        struct pbuf* p = client->pending;
        const size_t n = std::min({room, size_t(p->len), kCliSocketPieceSize});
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
    if(client->pending == nullptr)
        client->pending = p;
    else
        pbuf_cat(client->pending, p);
    push_pending(client);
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
        QUON_LOG_E(TAG, "tcp_write error: %d", int(error));
        quon_event_flag_set(client->flag, CliSocketClientEventDisconnected);
        return;
    }
    client->tx_length = 0;
    quon_semaphore_release(client->tx_semaphore);
    error = tcp_output(pcb);
    if(error != ERR_OK) {
        // The segments stay queued; the stack sends them again on its own timers.
        QUON_LOG_W(TAG, "tcp_output error: %d", int(error));
    }
}

void copy_shell_to_client(CliSocketClient* client) {
    LOCK_TCPIP_CORE();
    struct tcp_pcb* pcb = client->pcb;
    if(pcb == nullptr) {
        QUON_LOG_E(TAG, "Socket is null, not copying sh->cl");
    } else if(pcb->state != ESTABLISHED && pcb->state != CLOSE_WAIT) {
        QUON_LOG_E(TAG, "%s:%d not established: %d", client->remote, client->remote_port, int(pcb->state));
    } else if(quon_semaphore_get_count(client->tx_semaphore) == 0) {
        write_to_client(client, pcb);
    }
    UNLOCK_TCPIP_CORE();
}

void stop_running(CliSocketClient* client) {
    pipe_set_data_arrived_callback(client->own_pipe, nullptr, QuonEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, nullptr, QuonEventLoopEventFlagEdge);
    quon_event_loop_stop(client->loop);
}

} // namespace

// Until the client's thread has set its callbacks, data waits in the stack.
err_t cli_socket_client_tcp_receive_later(void* arg, struct tcp_pcb*, struct pbuf* p, err_t) {
    if(p != nullptr) return ERR_MEM;
    quon_event_flag_set(static_cast<CliSocketClient*>(arg)->flag, CliSocketClientEventDisconnected);
    return ERR_OK;
}

void cli_socket_client_tcp_error(void* arg, err_t) {
    // The stack has freed the control block already.
    auto* client = static_cast<CliSocketClient*>(arg);
    client->pcb = nullptr;
    quon_event_flag_set(client->flag, CliSocketClientEventDisconnected);
}

void cli_socket_client_pipe_data_arrived(PipeSide*, void* context) {
    copy_shell_to_client(static_cast<CliSocketClient*>(context));
}

void cli_socket_client_pipe_space_freed(PipeSide*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    LOCK_TCPIP_CORE();
    push_pending(client);
    UNLOCK_TCPIP_CORE();
}

void cli_socket_client_pipe_broken(PipeSide*, void* context) {
    quon_event_flag_set(static_cast<CliSocketClient*>(context)->flag, CliSocketClientEventShellExit);
}

void cli_socket_client_flag_event(QuonEventLoopObject*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    const uint32_t events = quon_event_flag_wait(client->flag, kCliSocketClientAllEvents, QuonWaitOptionAny, 0);
    if(events & 0x80000000U) return; // an error code: nothing was set
    if(events & CliSocketClientEventTcpTxDone) quon_semaphore_acquire(client->tx_semaphore, 0);
    if(events & (CliSocketClientEventTcpTxDone | CliSocketClientEventTcpPoll)) {
        copy_shell_to_client(client); // more may have arrived while the write was in flight
    }
    if(events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) stop_running(client);
}

void cli_socket_client_set_tcp_callbacks(CliSocketClient* client, bool install) {
    struct tcp_pcb* pcb = client->pcb;
    if(pcb == nullptr) return;
    tcp_arg(pcb, install ? client : nullptr);
    tcp_err(pcb, install ? cli_socket_client_tcp_error : nullptr);
    tcp_sent(pcb, install ? tcp_sent_callback : nullptr);
    tcp_recv(pcb, install ? tcp_receive : nullptr);
    tcp_poll(pcb, install ? tcp_poll_callback : nullptr, kCliSocketPollInterval);
}
