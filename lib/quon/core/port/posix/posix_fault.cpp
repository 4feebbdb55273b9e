// Processor faults on the host: the fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) stand in
// for the device's fault exceptions. The handler runs on an alternate signal stack of the
// faulting thread, translates what the host reports into the device's fault kinds and status
// bits, and hands them to the core runtime's fault report, which never returns.
//
// Sanitizer builds leave the fault signals to the sanitizer: its own report (with a stack
// trace) is the more useful one there, and it relies on its own handlers and signal stacks.

#include "posix_task.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quon::port {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerOwnsFaults = true;
#else
constexpr bool kSanitizerOwnsFaults = false;
#endif

// The fault report formats numbers and calls the log outputs (the serial port model writes to
// a file descriptor): far more than the C library's minimum signal stack.
constexpr size_t kSignalStackSize = 64 * 1024;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<QuonPortFaultHandler> fault_handler{nullptr};

size_t page_size() {
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

// The twelve registers of the crash report. On x86-64 these are the first twelve saved general
// registers (r8 to r15, rdi, rsi, rbp, rbx), on AArch64 x0 to x11; other hosts show zeros.
void registers_from_context(const ucontext_t& context, QuonPortRegisters* registers) {
    for(size_t i = 0; i < QUON_PORT_CRASH_REGISTER_COUNT; i++) {
#if defined(__x86_64__)
        registers->general[i] = static_cast<uintptr_t>(context.uc_mcontext.gregs[i]);
#elif defined(__aarch64__)
        registers->general[i] = static_cast<uintptr_t>(context.uc_mcontext.regs[i]);
#else
        (void)context;
        registers->general[i] = 0;
#endif
    }
}

void pc_sp_from_context(const ucontext_t& context, uintptr_t* pc, uintptr_t* sp, uintptr_t* link) {
#if defined(__x86_64__)
    *pc = static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
    *sp = static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
    // x86-64 has no link register: the faulting instruction's address stands in for it.
    *link = *pc;
#elif defined(__aarch64__)
    *pc = static_cast<uintptr_t>(context.uc_mcontext.pc);
    *sp = static_cast<uintptr_t>(context.uc_mcontext.sp);
    *link = static_cast<uintptr_t>(context.uc_mcontext.regs[30]);
#else
    (void)context;
    *pc = *sp = *link = 0;
#endif
}

bool sent_by_process(const siginfo_t& info) {
    return info.si_code == SI_USER || info.si_code == SI_QUEUE || info.si_code == SI_TKILL;
}

bool in_stack_guard(uintptr_t address) {
    const PosixTask* task = current_task_or_null();
    if(!task || !task->stack_owned) return false;
    const uintptr_t guard = reinterpret_cast<uintptr_t>(task->mapping);
    return address >= guard && address < guard + page_size();
}

const char* signal_name(int signal_number) {
    switch(signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    default: return "SIGFPE";
    }
}

// The device's view of a fault raised by the processor itself.
void classify(int signal_number, const siginfo_t& info, QuonPortFault* fault, const char** cause) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info.si_addr);
    switch(signal_number) {
    case SIGSEGV:
        fault->kind = QuonPortFaultKindMemManage;
        fault->address_valid = true;
        fault->address = address;
        fault->status = address == fault->pc ? QuonPortFaultStatusInstructionAccess : QuonPortFaultStatusDataAccess;
        if(in_stack_guard(address)) {
            *cause = "stack guard page hit";
        } else {
            *cause = info.si_code == SEGV_MAPERR ? "address not mapped" : "access not permitted";
        }
        break;
    case SIGBUS:
        if(info.si_code == BUS_ADRALN) {
            fault->kind = QuonPortFaultKindUsage;
            fault->status = QuonPortFaultStatusUnaligned;
            *cause = "misaligned address";
        } else {
            fault->kind = QuonPortFaultKindBus;
            fault->status = QuonPortFaultStatusPreciseData;
            fault->address_valid = true;
            fault->address = address;
            *cause = info.si_code == BUS_ADRERR ? "address does not exist" : "object-specific hardware error";
        }
        break;
    case SIGILL:
        fault->kind = QuonPortFaultKindUsage;
        switch(info.si_code) {
        case ILL_PRVOPC:
        case ILL_PRVREG:
            fault->status = QuonPortFaultStatusInvalidState;
            *cause = "privileged instruction";
            break;
        case ILL_COPROC:
            fault->status = QuonPortFaultStatusNoCoprocessor;
            *cause = "coprocessor error";
            break;
        case ILL_BADSTK:
            fault->status = QuonPortFaultStatusStackOverflow;
            *cause = "internal stack error";
            break;
        default:
            fault->status = QuonPortFaultStatusUndefinedInstruction;
            *cause = "illegal instruction";
            break;
        }
        break;
    default: // SIGFPE
        if(info.si_code == FPE_INTDIV || info.si_code == FPE_INTOVF) {
            fault->kind = QuonPortFaultKindUsage;
            fault->status = QuonPortFaultStatusDivideByZero;
            *cause = info.si_code == FPE_INTDIV ? "integer divide by zero" : "integer overflow";
        } else {
            fault->kind = QuonPortFaultKindFpu;
            *cause = "floating-point exception";
        }
        break;
    }
}

// A fault signal sent by another process (kill -SEGV) has no faulting access: it is reported
// with the kind of its signal and the sender, without status bits or an address.
QuonPortFaultKind kind_of_sent_signal(int signal_number) {
    switch(signal_number) {
    case SIGSEGV: return QuonPortFaultKindMemManage;
    case SIGBUS: return QuonPortFaultKindBus;
    default: return QuonPortFaultKindUsage;
    }
}

void on_fault_signal(int signal_number, siginfo_t* info, void* raw_context) {
    const auto& context = *static_cast<const ucontext_t*>(raw_context);
    QuonPortFault fault{};
    registers_from_context(context, &fault.registers);
    pc_sp_from_context(context, &fault.pc, &fault.sp, &fault.registers.link);

    // The text lives in this frame, on the signal stack, until the report has halted.
    char cause_text[96];
    if(sent_by_process(*info)) {
        fault.kind = kind_of_sent_signal(signal_number);
        snprintf(cause_text, sizeof(cause_text), "%s sent by process %d", signal_name(signal_number),
                 int(info->si_pid));
    } else {
        const char* cause = "";
        classify(signal_number, *info, &fault, &cause);
        snprintf(cause_text, sizeof(cause_text), "%s, %s", signal_name(signal_number), cause);
    }
    fault.host_cause = cause_text;

    QuonPortFaultHandler handler = fault_handler.load();
    if(handler) handler(&fault); // never returns
    // No report installed: end as the host would have ended the program.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

} // namespace

void signal_stack_attach(PosixTask* task) {
    if(kSanitizerOwnsFaults) return;
    stack_t current{};
    if(sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    // A guard page below the signal stack, so a report that overflows it faults instead of
    // writing into whatever lies below.
    size_t size = kSignalStackSize;
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    if(minimum > 0 && size < size_t(minimum) * 4) size = size_t(minimum) * 4;
    size = (size + page_size() - 1) / page_size() * page_size();
    void* mapping =
        mmap(nullptr, size + page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if(mapping == MAP_FAILED) return; // the thread is still reported unless its stack ran out
    // Without its guard page the signal stack could be overrun silently: go without one.
    if(mprotect(mapping, page_size(), PROT_NONE) != 0) {
        munmap(mapping, size + page_size());
        return;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<uint8_t*>(mapping) + page_size();
    stack.ss_size = size;
    if(sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, size + page_size());
        return;
    }
    if(task) {
        task->signal_stack = static_cast<uint8_t*>(mapping);
        task->signal_stack_size = size + page_size();
    }
}

void signal_stack_release(PosixTask* task) {
    if(!task || !task->signal_stack) return;
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(task->signal_stack, task->signal_stack_size);
    task->signal_stack = nullptr;
    task->signal_stack_size = 0;
}

} // namespace quon::port

using namespace quon::port;

extern "C" {

void quon_port_registers_capture(QuonPortRegisters* registers) {
    ucontext_t context;
    getcontext(&context);
    registers_from_context(context, registers);
}

bool quon_port_fault_install(QuonPortFaultHandler handler) {
    if(kSanitizerOwnsFaults) return false;
    fault_handler = handler;
    // The calling thread (the program's main thread, usually) is adopted here, which gives it
    // its signal stack; tasks and other adopted threads get theirs when they start.
    quon_port_task_current();
    signal_stack_attach(current_task_or_null());
    struct sigaction action {};
    action.sa_sigaction = on_fault_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for(int signal_number : kFaultSignals) {
        sigaction(signal_number, &action, nullptr);
    }
    return true;
}

} // extern "C"
