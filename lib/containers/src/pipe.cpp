// Pipe sides over two stream buffers. The broken state lives in two binary semaphores (one per
// side, so two event loops can each watch their own): both start at 1 and the first side to be
// freed takes both, which makes the pipe read as broken and wakes the other side's loop.

#include <containers/pipe.h>

#include <core/check.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Bookkeeping shared by the two sides of one pipe. Both sides point at the same instance, and it
// outlives whichever side is freed first.
struct PipeShared {
    // Sides that have not yet finished pipe_free. The kernel objects may still be touched on
    // the way out of a release call after the other side could already run, so the last side
    // to leave pipe_free (not merely the second to enter it) destroys them.
    std::atomic<int> sides_inside;
    // Alice's semaphore, though pipe_state reads it from either side. It holds 1 while the pipe is
    // open and drops to 0, together with bobs_instance_count, when the first side is freed.
    QuonSemaphore* instance_count;
    // Bob's copy of the same state, so Bob's event loop subscribes to an object that Alice's loop
    // is not watching.
    QuonSemaphore* bobs_instance_count;
    // Held around the two semaphore takes in pipe_free. If both sides are freed at once, one of
    // them takes both semaphores and the other takes neither.
    QuonMutex* state_transition;
};

// One endpoint. The sending buffer of one side is the receiving buffer of the other, so what Alice
// writes is what Bob reads, and the other way round.
struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    QuonStreamBuffer* sending;
    QuonStreamBuffer* receiving;
    // Null unless attached. Callbacks can be set only while this is set, and pipe_free requires it
    // to be null again.
    QuonEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    // Timeout in ms for each blocking buffer call in pipe_send and pipe_receive. Between calls
    // those loops read pipe_state again, so a blocked caller notices a broken pipe within about
    // one period.
    uint32_t state_check_period;
};

namespace {

constexpr uint32_t kStateCheckPeriodMs = 100;

// The semaphore this side's event loop watches for breakage: instance_count for Alice,
// bobs_instance_count for Bob.
QuonSemaphore* own_semaphore(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count : pipe->shared->bobs_instance_count;
}

// The empty braces value-initialise the side, so event_loop, callback_context and all three
// callbacks start null.
PipeSide* side_alloc(PipeRole role, PipeShared* shared, QuonStreamBuffer* sending, QuonStreamBuffer* receiving) {
    PipeSide* side = new PipeSide{};
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kStateCheckPeriodMs;
    return side;
}

// Thread stdout hook. The count pipe_send returns is dropped, so output that does not fit a
// broken, full pipe is lost without waiting.
void pipe_stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// Thread stdin hook that goes through pipe_receive. Whatever timeout is passed, it blocks until
// size bytes have come or the pipe is broken and drained. A zero size returns at once.
size_t pipe_stdin_read(char* buffer, size_t size, QuonWait timeout, void* context) {
    (void)timeout;
    if(size == 0) return 0;
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

// Event-loop trampolines share one pattern: each reads the side from context and calls the
// matching user callback, if one is set, with the user's callback_context.
void on_receiving_ready(QuonEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* pipe = static_cast<PipeSide*>(context);
    if(pipe->on_data_arrived) pipe->on_data_arrived(pipe, pipe->callback_context);
}

void on_sending_ready(QuonEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* pipe = static_cast<PipeSide*>(context);
    if(pipe->on_space_freed) pipe->on_space_freed(pipe, pipe->callback_context);
}

void on_semaphore_ready(QuonEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* pipe = static_cast<PipeSide*>(context);
    if(pipe->on_pipe_broken) pipe->on_pipe_broken(pipe, pipe->callback_context);
}

// Lets the setters and detach unsubscribe without knowing whether an earlier call subscribed the
// object.
void unsubscribe_if_subscribed(PipeSide* pipe, QuonEventLoopObject* object) {
    if(quon_event_loop_is_subscribed(pipe->event_loop, object)) quon_event_loop_unsubscribe(pipe->event_loop, object);
}

// Only modifier bits may pass. Each setter adds its own direction bit, so passing In to the
// data-arrived setter, for example, is fatal.
void check_callback_flags(QuonEventLoopEvent flags) {
    quon_check((flags & QuonEventLoopEventMask) == 0);
}

} // namespace

extern "C" {

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

// Each direction's buffer is sized by its receiver's settings: alice_to_bob takes Bob's capacity
// and trigger level.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    QuonStreamBuffer* alice_to_bob = quon_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    QuonStreamBuffer* bob_to_alice = quon_stream_buffer_alloc(alice.capacity, alice.trigger_level);

    PipeShared* shared = new PipeShared{};
    // Maximum 1, initial 1. A count of 1 means open.
    shared->instance_count = quon_semaphore_alloc(1, 1);
    shared->bobs_instance_count = quon_semaphore_alloc(1, 1);
    shared->state_transition = quon_mutex_alloc(QuonMutexTypeNormal);
    // Counts the sides that have not yet left pipe_free.
    shared->sides_inside = 2;

    PipeSideBundle bundle;
    bundle.alices_side = side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice);
    bundle.bobs_side = side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob);
    return bundle;
}

void pipe_free(PipeSide* pipe) {
    quon_check(pipe);
    quon_check(pipe->event_loop == nullptr);

    PipeShared* shared = pipe->shared;
    quon_check(quon_mutex_acquire(shared->state_transition, QuonWaitForever) == QuonStatusOk);

    // These takes do not wait. The first free finds both semaphores at 1 and takes both; the
    // second finds both at 0 and takes neither. The mutex keeps two frees running at once from
    // splitting them.
    const QuonStatus alice_taken = quon_semaphore_acquire(shared->instance_count, 0);
    const QuonStatus bob_taken = quon_semaphore_acquire(shared->bobs_instance_count, 0);
    quon_check(alice_taken == bob_taken);

    // First side to go: both counts are now 0, so the other side reads Broken and its broken
    // callback fires. Otherwise the other side is already gone.
    quon_mutex_release(shared->state_transition);
    // Copied out before the delete, because the last side frees the buffers after its PipeSide is
    // gone. Both sides hold the same two buffers, so either side's pair covers them.
    QuonStreamBuffer* buffers[] = {pipe->sending, pipe->receiving};
    delete pipe;

    // fetch_sub returns the prior value, so 1 means this is the last side out. With two frees, the
    // first sees 2 and the second sees 1.
    if(shared->sides_inside.fetch_sub(1) == 1) {
        quon_stream_buffer_free(buffers[0]);
        quon_stream_buffer_free(buffers[1]);
        quon_semaphore_free(shared->instance_count);
        quon_semaphore_free(shared->bobs_instance_count);
        quon_mutex_free(shared->state_transition);
        delete shared;
    }
}

PipeRole pipe_role(PipeSide* pipe) {
    quon_check(pipe);
    return pipe->role;
}

PipeState pipe_state(PipeSide* pipe) {
    quon_check(pipe);
    // Reads only Alice's semaphore. pipe_free takes both semaphores together, so Bob's always
    // agrees.
    return quon_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    quon_check(pipe);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t remaining = length;
    while(remaining > 0) {
        // Nobody reads a broken pipe any more: take what fits, but never wait for room there.
        const bool broken = pipe_state(pipe) == PipeStateBroken;
        // Broken pipe, 64 free bytes, 100 to send: the first pass sends 64 without waiting and the
        // second sends 0 and stops, so the call returns 64. On an open pipe, a 0 after the timeout
        // just retries.
        const size_t sent =
            quon_stream_buffer_send(pipe->sending, bytes, remaining, broken ? 0 : pipe->state_check_period);
        // When the pipe was open before the timed wait, the state is read again after it, so a
        // side freed during the wait ends the loop.
        if(sent == 0 && (broken || pipe_state(pipe) == PipeStateBroken)) break;
        bytes += sent;
        remaining -= sent;
    }
    return length - remaining;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    quon_check(pipe);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t remaining = length;
    while(remaining > 0) {
        // Buffered bytes come back before the state is checked, so a broken pipe still drains.
        // Only an empty read on a broken pipe ends the loop.
        const size_t received = quon_stream_buffer_receive(pipe->receiving, bytes, remaining, pipe->state_check_period);
        if(received == 0 && pipe_state(pipe) == PipeStateBroken) break;
        bytes += received;
        remaining -= received;
    }
    return length - remaining;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    quon_check(pipe);
    return quon_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    quon_check(pipe);
    return quon_stream_buffer_spaces_available(pipe->sending);
}

void pipe_install_as_stdio(PipeSide* pipe) {
    quon_check(pipe);
    quon_thread_set_stdout_callback(pipe_stdout_write, pipe);
    quon_thread_set_stdin_callback(pipe_stdin_read, pipe);
}

// Attaching subscribes nothing; the callback setters do that. A side can be attached to one loop
// at a time.
void pipe_attach_to_event_loop(PipeSide* pipe, QuonEventLoop* event_loop) {
    quon_check(pipe);
    quon_check(event_loop);
    quon_check(pipe->event_loop == nullptr);
    pipe->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    quon_check(pipe);
    quon_check(pipe->event_loop);
    // Covers every object this side may have subscribed. For a side that set no callback, all
    // three are skipped.
    QuonEventLoopObject* objects[] = {pipe->receiving, pipe->sending, own_semaphore(pipe)};
    for(QuonEventLoopObject* object : objects) unsubscribe_if_subscribed(pipe, object);
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    quon_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, QuonEventLoopEvent flags) {
    quon_check(pipe);
    quon_check(pipe->event_loop);
    check_callback_flags(flags);
    // Unsubscribing first lets a second call replace the subscription. With a null callback, that
    // is all that happens.
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if(callback) {
        quon_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                                (QuonEventLoopEvent)(QuonEventLoopEventIn | flags), on_receiving_ready,
                                                pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, QuonEventLoopEvent flags) {
    quon_check(pipe);
    quon_check(pipe->event_loop);
    check_callback_flags(flags);
    unsubscribe_if_subscribed(pipe, pipe->sending);
    pipe->on_space_freed = callback;
    if(callback) {
        quon_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending,
                                                (QuonEventLoopEvent)(QuonEventLoopEventOut | flags), on_sending_ready,
                                                pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, QuonEventLoopEvent flags) {
    quon_check(pipe);
    quon_check(pipe->event_loop);
    check_callback_flags(flags);
    QuonSemaphore* semaphore = own_semaphore(pipe);
    unsubscribe_if_subscribed(pipe, semaphore);
    pipe->on_pipe_broken = callback;
    if(callback) {
        // Out on a semaphore means "can be released": true once the other side took it.
        quon_event_loop_subscribe_semaphore(
            pipe->event_loop, semaphore, (QuonEventLoopEvent)(QuonEventLoopEventOut | flags), on_semaphore_ready, pipe);
    }
}

} // extern "C"
