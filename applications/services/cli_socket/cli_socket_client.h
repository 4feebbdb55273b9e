#pragma once

// One TCP shell client: a thread that bridges a TCP connection and a shell session's pipe.

#include <lwip/tcp.h>

typedef struct CliSocketClient CliSocketClient;

/// Called on the stack's thread from the accept callback: takes over `pcb` and starts the
/// client's thread (which frees itself when it stops).
void cli_socket_client_start(struct tcp_pcb* pcb);
