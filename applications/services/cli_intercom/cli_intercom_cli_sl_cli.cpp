// "sl_cli": the user's session relayed to the co-processor's own shell. The command keeps the
// user's pipe and relays it through a pipe of its own that the bridge carries, so it sees every
// key and every end: Ctrl+C or the user leaving ends the session whatever the co-processor does,
// and a co-processor that never answers or a link that fails ends it with an error message.

#include "cli_intercom_i.h"

#include <cli/cli.h>
#include <core/event_loop_timer.h>
#include <core/record.h>
#include <core/thread.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kRelayPipeSize = 256;
constexpr size_t kRelayChunk = 64;

enum class SessionEnd { None, Closed, Cancelled, NoAnswer, LinkFailed };

struct Session {
    PipeSide* user;   // the session the command runs in
    PipeSide* coproc; // our side of the connection the bridge carries
    QuonEventLoop* loop;
    QuonEventLoopTimer* answer_timer;
    QuonEventFlag* ended; // set by the bridge when the connection ends
    SessionEnd end;
};

void session_end(Session* session, SessionEnd end) {
    if(session->end == SessionEnd::None) session->end = end;
    quon_event_loop_stop(session->loop);
}

void on_user_data(PipeSide* user, void* context);
void on_coproc_data(PipeSide* coproc, void* context);

// A direction whose receiver is full stops reading until that receiver has room again, so
// neither side is ever waited for inside the loop.
void on_coproc_room(PipeSide* coproc, void* context) {
    pipe_set_space_freed_callback(coproc, nullptr, static_cast<QuonEventLoopEvent>(0));
    pipe_set_data_arrived_callback(static_cast<Session*>(context)->user, on_user_data,
                                   static_cast<QuonEventLoopEvent>(0));
}

void on_user_room(PipeSide* user, void* context) {
    pipe_set_space_freed_callback(user, nullptr, static_cast<QuonEventLoopEvent>(0));
    pipe_set_data_arrived_callback(static_cast<Session*>(context)->coproc, on_coproc_data,
                                   static_cast<QuonEventLoopEvent>(0));
}

// Keys: on to the co-processor, up to Ctrl+C, which ends the session here.
void on_user_data(PipeSide* user, void* context) {
    Session* session = static_cast<Session*>(context);
    if(pipe_bytes_available(user) == 0) return;
    if(pipe_spaces_available(session->coproc) == 0) {
        pipe_set_data_arrived_callback(user, nullptr, static_cast<QuonEventLoopEvent>(0));
        pipe_set_space_freed_callback(session->coproc, on_coproc_room, static_cast<QuonEventLoopEvent>(0));
        return;
    }
    char data[kRelayChunk];
    size_t n = std::min({pipe_bytes_available(user), pipe_spaces_available(session->coproc), sizeof(data)});
    n = pipe_receive(user, data, n);
    const char* etx = static_cast<const char*>(std::memchr(data, CLI_ASCII_ETX, n));
    const size_t keys = etx != nullptr ? static_cast<size_t>(etx - data) : n;
    if(keys > 0) pipe_send(session->coproc, data, keys);
    if(etx != nullptr) session_end(session, SessionEnd::Cancelled);
}

// The co-processor's text: on to the user.
void on_coproc_data(PipeSide* coproc, void* context) {
    Session* session = static_cast<Session*>(context);
    if(pipe_bytes_available(coproc) == 0) return;
    quon_event_loop_timer_stop(session->answer_timer);
    if(pipe_spaces_available(session->user) == 0) {
        pipe_set_data_arrived_callback(coproc, nullptr, static_cast<QuonEventLoopEvent>(0));
        pipe_set_space_freed_callback(session->user, on_user_room, static_cast<QuonEventLoopEvent>(0));
        return;
    }
    char data[kRelayChunk];
    size_t n = std::min({pipe_bytes_available(coproc), pipe_spaces_available(session->user), sizeof(data)});
    n = pipe_receive(coproc, data, n);
    pipe_send(session->user, data, n);
}

void on_user_gone(PipeSide*, void* context) {
    session_end(static_cast<Session*>(context), SessionEnd::Cancelled);
}

void on_answer_timeout(void* context) {
    session_end(static_cast<Session*>(context), SessionEnd::NoAnswer);
}

// The connection has ended (the co-processor's shell closed it, or the link failed): what the
// bridge passed on before the end still reaches the user.
void on_connection_ended(QuonEventLoopObject*, void* context) {
    Session* session = static_cast<Session*>(context);
    if(session->end != SessionEnd::None) return;
    char data[kRelayChunk];
    size_t n;
    while((n = std::min(pipe_bytes_available(session->coproc), sizeof(data))) > 0) {
        n = pipe_receive(session->coproc, data, n);
        if(pipe_send(session->user, data, n) != n) break;
    }
    const bool link_failed = quon_event_flag_get(session->ended) & CLI_INTERCOM_LINK_FAILED;
    session_end(session, link_failed ? SessionEnd::LinkFailed : SessionEnd::Closed);
}

void session_attach(Session* session, PipeSide* side, PipeSideDataArrivedCallback on_data) {
    pipe_attach_to_event_loop(side, session->loop);
    pipe_set_callback_context(side, session);
    pipe_set_data_arrived_callback(side, on_data, static_cast<QuonEventLoopEvent>(0));
}

// Relays until the session ends; returns why.
SessionEnd session_run(CliIntercom* bridge, PipeSide* user, PipeSideBundle relay) {
    Session session = {};
    session.user = user;
    session.coproc = relay.bobs_side;
    session.loop = quon_event_loop_alloc();
    session.ended = quon_event_flag_alloc();
    cli_intercom_watch(bridge, relay.alices_side, session.ended);
    session.answer_timer =
        quon_event_loop_timer_alloc(session.loop, on_answer_timeout, QuonEventLoopTimerTypeOnce, &session);
    quon_event_loop_timer_start(session.answer_timer, CLI_INTERCOM_ANSWER_TIMEOUT_MS);
    session_attach(&session, user, on_user_data);
    pipe_set_broken_callback(user, on_user_gone, static_cast<QuonEventLoopEvent>(0));
    session_attach(&session, session.coproc, on_coproc_data);
    quon_event_loop_subscribe_event_flag(session.loop, session.ended, QuonEventLoopEventIn, on_connection_ended,
                                         &session);

    quon_event_loop_run(session.loop);

    quon_event_loop_unsubscribe(session.loop, session.ended);
    pipe_detach_from_event_loop(user);
    pipe_detach_from_event_loop(session.coproc);
    quon_event_loop_timer_free(session.answer_timer);
    quon_event_loop_free(session.loop);
    // ends the connection from this side if it is still open; the bridge then lets go of its
    // side (it never waits long for anything)
    pipe_free(session.coproc);
    quon_event_flag_wait(session.ended, CLI_INTERCOM_ENDED, QuonWaitOptionAny | QuonWaitOptionNoClear, QuonWaitForever);
    quon_event_flag_free(session.ended);
    return session.end;
}

} // namespace

extern "C" void cli_command_sl_cli(PipeSide* pipe, QuonString* args, void* context) {
    (void)args;
    (void)context;
    CliIntercom* bridge = static_cast<CliIntercom*>(quon_record_open(RECORD_CLI_INTERCOM));
    quon_thread_stdout_flush();
    PipeSideBundle relay = pipe_alloc(kRelayPipeSize, 1);
    const CliIntercomSpawnStatus status = cli_intercom_spawn(bridge, relay.alices_side);
    if(status != CliIntercomSpawnStatusOk) {
        pipe_free(relay.bobs_side);
        quon_printf("%s\r\n", cli_intercom_spawn_failure_text(status));
    } else {
        switch(session_run(bridge, pipe, relay)) {
        case SessionEnd::NoAnswer: quon_printf("%s\r\n", CLI_INTERCOM_TEXT_NO_ANSWER); break;
        case SessionEnd::LinkFailed: quon_printf("\r\n%s\r\n", CLI_INTERCOM_TEXT_LINK_FAILED); break;
        case SessionEnd::None:
        case SessionEnd::Closed:
        case SessionEnd::Cancelled: break;
        }
    }
    pipe_free(relay.alices_side);
    quon_record_close(RECORD_CLI_INTERCOM);
}
