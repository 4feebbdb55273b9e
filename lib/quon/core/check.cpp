#include <core/check.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr_heap.h>
#include <core/port/quon_port.h>
#include <core/thread.h>

#include "check_i.h"
#include "log_i.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr size_t kCrashRegisterCount = QUON_PORT_CRASH_REGISTER_COUNT;
// How long the crash path waits for a log line another thread has begun.
constexpr uint32_t kLogLineWaitMs = 500;

// Written only by the crash path, kept in globals so a debugger finds them after the halt.
const char* volatile crash_message = nullptr;
uintptr_t crash_registers[kCrashRegisterCount + 1]; // r0..r11, then lr

QuonCrashHandler crash_handler_installed = nullptr;

std::atomic<bool> crash_in_progress{false};
thread_local bool crash_in_this_thread = false;

// The host has no r0..r11: the port maps its own registers onto the report's (port/).
void crash_save_registers(const QuonPortRegisters& registers) {
    for(size_t i = 0; i < kCrashRegisterCount; i++) crash_registers[i] = registers.general[i];
    crash_registers[kCrashRegisterCount] = registers.link;
}

void crash_put_size(size_t value) {
    char digits[24];
    const int length = snprintf(digits, sizeof(digits), "%zu", value);
    quon_log_tx(reinterpret_cast<const uint8_t*>(digits), static_cast<size_t>(length));
}

const char* crash_resolve_message(const char* message) {
    if(message == nullptr) return "Fatal Error";
    if(message == QUON_CRASH_MESSAGE_ASSERT) return "quon_assert failed";
    if(message == QUON_CRASH_MESSAGE_CHECK) return "quon_check failed";
    return message;
}

} // namespace

extern "C" {

void quon_crash_set_handler(QuonCrashHandler handler) {
    crash_handler_installed = handler;
}

void quon_crash_handler(void) {
    if(crash_handler_installed) {
        crash_handler_installed();
    } else {
        quon_log_puts("No additional crash handler defined.\r\n");
    }
}

void quon_crash_put_hex(uintptr_t value) {
    char digits[24];
    const int length = snprintf(digits, sizeof(digits), "%lx", static_cast<unsigned long>(value));
    quon_log_tx(reinterpret_cast<const uint8_t*>(digits), static_cast<size_t>(length));
}

[[noreturn]] void __quon_crash_implementation(const char* message) {
    QuonPortRegisters registers;
    quon_port_registers_capture(&registers);
    registers.link = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    quon_crash_with_registers(message, &registers, nullptr, nullptr);
}

[[noreturn]] void quon_crash_with_registers(const char* message, const QuonPortRegisters* registers,
                                            QuonCrashPrelude prelude, const void* prelude_context) {
    // A crash inside the crash report (a failing check in a log handler, say) halts at once.
    // A second thread crashing meanwhile stays parked: the first report is the one that counts.
    if(crash_in_this_thread) quon_port_halt();
    crash_in_this_thread = true;
    if(crash_in_progress.exchange(true)) quon_port_park();

    // Thread facts are read before interrupts are masked: the thread queries answer nothing
    // from interrupt context.
    const bool in_isr = quon_port_in_isr();
    const char* isr_name = in_isr ? quon_port_isr_current_name() : nullptr;
    const uint32_t isr_number = in_isr ? quon_port_isr_current_number() : 0;
    QuonThread* thread = in_isr ? nullptr : quon_thread_get_current();
    const char* thread_name = thread ? quon_thread_get_name(quon_thread_get_current_id()) : nullptr;
    const uint32_t stack_free = in_isr ? 0 : quon_thread_get_stack_space(quon_thread_get_current_id());
    quon_log_crash_begin(kLogLineWaitMs);

    // Interrupts stay masked until the halt; from here on the output follows the interrupt
    // rule of quon_log_tx (dropped while another thread is in the middle of a log line).
    __quon_critical_enter();
    crash_save_registers(*registers);
    crash_message = crash_resolve_message(message);

    if(prelude) prelude(prelude_context);

    quon_log_puts("\r\n\033[0;31m[CRASH]");
    if(in_isr) {
        quon_log_puts("[ISR ");
        if(isr_name) {
            quon_log_puts(isr_name);
        } else {
            quon_log_putu32(isr_number);
        }
        quon_log_puts("] ");
    } else if(thread) {
        quon_log_puts("[");
        quon_log_puts(thread_name ? thread_name : "");
        quon_log_puts("] ");
    } else {
        quon_log_puts("[main] ");
    }
    quon_log_puts(crash_message);

    for(size_t i = 0; i < kCrashRegisterCount; i++) {
        quon_log_puts("\r\n\tr");
        quon_log_putu32(static_cast<uint32_t>(i));
        quon_log_puts(" : ");
        quon_crash_put_hex(crash_registers[i]);
    }
    quon_log_puts("\r\n\tlr : ");
    quon_crash_put_hex(crash_registers[kCrashRegisterCount]);

    if(!in_isr) {
        quon_log_puts("\r\n\tstack watermark: ");
        quon_log_putu32(stack_free);
    }

    // Read without the heap lock: the crash may have happened while it was held.
    const quon::MemmgrHeap& heap = quon::memmgr_heap_global();
    quon_log_puts("\r\n\t     heap total: ");
    crash_put_size(heap.get_total());
    quon_log_puts("\r\n\t      heap free: ");
    crash_put_size(heap.get_free());
    quon_log_puts("\r\n\t heap watermark: ");
    crash_put_size(heap.get_minimum_free());
    quon_log_puts("\r\n\n");

    quon_crash_handler();

    quon_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    quon_log_puts("\033[0m\r\n");

    quon_port_halt();
}

} // extern "C"
