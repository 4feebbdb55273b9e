#pragma once

// Internal: the crash path shared by the checks and the fault report.

#include <core/port/quon_port.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Printed by the crash path once this thread owns the crash and interrupts are masked, before
/// the crash report itself (a fault's own lines).
typedef void (*QuonCrashPrelude)(const void* context);

/// The crash path with the registers to report (those of a faulting context, say): claims the
/// crash, prints `prelude` if given, then the crash report for `message`, and halts.
[[noreturn]] void quon_crash_with_registers(const char* message, const QuonPortRegisters* registers,
                                            QuonCrashPrelude prelude, const void* prelude_context);

/// Writes `value` in lower-case hexadecimal without prefix or leading zeros to the log outputs.
void quon_crash_put_hex(uintptr_t value);

#ifdef __cplusplus
}
#endif
