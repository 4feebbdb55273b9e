#pragma once

#include "input.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>
#include <core/pubsub.h>

#define INPUT_PRESS_TICK_MS (150U)
// custom-event bits: press of key k is bit k, release is bit k + 12
#define INPUT_RELEASE_SHIFT (12U)

typedef enum {
    InputRequestTypeGetAbsState = 0,
} InputRequestType;

typedef struct {
    InputRequestType type;
    QuonEventFlag* lock; // QuonApiLock: bit 0 set when answered
    union {
        InputAbsoluteState abs_state;
    } result;
} InputRequest;

typedef struct {
    QuonEventLoopTimer* press_timer;
    uint32_t sequence_number;
    InputKey key;
    uint8_t press_counter;
    Input* input;
} InputPinState;

struct Input {
    QuonPubSub* event_pubsub;
    QuonEventLoop* event_loop;
    QuonMessageQueue* request_queue;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence_counter;
    InputAbsoluteState abs_state;
};

/// Start-up steps that need no other service: objects, timers, callbacks (records not created).
Input* input_alloc(void);
