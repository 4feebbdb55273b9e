#pragma once

#include "cli_intercom.h"

#include <intercom.h>

#include <cli/cli_registry.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/stream_buffer.h>

#define CLI_INTERCOM_TAG "CliIntercom"
#define CLI_INTERCOM_CONTROL_TIMEOUT_MS (100U)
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
};
