// Software timers and the timer service task "TimersSrv".
//
// Timer operations only queue commands; the service applies them in order, keeps the active
// timers sorted by expiry and runs callbacks on its own task. The same command queue carries
// function calls deferred from interrupt handlers; it is fixed-size so that interrupt handlers
// never allocate and simply fail when it is full.

#include <core/check.h>
#include <core/kernel.h>
#include <core/port/quon_port.h>
#include <core/thread.h>
#include <core/timer.h>

#include "timer_service_i.h"

struct QuonTimer {
    QuonTimerCallback cb_func;
    void* cb_context;
    bool periodic;
    // Owned by the service task (under the service monitor).
    bool active;
    uint32_t period;
    uint64_t expiry_us;
    QuonTimer* next;
    QuonTimer* prev;
};

namespace {

constexpr size_t kQueueLength = 32;
constexpr uint32_t kServicePriority = 2;
constexpr size_t kServiceStackSize = 1024;

enum class CommandKind : uint8_t { Start, Stop, Delete, Call };

struct Command {
    CommandKind kind;
    QuonTimer* timer;
    uint32_t value;
    uint64_t issued_us;
    QuonTimerPendigCallback function;
    void* context;
};

struct Service {
    QuonPortMonitor* monitor = nullptr;
    Command queue[kQueueLength];
    size_t head = 0;
    size_t count = 0;
    QuonTimer* active = nullptr; // sorted by expiry, soonest first
    QuonPortTask task;
    bool started = false;
};

Service& service() {
    static Service* instance = [] {
        auto* created = new Service();
        created->monitor = quon_port_monitor_alloc();
        return created;
    }();
    return *instance;
}

void list_remove(Service& s, QuonTimer* timer) {
    if(!timer->active) return;
    if(timer->prev) timer->prev->next = timer->next;
    if(timer->next) timer->next->prev = timer->prev;
    if(s.active == timer) s.active = timer->next;
    timer->next = timer->prev = nullptr;
    timer->active = false;
}

void list_insert(Service& s, QuonTimer* timer) {
    QuonTimer* previous = nullptr;
    QuonTimer* cursor = s.active;
    // Equal expiry keeps command order.
    while(cursor && cursor->expiry_us <= timer->expiry_us) {
        previous = cursor;
        cursor = cursor->next;
    }
    timer->prev = previous;
    timer->next = cursor;
    if(cursor) cursor->prev = timer;
    if(previous) {
        previous->next = timer;
    } else {
        s.active = timer;
    }
    timer->active = true;
}

// Queues a command. Interrupt handlers never wait; threads wait for room.
bool enqueue(const Command& command) {
    Service& s = service();
    const bool from_isr = quon_kernel_is_irq_or_masked();
    quon_port_monitor_lock(s.monitor);
    while(s.count == kQueueLength) {
        if(from_isr) {
            quon_port_monitor_unlock(s.monitor);
            return false;
        }
        quon_port_monitor_wait(s.monitor, UINT64_MAX);
    }
    s.queue[(s.head + s.count) % kQueueLength] = command;
    s.count++;
    quon_port_monitor_notify_all(s.monitor);
    quon_port_monitor_unlock(s.monitor);
    return true;
}

void service_body(void*) {
    Service& s = service();
    quon_port_monitor_lock(s.monitor);
    while(true) {
        if(s.count > 0) {
            Command command = s.queue[s.head];
            s.head = (s.head + 1) % kQueueLength;
            s.count--;
            quon_port_monitor_notify_all(s.monitor); // room for waiting senders
            switch(command.kind) {
            case CommandKind::Start:
                list_remove(s, command.timer);
                command.timer->period = command.value;
                command.timer->expiry_us = command.issued_us + uint64_t(command.value) * 1000ULL;
                list_insert(s, command.timer);
                break;
            case CommandKind::Stop:
            case CommandKind::Delete: list_remove(s, command.timer); break;
            case CommandKind::Call:
                quon_port_monitor_unlock(s.monitor);
                command.function(command.context, command.value);
                quon_port_monitor_lock(s.monitor);
                break;
            }
            continue;
        }
        const uint64_t now = quon_port_get_us();
        QuonTimer* first = s.active;
        if(first && first->expiry_us <= now) {
            list_remove(s, first);
            if(first->periodic) {
                // Next period counts from the previous expiry, so the timer keeps its phase;
                // periods missed while the service was busy follow in quick succession.
                first->expiry_us += uint64_t(first->period) * 1000ULL;
                list_insert(s, first);
            }
            QuonTimerCallback callback = first->cb_func;
            void* context = first->cb_context;
            quon_port_monitor_unlock(s.monitor);
            callback(context);
            quon_port_monitor_lock(s.monitor);
            continue;
        }
        quon_port_monitor_wait(s.monitor, first ? first->expiry_us : UINT64_MAX);
    }
}

void flush_marker(void* context, uint32_t) {
    Service& s = service();
    quon_port_monitor_lock(s.monitor);
    *static_cast<bool*>(context) = true;
    quon_port_monitor_notify_all(s.monitor);
    quon_port_monitor_unlock(s.monitor);
}

Command timer_command(CommandKind kind, QuonTimer* timer, uint32_t value) {
    return Command{kind, timer, value, quon_port_get_us(), nullptr, nullptr};
}

} // namespace

extern "C" {

void quon_timer_service_start(void) {
    Service& s = service();
    quon_check(!s.started);
    s.started = true;
    quon_port_task_create(&s.task, "TimersSrv", service_body, nullptr, kServiceStackSize, kServicePriority);
}

QuonTimer* quon_timer_alloc(QuonTimerCallback callback, QuonTimerType type, void* context) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(callback);
    quon_check(type == QuonTimerTypeOnce || type == QuonTimerTypePeriodic);
    auto* timer = new QuonTimer{};
    timer->cb_func = callback;
    timer->cb_context = context;
    timer->periodic = type == QuonTimerTypePeriodic;
    return timer;
}

void quon_timer_free(QuonTimer* timer) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(timer);
    quon_check(enqueue(timer_command(CommandKind::Delete, timer, 0)));
    // A callback may be running or queued: release only after the service has caught up.
    quon_timer_flush();
    delete timer;
}

QuonStatus quon_timer_start(QuonTimer* timer, uint32_t ticks) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(timer);
    quon_check(ticks != QuonWaitForever);
    return enqueue(timer_command(CommandKind::Start, timer, ticks)) ? QuonStatusOk : QuonStatusErrorResource;
}

QuonStatus quon_timer_restart(QuonTimer* timer, uint32_t ticks) {
    // Setting the period and resetting both start the period from now.
    return quon_timer_start(timer, ticks);
}

QuonStatus quon_timer_stop(QuonTimer* timer) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(timer);
    quon_check(enqueue(timer_command(CommandKind::Stop, timer, 0)));
    return QuonStatusOk;
}

bool quon_timer_is_running(QuonTimer* timer) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(timer);
    Service& s = service();
    quon_port_monitor_lock(s.monitor);
    bool active = timer->active;
    quon_port_monitor_unlock(s.monitor);
    return active;
}

void quon_timer_flush(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    Service& s = service();
    // The service cannot wait for itself.
    quon_check(!s.started || quon_port_task_current() != &s.task);
    bool done = false;
    quon_check(quon_timer_pending_callback(flush_marker, &done, 0));
    quon_port_monitor_lock(s.monitor);
    while(!done) quon_port_monitor_wait(s.monitor, UINT64_MAX);
    quon_port_monitor_unlock(s.monitor);
}

bool quon_timer_pending_callback(QuonTimerPendigCallback callback, void* context, uint32_t arg) {
    quon_check(callback);
    Command command{CommandKind::Call, nullptr, arg, 0, callback, context};
    return enqueue(command);
}

} // extern "C"
