// "device_info" and "sl_cli": the device's properties and the co-processor's own shell.

#include "cli_intercom.h"

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_hal_version.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kCoprocPrompt = "\r\n917>: ";
// a co-processor that says nothing for this long has stopped answering
constexpr uint32_t kQueryIdleMs = 2000;

void print_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    quon_printf("%-30s: %s\r\n", key, value);
}

// Reads `source` until `terminator` (consumed, not forwarded); everything before it goes to
// `dest` when there is one. False when the source broke or stayed quiet for too long.
bool read_until(PipeSide* source, PipeSide* dest, const char* terminator) {
    const size_t term = std::strlen(terminator);
    std::string held;
    uint32_t last_byte = quon_get_tick();
    while(true) {
        if(pipe_bytes_available(source) == 0) {
            if(pipe_state(source) == PipeStateBroken) return false;
            if(quon_get_tick() - last_byte >= kQueryIdleMs) return false;
            quon_delay_ms(5);
            continue;
        }
        char c;
        if(pipe_receive(source, &c, 1) != 1) return false;
        last_byte = quon_get_tick();
        held += c;
        if(held.size() >= term && held.compare(held.size() - term, term, terminator) == 0) {
            held.resize(held.size() - term);
            return dest == nullptr || held.empty() || pipe_send(dest, held.data(), held.size()) == held.size();
        }
        // bytes that can no longer be part of the terminator go on their way
        if(held.size() > term + 64) {
            size_t n = held.size() - term;
            if(dest != nullptr && pipe_send(dest, held.data(), n) != n) return false;
            held.erase(0, n);
        }
    }
}

// Runs one command on the co-processor's shell and copies its output to `user`.
bool coproc_query(PipeSide* user, const char* command) {
    CliIntercom* bridge = static_cast<CliIntercom*>(quon_record_open(RECORD_CLI_INTERCOM));
    PipeSideBundle pipe = pipe_alloc(128, 1);
    bool ok = false;
    if(cli_intercom_spawn(bridge, pipe.alices_side) == CliIntercomSpawnStatusOk) {
        PipeSide* ours = pipe.bobs_side;
        if(read_until(ours, nullptr, kCoprocPrompt)) {
            pipe_send(ours, command, std::strlen(command));
            pipe_send(ours, "\r", 1);
            ok = read_until(ours, nullptr, command) && read_until(ours, nullptr, "\r\n") && read_until(ours, user, kCoprocPrompt);
        }
        pipe_free(ours); // the bridge sees the break and ends the session
        cli_intercom_join(bridge);
        pipe_free(pipe.alices_side);
    } else {
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
    }
    quon_record_close(RECORD_CLI_INTERCOM);
    return ok;
}

} // namespace

extern "C" void cli_command_device_info(PipeSide* pipe, QuonString* args, void* context) {
    (void)args;
    (void)context;
    quon_hal_info_get(print_property, '_', nullptr);
    quon_thread_stdout_flush();
    bool ok = coproc_query(pipe, "device_info");
    quon_printf("%-30s: %s\r\n", "sl_intercom_status", ok ? "ok" : "error");
}

extern "C" void cli_command_sl_cli(PipeSide* pipe, QuonString* args, void* context) {
    (void)args;
    (void)context;
    CliIntercom* bridge = static_cast<CliIntercom*>(quon_record_open(RECORD_CLI_INTERCOM));
    quon_thread_stdout_flush();
    switch(cli_intercom_spawn(bridge, pipe)) {
    case CliIntercomSpawnStatusOk:
        cli_intercom_join(bridge);
        break;
    case CliIntercomSpawnStatusChannelTaken:
        quon_printf("Co-processor command line is in use by another session\r\n");
        break;
    case CliIntercomSpawnStatusTimeout:
        quon_printf("Co-processor command line did not open: no answer from the co-processor\r\n");
        break;
    }
    quon_record_close(RECORD_CLI_INTERCOM);
}
