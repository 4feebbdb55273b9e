// The fault report: one block per fault kind with a line per status bit, then the crash report
// with the message of the fault kind. The port translates what the host reports into these
// kinds and bits and adds a line with the host's own facts (signal, cause, pc and sp).

#include <core/fault.h>

#include <core/log.h>
#include <core/port/quon_port.h>

#include "check_i.h"

namespace {

// Addresses below this are never mapped on the device: an access there is a null pointer
// dereference.
constexpr uintptr_t kNullRegionEnd = 0x100000;

// Pairs one status bit with the line printed when that bit is set.
struct StatusLine {
    uint32_t bit;
    const char* text;
};

// Stacking bits are listed for both memory-management and bus faults.
constexpr StatusLine kStackingLines[] = {
    {QuonPortFaultStatusLazyStacking, " - lazy stacking for exception entry\r\n"},
    {QuonPortFaultStatusStacking, " - stacking for exception entry\r\n"},
    {QuonPortFaultStatusUnstacking, " - unstacking for exception return\r\n"},
};

constexpr StatusLine kMemManageLines[] = {
    {QuonPortFaultStatusDataAccess, " - data access violation\r\n"},
    {QuonPortFaultStatusInstructionAccess, " - instruction access violation\r\n"},
};

constexpr StatusLine kBusLines[] = {
    {QuonPortFaultStatusImpreciseData, " - imprecise data access\r\n"},
    {QuonPortFaultStatusPreciseData, " - precise data access\r\n"},
    {QuonPortFaultStatusInstruction, " - instruction\r\n"},
};

constexpr StatusLine kUsageLines[] = {
    {QuonPortFaultStatusDivideByZero, " - division by zero\r\n"},
    {QuonPortFaultStatusUnaligned, " - unaligned access\r\n"},
    {QuonPortFaultStatusStackOverflow, " - stack overflow\r\n"},
    {QuonPortFaultStatusNoCoprocessor, " - no coprocessor\r\n"},
    {QuonPortFaultStatusInvalidPc, " - invalid PC\r\n"},
    {QuonPortFaultStatusInvalidState, " - invalid state\r\n"},
    {QuonPortFaultStatusUndefinedInstruction, " - undefined instruction\r\n"},
};

// Prints the lines in table order for every set bit, so several set bits give several lines.
template <size_t N>
void put_status(const QuonPortFault& fault, const StatusLine (&lines)[N]) {
    for(const StatusLine& line : lines) {
        if(fault.status & line.bit) quon_log_puts(line.text);
    }
}

void put_host_line(const QuonPortFault& fault) {
    quon_log_puts(" - host: ");
    // With no cause from the host, the word "fault" is printed.
    quon_log_puts(fault.host_cause ? fault.host_cause : "fault");
    quon_log_puts(", pc 0x");
    quon_crash_put_hex(fault.pc);
    quon_log_puts(", sp 0x");
    quon_crash_put_hex(fault.sp);
    quon_log_puts("\r\n");
}

void put_address(const QuonPortFault& fault) {
    quon_log_puts(" -- at 0x");
    quon_crash_put_hex(fault.address);
    quon_log_puts("\r\n");
}

// Receives the port's fault record through the crash path's void context. Each kind prints a red
// block with its bits and the host line; the FPU kind has no status table and prints only the host
// line.
void print_fault(const void* context) {
    const QuonPortFault& fault = *static_cast<const QuonPortFault*>(context);
    switch(fault.kind) {
    case QuonPortFaultKindMemManage:
        quon_log_puts("\r\n\033[0;31mMem fault:\r\n");
        put_status(fault, kStackingLines);
        put_status(fault, kMemManageLines);
        put_host_line(fault);
        if(fault.address_valid) {
            put_address(fault);
            // Any address below kNullRegionEnd counts as a null dereference. Every other valid
            // address is reported as an MPU fault.
            quon_log_puts(fault.address < kNullRegionEnd ? " -- NULL pointer dereference"
                                                         : " -- MPU fault, possibly stack overflow");
        }
        quon_log_puts("\033[0m\r\n");
        break;
    case QuonPortFaultKindBus:
        quon_log_puts("\r\n\033[0;31mBus fault:\r\n");
        put_status(fault, kStackingLines);
        put_status(fault, kBusLines);
        put_host_line(fault);
        if(fault.address_valid) {
            put_address(fault);
            // For bus faults only the exact address 0 is called a null dereference.
            if(fault.address == 0) quon_log_puts(" -- NULL pointer dereference");
        }
        quon_log_puts("\033[0m\r\n");
        break;
    case QuonPortFaultKindUsage:
        quon_log_puts("\r\n\033[0;31mUsage fault\r\n");
        put_status(fault, kUsageLines);
        put_host_line(fault);
        quon_log_puts("\033[0m");
        break;
    case QuonPortFaultKindFpu:
        quon_log_puts("\r\n\033[0;31m");
        put_host_line(fault);
        quon_log_puts("\033[0m");
        break;
    }
}

// Any kind other than the first three gives "FpuFault".
const char* crash_message_of(QuonPortFaultKind kind) {
    switch(kind) {
    case QuonPortFaultKindMemManage: return "MemManage";
    case QuonPortFaultKindBus: return "BusFault";
    case QuonPortFaultKindUsage: return "UsageFault";
    default: return "FpuFault";
    }
}

// The handler given to the port; it passes the saved registers to the crash report along with
// print_fault and the fault record as its context.
[[noreturn]] void fault_report(const QuonPortFault* fault) {
    quon_crash_with_registers(crash_message_of(fault->kind), &fault->registers, print_fault, fault);
}

} // namespace

// Registers fault_report with the port, so host faults go through the crash report.
extern "C" void quon_fault_init(void) {
    quon_port_fault_install(fault_report);
}
