#pragma once

// The Input object, its requests and per-key state, and the handlers shared by the service's
// source files.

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
    /// The switch key posted last (0: none yet), written by the posting thread through
    /// std::atomic_ref: when one batch holds several switch moves, that one is reported last,
    /// so the position the switch ended in is the one that counts.
    uint8_t last_switch_key;
};

/// Start-up steps that need no other service: objects, timers, callbacks (records not created).
Input* input_alloc(void);

/// Handlers (input_handlers.cpp), on the service thread: pressed and released keys (custom
/// events: press of key k is bit k, release bit k + 12), a held key's timer tick, a request.
void input_custom_event(uint32_t events, void* context);
/// One key's part of a batch: its press (bit k) and release (bit k + 12) if pending.
void input_handle_key(Input* input, unsigned key, uint32_t events);
void input_press_timer(void* context);
void input_request(QuonEventLoopObject* object, void* context);
/// Turns one co-processor message into key activity (the input channel's receive callback).
void input_coproc_message(const void* data, size_t size, void* context);
