// Serial control service: the "SerialControlDriver" thread owns the six port handles and
// serves acquire, release, in-use and logging requests one at a time, so a port has exactly
// one owner and the log output moves off a port while someone else owns it.

#include <quon_hal_memory.h>
#include <quon_hal_serial.h>

#include "hal_internal.h"
#include "hal_serial_i.h"

#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/thread.h>

#define TAG "QuonHal"

namespace {

// Stop does nothing in serve(); the thread loop returns after answering it.
enum class Request { Stop, Acquire, Release, InUse, Logging };

// One request, copied by value into the queue. result points at a variable on the caller's stack,
// which stays valid because request() waits on done before returning.
struct Message {
    Request type;
    QuonHalSerialId id;
    uint32_t baud;
    QuonHalSerialHandle* handle;
    void* result;
    QuonEventFlag* done;
};

constexpr uint32_t kDone = 1;

// Only the control thread reads or writes in_use and the log fields while it runs; thread and
// queue are set by init and read by deinit. log_id equal to QuonHalSerialIdMax means no logging
// port is configured.
struct Control {
    QuonThread* thread = nullptr;
    QuonMessageQueue* queue = nullptr;
    bool in_use[QuonHalSerialIdMax] = {};
    QuonHalSerialId log_id = QuonHalSerialIdMax;
    uint32_t log_baud = 0;
    bool log_attached = false;
    bool heap_reported = false;
} g_control;

// Log handler: context is the port handle registered by attach_log.
void log_output(const uint8_t* data, size_t size, void* context) {
    quon_hal_serial_tx(static_cast<QuonHalSerialHandle*>(context), data, size, 0xFFFFFFFFu);
}

void attach_log() {
    // The checks run in order, so in_use is indexed only once log_id is below QuonHalSerialIdMax.
    // If the port is owned, logging stays off until that port's Release calls this again.
    if(g_control.log_id == QuonHalSerialIdMax || g_control.log_attached || g_control.in_use[g_control.log_id]) return;
    QuonHalSerialHandle* handle = hal::serial_handle(g_control.log_id);
    // The port is initialised before the handler is added, so the first log line goes to a ready
    // port.
    quon_hal_serial_init(handle, g_control.log_baud);
    quon_log_add_handler({log_output, handle});
    g_control.log_attached = true;
    // the heap size is reported once the log first has somewhere to go
    if(!g_control.heap_reported) {
        g_control.heap_reported = true;
        QUON_LOG_I(TAG, "Heap region: %zu bytes", quon_hal_memory_get_region(0)->size);
    }
}

void detach_log() {
    if(!g_control.log_attached) return;
    QuonHalSerialHandle* handle = hal::serial_handle(g_control.log_id);
    // The handler is removed before deinit, so no log write reaches a deinitialised port.
    quon_log_remove_handler({log_output, handle});
    quon_hal_serial_deinit(handle);
    g_control.log_attached = false;
}

void serve(Message& m) {
    switch(m.type) {
    case Request::Acquire:
        // A port that is already owned gets a null handle back at once instead of waiting.
        if(g_control.in_use[m.id]) {
            *static_cast<QuonHalSerialHandle**>(m.result) = nullptr;
            break;
        }
        // Handing the log port to an owner first takes the log off it and deinitialises it.
        if(m.id == g_control.log_id) detach_log();
        g_control.in_use[m.id] = true;
        *static_cast<QuonHalSerialHandle**>(m.result) = hal::serial_handle(m.id);
        break;
    case Request::Release:
        // Releasing a port nobody holds fails the check. Releasing the log port puts logging back
        // on it at the stored baud.
        quon_check(g_control.in_use[m.id]);
        quon_hal_serial_deinit(m.handle);
        g_control.in_use[m.id] = false;
        if(m.id == g_control.log_id) attach_log();
        break;
    case Request::InUse: *static_cast<bool*>(m.result) = g_control.in_use[m.id]; break;
    case Request::Logging:
        // The old log port is detached before the new one is recorded. Id QuonHalSerialIdMax turns
        // logging off. If the new port is owned, attaching waits for its release.
        detach_log();
        g_control.log_id = m.id;
        g_control.log_baud = m.baud;
        attach_log();
        break;
    case Request::Stop: break;
    }
}

int32_t control_thread(void*) {
    while(true) {
        Message m;
        quon_check(quon_message_queue_get(g_control.queue, &m, QuonWaitForever) == QuonStatusOk);
        serve(m);
        // Stop is answered before the thread returns, so deinit's request() returns and its join
        // can finish.
        bool stop = m.type == Request::Stop;
        if(m.done != nullptr) quon_event_flag_set(m.done, kDone);
        if(stop) return 0;
    }
}

// A synchronous round trip. It blocks, so it is refused in interrupt or masked context. Each call
// allocates its own event flag and frees it after the reply.
void request(Request type, QuonHalSerialId id, uint32_t baud, QuonHalSerialHandle* handle, void* result) {
    quon_check(g_control.queue != nullptr);
    quon_check(!quon_kernel_is_irq_or_masked());
    QuonEventFlag* done = quon_event_flag_alloc();
    Message m{type, id, baud, handle, result, done};
    quon_check(quon_message_queue_put(g_control.queue, &m, QuonWaitForever) == QuonStatusOk);
    quon_event_flag_wait(done, kDone, QuonWaitOptionAny, QuonWaitForever);
    quon_event_flag_free(done);
}

} // namespace

extern "C" {

void quon_hal_serial_control_init(void) {
    // Initialising twice fails; deinit resets thread to null so init can run again.
    quon_check(g_control.thread == nullptr);
    // Up to 8 requests can wait; further callers block in put.
    g_control.queue = quon_message_queue_alloc(8, sizeof(Message));
    g_control.thread = quon_thread_alloc_ex("SerialControlDriver", 512, control_thread, nullptr);
    quon_thread_set_priority(g_control.thread, QuonThreadPriorityHighest);
    quon_thread_start(g_control.thread);
}

/// Stops the service and frees it (tests power the board down with it).
void quon_hal_serial_control_deinit(void) {
    if(g_control.thread == nullptr) return;
    // Logging is turned off before Stop, so no log handler still points at a port handle once the
    // thread is gone.
    request(Request::Logging, QuonHalSerialIdMax, 0, nullptr, nullptr);
    request(Request::Stop, QuonHalSerialIdMax, 0, nullptr, nullptr);
    quon_thread_join(g_control.thread);
    quon_thread_free(g_control.thread);
    quon_message_queue_free(g_control.queue);
    // Ports still held by owners are deinitialised here, after the thread has ended.
    for(int id = 0; id < QuonHalSerialIdMax; id++) {
        if(g_control.in_use[id]) quon_hal_serial_deinit(hal::serial_handle(static_cast<QuonHalSerialId>(id)));
    }
    g_control = Control{};
}

QuonHalSerialHandle* quon_hal_serial_control_acquire(QuonHalSerialId id) {
    quon_check(id >= 0 && id < QuonHalSerialIdMax);
    QuonHalSerialHandle* handle = nullptr;
    request(Request::Acquire, id, 0, nullptr, &handle);
    return handle;
}

void quon_hal_serial_control_release(QuonHalSerialHandle* handle) {
    quon_check(handle != nullptr);
    // The id comes from the handle, so the handle must be one handed out by acquire.
    request(Request::Release, quon_hal_serial_get_id(handle), 0, handle, nullptr);
}

bool quon_hal_serial_control_is_in_use(QuonHalSerialId id) {
    quon_check(id >= 0 && id < QuonHalSerialIdMax);
    bool in_use = false;
    request(Request::InUse, id, 0, nullptr, &in_use);
    return in_use;
}

void quon_hal_serial_control_set_logging_config(QuonHalSerialId id, uint32_t baud) {
    // Unlike the other calls, QuonHalSerialIdMax is accepted here; it means logging off.
    quon_check(id >= 0 && id <= QuonHalSerialIdMax);
    request(Request::Logging, id, baud, nullptr, nullptr);
}

} // extern "C"
