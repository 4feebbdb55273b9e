// The bridge's calls for other threads: each one is an event for the bridge's loop.

#include "cli_intercom_i.h"

#include <core/check.h>

namespace {

// Packs an API call into an event for the bridge's loop; the put waits as long as it takes for
// room in the queue, and its status is checked.
void cli_intercom_post(CliIntercom* bridge, CliIntercomInternalEventType type, PipeSide* pipe, QuonEventFlag* lock,
                       CliIntercomSpawnStatus* result) {
    CliIntercomInternalEvent event = {};
    event.type = type;
    event.api_lock = lock;
    event.pipe = pipe;
    event.result = result;
    quon_check(quon_message_queue_put(bridge->event_queue, &event, QuonWaitForever) == QuonStatusOk);
}

} // namespace

extern "C" CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe) {
    quon_check(cli_intercom != nullptr && pipe != nullptr);
    // result lives on this stack frame and the bridge gets its address, so this call must not
    // return until the bridge has set the lock's bit.
    CliIntercomSpawnStatus result = CliIntercomSpawnStatusOk;
    QuonEventFlag* lock = quon_event_flag_alloc();
    // The lock is a fresh flag for each call, so bit 1 can come only from the handling of this
    // spawn.
    cli_intercom_post(cli_intercom, CliIntercomInternalEventTypeApiSpawn, pipe, lock, &result);
    // the bridge never waits long (every send it makes is bounded), so neither does this
    quon_event_flag_wait(lock, 1, QuonWaitOptionAny, QuonWaitForever);
    quon_event_flag_free(lock);
    return result;
}

extern "C" void cli_intercom_watch(CliIntercom* cli_intercom, PipeSide* pipe, QuonEventFlag* flag) {
    quon_check(cli_intercom != nullptr && pipe != nullptr && flag != nullptr);
    // No result pointer: watch does not wait, and the caller's flag receives the end bits.
    cli_intercom_post(cli_intercom, CliIntercomInternalEventTypeApiJoin, pipe, flag, nullptr);
}

extern "C" bool cli_intercom_join(CliIntercom* cli_intercom, PipeSide* pipe) {
    QuonEventFlag* flag = quon_event_flag_alloc();
    cli_intercom_watch(cli_intercom, pipe, flag);
    // NoClear leaves the flag's bits set for the read that follows, so CLI_INTERCOM_LINK_FAILED
    // can still be checked after the wait returns.
    quon_event_flag_wait(flag, CLI_INTERCOM_ENDED, QuonWaitOptionAny | QuonWaitOptionNoClear, QuonWaitForever);
    const bool failed = quon_event_flag_get(flag) & CLI_INTERCOM_LINK_FAILED;
    // The flag is freed only after the wait has seen the end bit, which keeps the rule that it
    // stays allocated until the bits are set.
    quon_event_flag_free(flag);
    return !failed;
}
