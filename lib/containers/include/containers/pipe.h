#pragma once

// Pipe: a bidirectional byte channel with two sides (Alice's and Bob's) that may live in
// different threads. Either side may be freed first; the remaining side then sees the pipe as
// broken and can still drain what is buffered.

#include <stdbool.h>
#include <stddef.h>

#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef struct {
    /// Bytes of the buffer this side receives from.
    size_t capacity;
    /// Bytes that must be present before a blocked reader is woken; 1 means any data.
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

/// Both directions with the same settings.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);

/// Frees one side. The side must not be attached to an event loop.
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);
/// Broken as soon as either side has been freed.
PipeState pipe_state(PipeSide* pipe);

/// Blocks until every byte is accepted; returns fewer only when the pipe is broken. Once the pipe
/// is broken it takes only what fits at once and never waits: nobody will read it any more.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
/// Blocks until `length` bytes are read; returns fewer only when the pipe is broken and drained.
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);

size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);

/// Makes the calling thread's standard output and input go through this side.
void pipe_install_as_stdio(PipeSide* pipe);

void pipe_attach_to_event_loop(PipeSide* pipe, QuonEventLoop* event_loop);
void pipe_detach_from_event_loop(PipeSide* pipe);

void pipe_set_callback_context(PipeSide* pipe, void* context);
/// `flags` may hold only the Edge and Once modifiers. A null callback unsubscribes.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, QuonEventLoopEvent flags);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, QuonEventLoopEvent flags);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, QuonEventLoopEvent flags);

/// Forwards bytes from `source` to `dest` (may be null) until `terminator` has been read; the
/// terminator is consumed, not forwarded. False when the source broke or a send came up short.
bool pipe_copy_until(PipeSide* source, PipeSide* dest, const char* terminator);

#ifdef __cplusplus
}
#endif
