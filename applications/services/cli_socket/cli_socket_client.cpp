// A TCP shell client's thread: its objects, a shell session on the system registry, the loop,
// and the teardown when either side ends.

#include "cli_socket_i.h"

#include <cli/cli_banner.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <lwip/pbuf.h>
#include <lwip/tcpip.h>

#include <cstdio>

#define TAG "CliSocketClient"

namespace {

int32_t client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    client->loop = quon_event_loop_alloc();
    quon_event_loop_subscribe_event_flag(client->loop, client->flag, QuonEventLoopEventIn, cli_socket_client_flag_event,
                                         client);
    client->tx_semaphore = quon_semaphore_alloc(1, 0);
    PipeSideBundle bundle = pipe_alloc(kCliSocketPipeSize, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    pipe_attach_to_event_loop(client->own_pipe, client->loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, cli_socket_client_pipe_data_arrived, QuonEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, cli_socket_client_pipe_space_freed, QuonEventLoopEventFlagEdge);
    pipe_set_broken_callback(client->own_pipe, cli_socket_client_pipe_broken, QuonEventLoopEventFlagEdge);

    LOCK_TCPIP_CORE();
    cli_socket_client_set_tcp_callbacks(client, true);
    UNLOCK_TCPIP_CORE();

    client->registry = static_cast<CliRegistry*>(quon_record_open(RECORD_CLI));
    client->shell = cli_shell_alloc(cli_banner_print, nullptr, client->shell_pipe, client->registry, nullptr);
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);

    QUON_LOG_D(TAG, "Started for %s:%d", client->remote, client->remote_port);
    // Bytes that arrived before the callbacks were in place are picked up by the stack's
    // refused-data retry; output already in the pipe is sent on the first edge.
    quon_event_loop_run(client->loop);

    LOCK_TCPIP_CORE();
    const bool connected = client->pcb != nullptr;
    QUON_LOG_D(TAG, "Stopped for %s:%d", connected ? client->remote : "NULL", connected ? client->remote_port : 0);
    if(connected) {
        cli_socket_client_set_tcp_callbacks(client, false);
        const err_t error = tcp_close(client->pcb);
        if(error != ERR_OK) {
            QUON_LOG_W(TAG, "tcp_close failed with err %d, aborting", int(error));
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
    tcp_recv(pcb, cli_socket_client_tcp_receive_later);
    tcp_err(pcb, cli_socket_client_tcp_error);
    client->flag = quon_event_flag_alloc();
    QuonThread* thread = quon_thread_alloc_ex("CliSocketClient", kCliSocketClientStackSize, client_thread, client);
    quon_thread_set_state_callback(thread, client_thread_state);
    quon_thread_start(thread);
}
