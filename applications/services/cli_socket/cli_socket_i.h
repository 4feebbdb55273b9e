#pragma once

// Internals of the TCP shell server: one client per TCP connection, a thread that bridges the
// connection and a shell session's pipe.
//
// TCP callbacks run on the stack's thread and only copy into the pipe or raise event bits;
// everything else runs on the client's own loop. At most one TCP write is in flight
// (tx_semaphore); bytes the shell cannot take yet stay queued and are acknowledged to TCP only
// once copied, so a slow shell closes the sender's window instead of losing input.
//
// Nothing a peer or the link does is fatal here. A segment that cannot go out now (the USB
// cable was pulled, or the link is busy) stays queued in the stack, which retries it and
// reports the connection lost when it gives up; a write the stack has no memory for is kept
// and tried again; any other write error ends this session only.

#include "cli_socket.h"

#include <cli/cli_registry.h>
#include <cli/cli_shell.h>
#include <containers/pipe.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/semaphore.h>

#include <lwip/ip_addr.h>
#include <lwip/tcp.h>

#include <stddef.h>
#include <stdint.h>

constexpr size_t kCliSocketPipeSize = 1024;
constexpr size_t kCliSocketPieceSize = 1024;
constexpr uint32_t kCliSocketClientStackSize = 2048;
// The stack's poll callback comes every this many half-seconds: a write it refused for memory
// is tried again then even when no acknowledgement is due.
constexpr u8_t kCliSocketPollInterval = 2;

enum CliSocketClientEvent : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
    CliSocketClientEventTcpPoll = 8,
};
constexpr uint32_t kCliSocketClientAllEvents = 0xF;

struct CliSocketClient {
    struct tcp_pcb* pcb;         // null once the stack has dropped the connection
    struct pbuf* pending;        // received bytes the shell pipe could not take yet
    QuonSemaphore* tx_semaphore; // given while a write is in flight
    QuonEventLoop* loop;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    CliRegistry* registry;
    CliShell* shell;
    QuonEventFlag* flag;
    char remote[IPADDR_STRLEN_MAX];
    int remote_port;
    size_t tx_length; // bytes in tx_buffer taken from the pipe, not yet written
    uint8_t tx_buffer[kCliSocketPipeSize];
};

/* the client (cli_socket_client.cpp) */

/// Called on the stack's thread from the accept callback: takes over `pcb` and starts the
/// client's thread (which frees itself when it stops).
void cli_socket_client_start(struct tcp_pcb* pcb);

/* handlers (cli_socket_handlers.cpp) */

/// Receive callback until the client's thread has set its own: data waits in the stack.
err_t cli_socket_client_tcp_receive_later(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t error);
/// The stack has dropped the connection (it has freed the control block already).
void cli_socket_client_tcp_error(void* arg, err_t error);
/// Installs (or clears) the client's TCP callbacks. Called with the core lock held.
void cli_socket_client_set_tcp_callbacks(CliSocketClient* client, bool install);
/// The client's event flag: write slot freed, poll, disconnect, shell exit.
void cli_socket_client_flag_event(QuonEventLoopObject* object, void* context);
/// The shell printed something: send it to the client.
void cli_socket_client_pipe_data_arrived(PipeSide* pipe, void* context);
/// The shell read something: pass on what waits from the client.
void cli_socket_client_pipe_space_freed(PipeSide* pipe, void* context);
/// The shell ended.
void cli_socket_client_pipe_broken(PipeSide* pipe, void* context);
