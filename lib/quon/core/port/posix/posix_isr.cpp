// Interrupt dispatcher: one host thread stands in for the interrupt controller. It runs each
// handler under the interrupt marker and the critical lock, so handlers see interrupt context
// and exclude critical sections as on the device. Raising is synchronous (isr_run) or queued
// by priority (isr_post); the queue is fixed-size so raising never allocates.

#include "posix_task.h"

#include <cstdlib>
#include <thread>

namespace quon::port {
namespace {

constexpr size_t kQueueSize = 64;

struct Request {
    int32_t priority;
    uint64_t sequence;
    QuonPortIsr isr;
    void* context;
    const char* name;
    uint32_t number;
    bool* done; // set for synchronous requests
};

struct Dispatcher {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable finished;
    Request queue[kQueueSize];
    size_t count = 0;
    uint64_t sequence = 0;
    std::atomic<uint32_t> isr_cycles{0};
    bool started = false;
};

Dispatcher& dispatcher() {
    static Dispatcher* instance = new Dispatcher();
    return *instance;
}

thread_local bool in_isr = false;
thread_local const char* isr_name = nullptr;
thread_local uint32_t isr_number = 0;

void run_handler(const Request& request) {
    const char* saved_name = isr_name;
    uint32_t saved_number = isr_number;
    bool saved_marker = in_isr;
    in_isr = true;
    isr_name = request.name;
    isr_number = request.number;
    uint32_t start = quon_port_get_cycles();
    quon_port_critical_lock();
    request.isr(request.context);
    quon_port_critical_unlock();
    dispatcher().isr_cycles.fetch_add(quon_port_get_cycles() - start);
    in_isr = saved_marker;
    isr_name = saved_name;
    isr_number = saved_number;
}

// Takes the most urgent request: highest priority, then oldest.
Request take_next(Dispatcher& d) {
    size_t best = 0;
    for(size_t i = 1; i < d.count; i++) {
        const Request& a = d.queue[i];
        const Request& b = d.queue[best];
        if(a.priority > b.priority || (a.priority == b.priority && a.sequence < b.sequence)) best = i;
    }
    Request request = d.queue[best];
    d.queue[best] = d.queue[d.count - 1];
    d.count--;
    return request;
}

void dispatcher_main() {
    Dispatcher& d = dispatcher();
    std::unique_lock lock(d.mutex);
    while(true) {
        while(d.count == 0) d.work.wait(lock);
        Request request = take_next(d);
        lock.unlock();
        run_handler(request);
        lock.lock();
        if(request.done) {
            *request.done = true;
            d.finished.notify_all();
        }
    }
}

bool enqueue(const Request& request, bool wait_for_room) {
    Dispatcher& d = dispatcher();
    std::unique_lock lock(d.mutex);
    if(!d.started) {
        std::thread(dispatcher_main).detach();
        d.started = true;
    }
    while(d.count == kQueueSize) {
        if(!wait_for_room) return false;
        lock.unlock();
        sched_yield();
        lock.lock();
    }
    Request stored = request;
    stored.sequence = d.sequence++;
    d.queue[d.count++] = stored;
    d.work.notify_one();
    if(request.done) {
        while(!*request.done) d.finished.wait(lock);
    }
    return true;
}

} // namespace
} // namespace quon::port

using namespace quon::port;

extern "C" {

bool quon_port_in_isr(void) {
    return in_isr;
}

void quon_port_isr_run_named(QuonPortIsr isr, void* context, const char* name, uint32_t number) {
    if(!isr) abort();
    Request request{0, 0, isr, context, name, number, nullptr};
    if(in_isr) {
        // Raised from a handler: runs nested, as a higher-priority interrupt would.
        run_handler(request);
        return;
    }
    // The dispatcher needs the critical lock; waiting for it while holding that lock would
    // never end.
    if(quon_port_critical_depth() != 0) abort();
    bool done = false;
    request.priority = INT32_MAX;
    request.done = &done;
    enqueue(request, true);
}

void quon_port_isr_run(QuonPortIsr isr, void* context) {
    quon_port_isr_run_named(isr, context, nullptr, 0);
}

bool quon_port_isr_post(int32_t priority, QuonPortIsr isr, void* context) {
    if(!isr) abort();
    Request request{priority, 0, isr, context, nullptr, 0, nullptr};
    return enqueue(request, false);
}

uint32_t quon_port_isr_get_time_total(void) {
    return dispatcher().isr_cycles.load();
}

const char* quon_port_isr_current_name(void) {
    return in_isr ? isr_name : nullptr;
}

uint32_t quon_port_isr_current_number(void) {
    return in_isr ? isr_number : 0;
}

} // extern "C"
