/*
 * Ends the simulator on SIGINT or SIGTERM through one detached thread that receives them with
 * sigwait instead of an asynchronous handler, so its cleanup can call ordinary functions.
 * host_signals_block must run before any other thread exists, so every thread inherits the blocked
 * mask and the signals reach only the waiting thread.
 */
#include "host_signals.h"

#include <board.h>
#include <host_terminal.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace {

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void* signal_thread(void*) {
    sigset_t set = termination_signals();
    int signal_number = 0;
    // Retries until sigwait succeeds; which of the two signals arrived is not used.
    while(sigwait(&set, &signal_number) != 0) {}
    host_terminal_restore();
    board_stop_side_processes();
    fflush(stdout);
    fflush(stderr);
    // The firmware never shuts down in order; ending the process here is the host's power switch.
    _exit(0);
}

} // namespace

void host_signals_block(void) {
    sigset_t set = termination_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void host_signals_start_handler(void) {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attr, signal_thread, nullptr);
    pthread_attr_destroy(&attr);
}
