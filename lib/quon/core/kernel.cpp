// Kernel state, time functions and critical sections over the port layer.

#include <core/check.h>
#include <core/kernel.h>
#include <core/port/quon_port.h>

#include "timer_service_i.h"

namespace {

QuonPortTask idle_task;

// The idle task has nothing to do on the host: the processor idles in the host's own
// scheduler. It exists so the thread list shows it, as on the device. It sleeps in the
// plainest wait there is, so its host stack use stays within the device's 512 bytes.
void idle_task_body(void*) {
    while(true) quon_port_sleep_ticks(UINT32_MAX - 1);
}

constexpr size_t kIdleStackSize = 512;

} // namespace

extern "C" {

bool quon_kernel_is_irq_or_masked(void) {
    if(quon_port_in_isr()) return true;
    return quon_port_scheduler_is_running() && quon_port_critical_depth() > 0;
}

bool quon_kernel_is_running(void) {
    return quon_port_scheduler_is_running();
}

int32_t quon_kernel_lock(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    int32_t previous = quon_port_kernel_is_locked() ? 1 : 0;
    quon_port_kernel_lock();
    return previous;
}

int32_t quon_kernel_unlock(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(quon_port_kernel_is_locked());
    quon_port_kernel_unlock();
    return 1;
}

void quon_kernel_start(void) {
    quon_check(!quon_port_in_isr());
    quon_check(!quon_kernel_is_running());
    quon_port_task_create(&idle_task, "(-_-)", idle_task_body, nullptr, kIdleStackSize, 0);
    quon_timer_service_start();
    quon_port_scheduler_mark_running();
}

uint32_t quon_kernel_get_tick_frequency(void) {
    return QUON_PORT_TICK_HZ;
}

uint32_t quon_get_tick(void) {
    return quon_port_get_tick();
}

uint32_t quon_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void quon_delay_tick(uint32_t ticks) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(quon_port_task_current() != &idle_task);
    if(ticks == 0) {
        quon_port_yield();
    } else {
        quon_port_sleep_ticks(ticks);
    }
}

void quon_delay_ms(uint32_t milliseconds) {
    if(!quon_kernel_is_irq_or_masked() && quon_kernel_is_running()) {
        if(milliseconds == 0 || milliseconds == QuonWaitForever || milliseconds == QuonWaitForever - 1) {
            quon_delay_tick(milliseconds);
        } else {
            // A sleep of n ticks may start just before a tick boundary; one more guarantees
            // that n whole milliseconds pass.
            quon_delay_tick(milliseconds + 1);
        }
    } else {
        // Spin in chunks so the microsecond count never overflows.
        while(milliseconds > 0) {
            uint32_t chunk = milliseconds > 1000000U ? 1000000U : milliseconds;
            quon_port_delay_us(chunk * 1000U);
            milliseconds -= chunk;
        }
    }
}

void quon_delay_us(uint32_t microseconds) {
    quon_port_delay_us(microseconds);
}

QuonCriticalInfo __quon_critical_enter(void) {
    QuonCriticalInfo info;
    info.isrm = quon_port_critical_depth();
    info.from_isr = quon_kernel_is_irq_or_masked();
    info.kernel_running = quon_kernel_is_running();
    // Interrupt handler, already masked, scheduler's nested section or interrupts disabled:
    // on the host all of them are the one critical lock that handlers also hold.
    quon_port_critical_lock();
    return info;
}

void __quon_critical_exit(QuonCriticalInfo info) {
    quon_port_critical_unlock();
    quon_check(quon_port_critical_depth() == info.isrm);
}

} // extern "C"
