// Processor faults end in the fault report and the crash report, and the program halts as on a
// failed check: a null pointer in a thread, a thread running out of its stack, the other
// fault kinds, and fault signals sent from outside.

#include <quon_test/runtime.h>

#include <core/fault.h>
#include <core/port/quon_port.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using runtime_test::run_in_thread;

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

int* volatile g_null = nullptr;

void write_through_null() {
    *g_null = 42;
}

volatile int g_zero = 0;
volatile int g_dividend = 7;
volatile size_t g_depth_limit = SIZE_MAX;

// Recurses until the stack runs out; the work after the call keeps it from becoming a loop.
size_t recurse(size_t depth) {
    volatile char frame[256];
    frame[0] = char(depth);
    if(depth >= g_depth_limit) return frame[0];
    return recurse(depth + 1) + size_t(frame[0]);
}

void divide_by_zero() {
    volatile int quotient = g_dividend / g_zero;
    (void)quotient;
}

void read_beyond_end_of_file() {
    // A mapped page of an empty file: the access has no memory behind it.
    const int fd = memfd_create("empty", 0);
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    volatile char byte = page[0];
    (void)byte;
}

const char* const kReportEnd = "\r\n\tr0 : [0-9a-f]+.*\r\n\tlr : [0-9a-f]+\r\n\tstack watermark: [0-9]+.*"
                               "\r\nSystem halted. Connect debugger for more info\r\n";

TEST(FaultDeathTest, NullPointerInAThreadIsAMemFaultOfThatThread) {
    EXPECT_EXIT(
        {
            quon_fault_init();
            run_in_thread(
                [] {
                    write_through_null();
                    return 0;
                },
                "Worker");
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
        std::string("\r\n\033\\[0;31mMem fault:\r\n"
                    " - data access violation\r\n"
                    " - host: SIGSEGV, address not mapped, pc 0x[0-9a-f]+, sp 0x[0-9a-f]+\r\n"
                    " -- at 0x0\r\n"
                    " -- NULL pointer dereference\033\\[0m\r\n"
                    "\r\n\033\\[0;31m\\[CRASH\\]\\[Worker\\] MemManage") +
            kReportEnd);
}

TEST(FaultDeathTest, ThreadRunningOutOfItsStackIsReported) {
    EXPECT_EXIT(
        {
            quon_fault_init();
            run_in_thread([] { return int32_t(recurse(0)); }, "Deep", 4096);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
        std::string("Mem fault:\r\n"
                    " - data access violation\r\n"
                    " - host: SIGSEGV, stack guard page hit, pc 0x[0-9a-f]+, sp 0x[0-9a-f]+\r\n"
                    " -- at 0x[0-9a-f]+\r\n"
                    " -- MPU fault, possibly stack overflow\033\\[0m\r\n"
                    "\r\n\033\\[0;31m\\[CRASH\\]\\[Deep\\] MemManage\r\n\tr0 : .*"
                    "\r\n\tstack watermark: 0\r\n.*"
                    "\r\nSystem halted. Connect debugger for more info\r\n"));
}

struct FaultCase {
    const char* name;
    std::function<void()> fault;
    std::string report; // from the fault block's first line to the crash message
};

TEST(FaultDeathTest, EachFaultKindHasItsBlockAndMessage) {
    const std::string pid = "[0-9]+"; // of the death test's own process
    const FaultCase cases[] = {
        {"integer division by zero", divide_by_zero,
         "\r\n\033\\[0;31mUsage fault\r\n - division by zero\r\n"
         " - host: SIGFPE, integer divide by zero, pc 0x[0-9a-f]+, sp 0x[0-9a-f]+\r\n\033\\[0m"
         "\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] UsageFault"},
        {"undefined instruction", [] { __builtin_trap(); },
         "Usage fault\r\n - undefined instruction\r\n - host: SIGILL, illegal instruction, pc [^\r]+\r\n\033\\[0m"
         "\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] UsageFault"},
        {"memory with nothing behind it", read_beyond_end_of_file,
         "Bus fault:\r\n - precise data access\r\n - host: SIGBUS, address does not exist, pc [^\r]+\r\n"
         " -- at 0x[0-9a-f]+\r\n\033\\[0m\r\n\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] BusFault"},
        // Signals sent by a process carry no faulting access: the kind and the sender only.
        {"SIGSEGV sent", [] { raise(SIGSEGV); },
         "Mem fault:\r\n - host: SIGSEGV sent by process " + pid +
             ", pc [^\r]+\r\n\033\\[0m\r\n"
             "\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] MemManage"},
        {"SIGBUS sent", [] { raise(SIGBUS); },
         "Bus fault:\r\n - host: SIGBUS sent by process " + pid +
             ", pc [^\r]+\r\n\033\\[0m\r\n"
             "\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] BusFault"},
        {"SIGILL sent", [] { raise(SIGILL); },
         "Usage fault\r\n - host: SIGILL sent by process " + pid +
             ", pc [^\r]+\r\n\033\\[0m"
             "\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] UsageFault"},
        {"SIGFPE sent", [] { raise(SIGFPE); },
         "Usage fault\r\n - host: SIGFPE sent by process " + pid +
             ", pc [^\r]+\r\n\033\\[0m"
             "\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] UsageFault"},
    };
    for(const FaultCase& fault_case : cases) {
        SCOPED_TRACE(fault_case.name);
        EXPECT_EXIT(
            {
                quon_fault_init();
                fault_case.fault();
            },
            testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), fault_case.report + kReportEnd);
    }
}

#elif defined(__SANITIZE_ADDRESS__)

// Just above null: the undefined-behaviour checks catch a write through null itself before it
// faults, this one faults.
int* volatile g_near_null = reinterpret_cast<int*>(16);

// The sanitizer keeps its own fault handling: its report, with a stack trace, is the one wanted
// in sanitizer builds.
TEST(FaultDeathTest, SanitizerKeepsReportingFaults) {
    EXPECT_EXIT(
        {
            quon_fault_init();
            run_in_thread(
                [] {
                    *g_near_null = 42;
                    return 0;
                },
                "Worker");
        },
        testing::ExitedWithCode(1), "AddressSanitizer: SEGV on unknown address");
}

#endif

} // namespace
