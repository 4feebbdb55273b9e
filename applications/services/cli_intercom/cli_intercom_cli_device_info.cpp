// "device_info": the device's properties, then the co-processor's own, asked through its shell.
// Also the texts both co-processor commands print when the co-processor's shell is out of reach.

#include "cli_intercom_i.h"

#include <cli/cli.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_hal_version.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kCoprocPrompt = "\r\n917>: ";

void print_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    quon_printf("%-30s: %s\r\n", key, value);
}

enum class QueryResult { Ok, Failed, Cancelled };

// One exchange with the co-processor's shell over a connection of the bridge.
struct Query {
    PipeSide* source; // our side of the connection
    PipeSide* user;   // the session the command runs in
    QuonEventFlag* ended;
    bool answered;
};

// Reads the co-processor's text until `terminator` (consumed, not forwarded); what comes before
// it goes to `dest` when there is one. Fails when the connection has ended or the co-processor
// stays quiet for too long; Ctrl+C from the user or the user leaving cancels it.
QueryResult read_until(Query& query, PipeSide* dest, const char* terminator) {
    const size_t term = std::strlen(terminator);
    std::string held;
    uint32_t last_byte = quon_get_tick();
    while(true) {
        if(pipe_bytes_available(query.source) == 0) {
            if(cli_is_pipe_broken_or_is_etx_next_char(query.user)) return QueryResult::Cancelled;
            // the bridge has passed on everything that arrived before the end
            if(quon_event_flag_get(query.ended) & CLI_INTERCOM_ENDED) return QueryResult::Failed;
            if(quon_get_tick() - last_byte >= CLI_INTERCOM_ANSWER_TIMEOUT_MS) return QueryResult::Failed;
            quon_delay_ms(5);
            continue;
        }
        char c;
        if(pipe_receive(query.source, &c, 1) != 1) return QueryResult::Failed;
        query.answered = true;
        last_byte = quon_get_tick();
        held += c;
        if(held.size() >= term && held.compare(held.size() - term, term, terminator) == 0) {
            held.resize(held.size() - term);
            if(dest == nullptr || held.empty() || pipe_send(dest, held.data(), held.size()) == held.size())
                return QueryResult::Ok;
            return QueryResult::Cancelled;
        }
        // bytes that can no longer be part of the terminator go on their way
        if(held.size() > term + 64) {
            size_t n = held.size() - term;
            if(dest != nullptr && pipe_send(dest, held.data(), n) != n) return QueryResult::Cancelled;
            held.erase(0, n);
        }
    }
}

QueryResult query_exchange(Query& query, const char* command) {
    QueryResult result = read_until(query, nullptr, kCoprocPrompt);
    if(result != QueryResult::Ok) return result;
    pipe_send(query.source, command, std::strlen(command));
    pipe_send(query.source, "\r", 1);
    result = read_until(query, nullptr, command);
    if(result == QueryResult::Ok) result = read_until(query, nullptr, "\r\n");
    if(result == QueryResult::Ok) result = read_until(query, query.user, kCoprocPrompt);
    return result;
}

// Runs one command on the co-processor's shell and copies its output to `user`. On failure
// `error` names what went wrong.
QueryResult coproc_query(PipeSide* user, const char* command, const char** error) {
    CliIntercom* bridge = static_cast<CliIntercom*>(quon_record_open(RECORD_CLI_INTERCOM));
    PipeSideBundle pipe = pipe_alloc(128, 1);
    QueryResult result = QueryResult::Failed;
    const CliIntercomSpawnStatus status = cli_intercom_spawn(bridge, pipe.alices_side);
    if(status == CliIntercomSpawnStatusOk) {
        Query query = {pipe.bobs_side, user, quon_event_flag_alloc(), false};
        cli_intercom_watch(bridge, pipe.alices_side, query.ended);
        result = query_exchange(query, command);
        if(result == QueryResult::Failed) {
            const bool link_failed = quon_event_flag_get(query.ended) & CLI_INTERCOM_LINK_FAILED;
            *error = link_failed      ? CLI_INTERCOM_TEXT_LINK_FAILED
                     : query.answered ? CLI_INTERCOM_TEXT_STOPPED
                                      : CLI_INTERCOM_TEXT_NO_ANSWER;
        }
        pipe_free(pipe.bobs_side); // the bridge sees the break and lets go of its side
        quon_event_flag_wait(query.ended, CLI_INTERCOM_ENDED, QuonWaitOptionAny | QuonWaitOptionNoClear,
                             QuonWaitForever);
        quon_event_flag_free(query.ended);
    } else {
        *error = cli_intercom_spawn_failure_text(status);
        pipe_free(pipe.bobs_side);
    }
    pipe_free(pipe.alices_side);
    quon_record_close(RECORD_CLI_INTERCOM);
    return result;
}

} // namespace

const char* cli_intercom_spawn_failure_text(CliIntercomSpawnStatus status) {
    switch(status) {
    case CliIntercomSpawnStatusOk: break;
    case CliIntercomSpawnStatusChannelTaken: return "Co-processor command line is in use by another session";
    case CliIntercomSpawnStatusTimeout: return CLI_INTERCOM_TEXT_NO_ANSWER;
    case CliIntercomSpawnStatusLinkFailed:
        return "Co-processor command line is unavailable: the link to the co-processor has failed";
    }
    return "";
}

extern "C" void cli_command_device_info(PipeSide* pipe, QuonString* args, void* context) {
    (void)args;
    (void)context;
    quon_hal_info_get(print_property, '_', nullptr);
    quon_thread_stdout_flush();
    const char* error = nullptr;
    const QueryResult result = coproc_query(pipe, "device_info", &error);
    if(result == QueryResult::Cancelled) return;
    if(error != nullptr) quon_printf("%s\r\n", error);
    quon_printf("%-30s: %s\r\n", "sl_intercom_status", result == QueryResult::Ok ? "ok" : "error");
}
