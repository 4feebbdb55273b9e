#pragma once

// The bridge object, its internal events and limits, the handlers shared by the service's source
// files, and the texts of the bridge's commands.

#include "cli_intercom.h"

#include <intercom.h>

#include <cli/cli_registry.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/stream_buffer.h>

#include <atomic>

#define CLI_INTERCOM_CONTROL_TIMEOUT_MS (100U)
// Terminal text waits at most this long for the link: a link that takes no frame for this long
// has failed (its transmit watchdog gives up after 1000 ms), and the bridge must stay free for
// the other sessions.
#define CLI_INTERCOM_DATA_TIMEOUT_MS (1000U)
// custom event of the bridge's loop: the intercom has reported a link fault
#define CLI_INTERCOM_EVENT_LINK_FAILED (1U)

// The commands' side: a co-processor shell that says nothing for this long has stopped answering.
#define CLI_INTERCOM_ANSWER_TIMEOUT_MS (2000U)
#define CLI_INTERCOM_TEXT_NO_ANSWER "Co-processor command line did not open: no answer from the co-processor"
#define CLI_INTERCOM_TEXT_STOPPED "Co-processor command line stopped answering"
#define CLI_INTERCOM_TEXT_LINK_FAILED "Co-processor command line closed: the link to the co-processor has failed"

/// What the commands print when a connection could not be opened.
const char* cli_intercom_spawn_failure_text(CliIntercomSpawnStatus status);
#define CLI_INTERCOM_RX_BUFFER_SIZE (252U)
#define CLI_INTERCOM_RX_MOVE_MAX (126U)

typedef enum {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
} CliIntercomInternalEventType;

typedef struct {
    CliIntercomInternalEventType type;
    QuonEventFlag* api_lock;
    PipeSide* pipe;
    CliIntercomSpawnStatus* result;
} CliIntercomInternalEvent;

struct CliIntercom {
    Intercom* intercom;
    CliRegistry* registry;
    QuonMessageQueue* event_queue;
    QuonStreamBuffer* rx_buffer;
    QuonEventLoop* event_loop;
    PipeSide* own_pipe;
    QuonEventFlag* join_lock;
    // set from the intercom's fault report (another thread); the link does not come back
    std::atomic<bool> link_failed;
};

/// Handlers (cli_intercom_handlers.cpp). A message on the command-line channel (intercom
/// receive thread).
void cli_intercom_rx(const void* data, size_t size, void* context);
/// The intercom's fault report (on the intercom thread that met the fault).
void cli_intercom_link_fault(const void* message, void* context);
/// On the bridge's loop: its custom events, text from the co-processor, internal events.
void cli_intercom_custom_event(uint32_t events, void* context);
void cli_intercom_rx_data(QuonEventLoopObject* object, void* context);
void cli_intercom_event(QuonEventLoopObject* object, void* context);
