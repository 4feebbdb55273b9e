// Event flag: 24 bits guarded by a monitor. Set and clear from interrupt context are deferred
// to the timer service task, which applies them (and wakes loops) like a thread would.

#include <core/check.h>
#include <core/event_flag.h>
#include <core/event_loop_link.h>
#include <core/kernel.h>
#include <core/port/quon_port.h>
#include <core/timer.h>

#include "event_loop_contracts_i.h"

// The monitor guards word and wakes waiters. The link lets event loops subscribe to the flag.
struct QuonEventFlag {
    QuonPortMonitor* monitor;
    QuonEventLoopLink event_loop_link;
    uint32_t word;
};

namespace {

// Errors are returned through the same uint32_t result as flag words.
constexpr uint32_t kStatusResource = uint32_t(QuonStatusErrorResource);
constexpr uint32_t kStatusTimeout = uint32_t(QuonStatusErrorTimeout);

QuonEventLoopLink* get_link(QuonEventLoopObject* object) {
    return &static_cast<QuonEventFlag*>(object)->event_loop_link;
}

// In is level-true when any bit is set, Out when at least one of the 24 bits is clear. For
// example, word 0 makes In false and Out true. Any other event crashes.
bool get_level(QuonEventLoopObject* object, QuonEventLoopEvent event) {
    const uint32_t word = quon_event_flag_get(static_cast<QuonEventFlag*>(object));
    if(event == QuonEventLoopEventIn) return (word & QUON_EVENT_FLAG_MASK) != 0;
    if(event == QuonEventLoopEventOut) return (word & QUON_EVENT_FLAG_MASK) != QUON_EVENT_FLAG_MASK;
    quon_crash(nullptr);
}

// notify_all wakes every waiter, because each may be waiting for different bits.
uint32_t set_now(QuonEventFlag* flag, uint32_t bits) {
    // The critical section makes the notification match the state change: a loop cannot see
    // the bits before it has been told about them.
    QUON_CRITICAL_ENTER();
    quon_port_monitor_lock(flag->monitor);
    flag->word |= bits;
    const uint32_t word = flag->word;
    quon_port_monitor_notify_all(flag->monitor);
    quon_port_monitor_unlock(flag->monitor);
    // The word always contains the bits after the OR, so this skips the notification only when
    // bits is 0.
    if(word & bits) quon_event_loop_link_notify(&flag->event_loop_link, QuonEventLoopEventIn);
    QUON_CRITICAL_EXIT();
    return word;
}

// The word before the clear is returned. Waiters only wait for bits to be set, so no monitor
// wakeup is needed.
uint32_t clear_now(QuonEventFlag* flag, uint32_t bits) {
    QUON_CRITICAL_ENTER();
    quon_port_monitor_lock(flag->monitor);
    const uint32_t before = flag->word;
    flag->word &= ~bits;
    quon_port_monitor_unlock(flag->monitor);
    // Out is notified only if a set bit was actually cleared.
    if(before & bits) quon_event_loop_link_notify(&flag->event_loop_link, QuonEventLoopEventOut);
    QUON_CRITICAL_EXIT();
    return before;
}

// These run on the timer service task, where waking waiters and loops is allowed.
void deferred_set(void* context, uint32_t bits) {
    set_now(static_cast<QuonEventFlag*>(context), bits);
}

void deferred_clear(void* context, uint32_t bits) {
    clear_now(static_cast<QuonEventFlag*>(context), bits);
}

} // namespace

extern "C" {

const QuonEventLoopContract quon_event_flag_event_loop_contract = {get_link, get_level};

QuonEventFlag* quon_event_flag_alloc(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    // Value-initialised, so the word starts at 0.
    auto* flag = new QuonEventFlag{};
    flag->monitor = quon_port_monitor_alloc();
    return flag;
}

void quon_event_flag_free(QuonEventFlag* flag) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(flag);
    // The flag must have been unsubscribed from every loop before it is freed.
    quon_check(quon_event_loop_link_is_empty(&flag->event_loop_link));
    quon_port_monitor_free(flag->monitor);
    delete flag;
}

uint32_t quon_event_flag_set(QuonEventFlag* flag, uint32_t bits) {
    quon_check(flag);
    quon_check((bits & ~QUON_EVENT_FLAG_MASK) == 0);
    if(quon_kernel_is_irq_or_masked()) {
        // Interrupt handlers must not wake waiters directly: the timer service does it.
        return quon_timer_pending_callback(deferred_set, flag, bits) ? bits : kStatusResource;
    }
    return set_now(flag, bits);
}

uint32_t quon_event_flag_clear(QuonEventFlag* flag, uint32_t bits) {
    quon_check(flag);
    quon_check((bits & ~QUON_EVENT_FLAG_MASK) == 0);
    if(quon_kernel_is_irq_or_masked()) {
        // The word is read before the deferred clear applies, matching clear_now's return of the
        // word before the clear.
        const uint32_t word = quon_event_flag_get(flag);
        return quon_timer_pending_callback(deferred_clear, flag, bits) ? word : kStatusResource;
    }
    return clear_now(flag, bits);
}

uint32_t quon_event_flag_get(QuonEventFlag* flag) {
    quon_check(flag);
    quon_port_monitor_lock(flag->monitor);
    const uint32_t word = flag->word;
    quon_port_monitor_unlock(flag->monitor);
    return word;
}

uint32_t quon_event_flag_wait(QuonEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(flag);
    quon_check(bits != 0);
    quon_check((bits & ~QUON_EVENT_FLAG_MASK) == 0);
    const bool all = (options & QuonWaitOptionAll) != 0;
    const bool no_clear = (options & QuonWaitOptionNoClear) != 0;
    // The deadline is computed once, so wakeups that do not satisfy the wait do not extend it.
    const uint64_t deadline = quon_port_deadline(timeout);
    quon_port_monitor_lock(flag->monitor);
    auto satisfied = [&] {
        const uint32_t present = flag->word & bits;
        // For example, with bits 0b011 and word 0b001, Any is satisfied but All is not.
        return all ? present == bits : present != 0;
    };
    while(!satisfied()) {
        // A timeout of 0 only polls and reports a resource error, not a timeout.
        if(timeout == 0 || !quon_port_monitor_wait(flag->monitor, deadline)) {
            // Rechecks after a failed wait, in case the bits arrived at the deadline.
            if(satisfied()) break;
            quon_port_monitor_unlock(flag->monitor);
            return timeout == 0 ? kStatusResource : kStatusTimeout;
        }
    }
    const uint32_t word = flag->word;
    if(!no_clear) flag->word &= ~bits;
    quon_port_monitor_unlock(flag->monitor);
    // Out is notified after unlocking, even when QuonWaitOptionNoClear left the bits set.
    quon_event_loop_link_notify(&flag->event_loop_link, QuonEventLoopEventOut);
    return word;
}

} // extern "C"
