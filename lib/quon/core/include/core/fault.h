#pragma once

// Processor faults: a fault (on the host, a fault signal) prints the fault report — the kind of
// fault, its status lines and the faulting address — followed by the crash report with the
// faulting context's registers, and halts as a failed check does.

#ifdef __cplusplus
extern "C" {
#endif

/// Installs the fault report for the processor's faults. Called once at start-up (quon_init).
/// Sanitizer builds keep the sanitizer's own fault handling.
void quon_fault_init(void);

#ifdef __cplusplus
}
#endif
