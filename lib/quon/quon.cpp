#include <quon/quon.h>

#include <core/check.h>
#include <core/fault.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <core/port/quon_port.h>

#include <stdint.h>

extern "C" {

void quon_init(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(!quon_kernel_is_running());

    quon_thread_init();
    quon_log_init();
    quon_record_init();
    // Processor faults end in the fault report and the crash report, as failed checks do.
    quon_fault_init();
}

void quon_run(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(!quon_kernel_is_running());

    quon_kernel_start();
    // The scheduler now runs every task; the thread that started it has nothing left to do and
    // must never come back to its caller, which treats a return as a dead kernel.
    for(;;) {
        quon_port_sleep_ticks(UINT32_MAX - 1);
    }
}

void quon_background(void) {
    quon_thread_scrub();
}

} // extern "C"
