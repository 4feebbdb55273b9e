#pragma once

// Port layer: everything the core runtime needs from the machine it runs on. The core runtime's
// portable code uses only these calls; the board chooses the implementation (port/posix/ on POSIX
// threads for the host). Nothing above the core runtime includes this header except the virtual board.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Lock order on the host (outer first): critical section -> kernel object monitor -> task
// lock. The kernel lock (task switching suspended) is never held while taking the others,
// except by the heap, which takes none of them.

#ifdef __cplusplus
extern "C" {
#endif

/// Exit status of a halted (crashed) program when no debugger is awaited. Distinct from the
/// 134 of abort() so a crash report halt and a plain abort are told apart.
#define QUON_PORT_CRASH_EXIT_STATUS 99

/// Nominal core clock used for cycle arithmetic (the cycle counter ticks at this rate).
#define QUON_PORT_CORE_CLOCK_HZ 160000000U

/// Scheduler tick rate: one tick per millisecond.
#define QUON_PORT_TICK_HZ 1000U

/// Highest task priority accepted.
#define QUON_PORT_PRIORITY_MAX 31U

/* ---------------------------------------------------------------- tasks */

/// Task control block. Opaque storage sized for the port's own structure, so that a caller can
/// embed it (a thread object starts with its task control block).
#define QUON_PORT_TASK_STORAGE_SIZE 512
typedef struct QuonPortTask {
    union {
        unsigned char opaque[QUON_PORT_TASK_STORAGE_SIZE];
        long double align_ld;
        void* align_ptr;
        uint64_t align_u64;
    } u;
} QuonPortTask;

typedef enum {
    QuonPortTaskStateRunning = 0,
    QuonPortTaskStateReady = 1,
    QuonPortTaskStateBlocked = 2,
    QuonPortTaskStateSuspended = 3,
    QuonPortTaskStateDeleted = 4,
    QuonPortTaskStateInvalid = 5,
} QuonPortTaskState;

typedef void (*QuonPortTaskFunction)(void* context);

/// Thread-local pointer slots of a task: slot 0 for users, slot 1 for the owning thread object.
#define QUON_PORT_TASK_LOCAL_SLOTS 2

/// Creates and starts a task in caller-provided storage `task`. A task created before the
/// scheduler is marked running starts running only then. `task` must stay valid until
/// the task is deleted. `stack_size` is the configured stack in bytes; the host stack is larger.
void quon_port_task_create(QuonPortTask* task, const char* name, QuonPortTaskFunction function, void* context,
                           size_t stack_size, uint32_t priority);

/// Deletes a task. Deleting the calling task does not return. Deleting another task waits
/// until that task is suspended or has finished its function, then reclaims its host thread.
void quon_port_task_delete(QuonPortTask* task);

/// Suspends the calling task until quon_port_task_resume.
void quon_port_task_suspend_self(void);
void quon_port_task_resume(QuonPortTask* task);

/// The calling task. Host threads not created by the port (the program's main thread, test
/// threads) are adopted on first use and dropped when they exit.
QuonPortTask* quon_port_task_current(void);
/// True when `task` holds a live (created, not yet deleted) task.
bool quon_port_task_is_valid(const QuonPortTask* task);
const char* quon_port_task_get_name(QuonPortTask* task);
uint32_t quon_port_task_get_priority(QuonPortTask* task);
void quon_port_task_set_priority(QuonPortTask* task, uint32_t priority);
QuonPortTaskState quon_port_task_get_state(QuonPortTask* task);
void* quon_port_task_get_local(QuonPortTask* task, uint32_t slot);
void quon_port_task_set_local(QuonPortTask* task, uint32_t slot, void* value);
/// The task's stack as the device would have it: the configured size in bytes, and the address
/// where a stack of that size would start below the task's first frame on the host stack. Host
/// threads the port did not create have no configured stack (0).
uintptr_t quon_port_task_get_stack_base(QuonPortTask* task);
size_t quon_port_task_get_stack_size(QuonPortTask* task);
/// Most bytes of the host stack the task's own frames have used so far (measured by the fill
/// pattern below its first frame). The host stack is larger than the configured one, so this can exceed
/// quon_port_task_get_stack_size: on the device the task would have overflowed.
size_t quon_port_task_get_stack_used(QuonPortTask* task);
/// True exactly once per task: the first time it is asked after the task has used more than its
/// configured stack. Lets the caller report an overrun once.
bool quon_port_task_take_stack_overrun(QuonPortTask* task);
/// CPU time the task used so far, in cycles of the nominal core clock (wraps at 32 bits).
uint32_t quon_port_task_get_runtime(QuonPortTask* task);

/// Thread flags: a 32-bit word per task. Set returns the word after setting and wakes the task.
uint32_t quon_port_task_flags_set(QuonPortTask* task, uint32_t flags);
uint32_t quon_port_task_flags_get(QuonPortTask* task);
/// Clears bits; returns the word before clearing.
uint32_t quon_port_task_flags_clear(QuonPortTask* task, uint32_t flags);
/// Waits in the calling task until (`all` ? all : any) of `flags` are set. Returns true and the
/// word seen in `*word` on success, false on timeout (`timeout` in ticks, UINT32_MAX forever).
/// Received bits are cleared unless `no_clear`.
bool quon_port_task_flags_wait(uint32_t flags, bool all, bool no_clear, uint32_t timeout, uint32_t* word);

/// Event-loop notification word of a task, separate from the thread flags.
void quon_port_task_notify_set(QuonPortTask* task, uint32_t bits);
/// Waits in the calling task for any of `bits`; returns the whole word and clears it
/// (0 on timeout).
uint32_t quon_port_task_notify_wait(uint32_t bits, uint32_t timeout);
/// Reads and clears the notification word of a task.
uint32_t quon_port_task_notify_take(QuonPortTask* task);

/// Calls `callback` for every task alive that the port created, with task switching suspended
/// (kernel lock held). Adopted host threads (the program's main thread, test threads) are not
/// tasks of the firmware and are left out, as is their count.
typedef void (*QuonPortTaskVisitor)(QuonPortTask* task, void* context);
void quon_port_task_for_each(QuonPortTaskVisitor visitor, void* context);
size_t quon_port_task_count(void);

/// Gives up the processor.
void quon_port_yield(void);
/// Sleeps the calling task for `ticks` milliseconds.
void quon_port_sleep_ticks(uint32_t ticks);

/* ------------------------------------------------- monitors (wait objects) */

/// A lock with a condition: the building block of every blocking kernel object. Waiting marks
/// the calling task Blocked. Usable from interrupt context for short, non-waiting work.
typedef struct QuonPortMonitor QuonPortMonitor;
QuonPortMonitor* quon_port_monitor_alloc(void);
void quon_port_monitor_free(QuonPortMonitor* monitor);
void quon_port_monitor_lock(QuonPortMonitor* monitor);
void quon_port_monitor_unlock(QuonPortMonitor* monitor);
/// Absolute deadline in microseconds of the host monotonic clock for `timeout` ticks from now
/// (UINT64_MAX for UINT32_MAX, "forever").
uint64_t quon_port_deadline(uint32_t timeout);
/// Waits with the monitor locked until notified or the deadline passes. Returns false once the
/// deadline has passed. Callers re-check their condition in a loop.
bool quon_port_monitor_wait(QuonPortMonitor* monitor, uint64_t deadline);
void quon_port_monitor_notify_all(QuonPortMonitor* monitor);

/* ------------------------------------------------------------- time */

/// Milliseconds since start-up, 32 bits, wrapping.
uint32_t quon_port_get_tick(void);
/// Microseconds of the host monotonic clock since start-up.
uint64_t quon_port_get_us(void);
/// Cycle counter at the nominal core clock, 32 bits, wrapping.
uint32_t quon_port_get_cycles(void);
/// Spins (does not sleep) for `us` microseconds.
void quon_port_delay_us(uint32_t us);

/* --------------------------------------------------------- scheduler */

bool quon_port_scheduler_is_running(void);
/// Marks the scheduler as started.
void quon_port_scheduler_mark_running(void);

/// Suspends task switching: one global recursive lock, taken by the heap and by enumeration.
void quon_port_kernel_lock(void);
void quon_port_kernel_unlock(void);
bool quon_port_kernel_is_locked(void);

/* ------------------------------------------------ interrupts, critical */

/// True on the interrupt dispatcher while it runs a handler.
bool quon_port_in_isr(void);
/// Critical section: one global recursive lock that interrupt handlers hold while they run.
void quon_port_critical_lock(void);
void quon_port_critical_unlock(void);
/// Nesting depth of the calling thread's critical sections ("interrupts masked").
uint32_t quon_port_critical_depth(void);

typedef void (*QuonPortIsr)(void* context);
/// Runs `isr` synchronously on the interrupt dispatcher thread, under the interrupt marker and
/// the critical lock; returns when it is done.
void quon_port_isr_run(QuonPortIsr isr, void* context);
/// Same with a name and number for the crash report.
void quon_port_isr_run_named(QuonPortIsr isr, void* context, const char* name, uint32_t number);
/// Queues `isr` to the dispatcher and returns at once. Higher `priority` runs first.
/// Returns false when the dispatcher's queue is full.
bool quon_port_isr_post(int32_t priority, QuonPortIsr isr, void* context);
/// Total cycles spent in interrupt handlers (wraps at 32 bits).
uint32_t quon_port_isr_get_time_total(void);
/// Name of the interrupt being handled by the calling thread, or null.
const char* quon_port_isr_current_name(void);
/// Number of the interrupt being handled by the calling thread (0 when none).
uint32_t quon_port_isr_current_number(void);

/* ----------------------------------------------------- memory, halt */

/// The firmware heap region (static, allocated on first use).
void quon_port_heap_region(void** start, size_t* size);
/// Sets the heap size; only before the first quon_port_heap_region call. Default 2 MiB.
void quon_port_heap_set_size(size_t size);

/// Heap trace mode of the board: 0 none, 1 tree, 2 all. Default none.
typedef enum {
    QuonPortHeapTrackModeNone = 0,
    QuonPortHeapTrackModeTree = 1,
    QuonPortHeapTrackModeAll = 2,
} QuonPortHeapTrackMode;
QuonPortHeapTrackMode quon_port_heap_track_mode(void);
void quon_port_heap_set_track_mode(QuonPortHeapTrackMode mode);

/* ------------------------------------------------------ faults, registers */

/// Registers shown by the crash report: twelve general registers (printed as r0 to r11) and a
/// link register. Hosts with other register sets map theirs onto these (see posix_fault.cpp).
#define QUON_PORT_CRASH_REGISTER_COUNT 12
typedef struct {
    uintptr_t general[QUON_PORT_CRASH_REGISTER_COUNT];
    uintptr_t link;
} QuonPortRegisters;

/// Fills the general registers of `registers` from the calling context; `link` is left alone.
void quon_port_registers_capture(QuonPortRegisters* registers);

/// The processor fault a fault report describes.
typedef enum {
    QuonPortFaultKindMemManage = 0,
    QuonPortFaultKindBus = 1,
    QuonPortFaultKindUsage = 2,
    QuonPortFaultKindFpu = 3,
} QuonPortFaultKind;

/// Fault status bits, each a line of the fault report.
typedef enum {
    QuonPortFaultStatusLazyStacking = 1u << 0,
    QuonPortFaultStatusStacking = 1u << 1,
    QuonPortFaultStatusUnstacking = 1u << 2,
    QuonPortFaultStatusDataAccess = 1u << 3,            // memory management: data access violation
    QuonPortFaultStatusInstructionAccess = 1u << 4,     // memory management: instruction access violation
    QuonPortFaultStatusImpreciseData = 1u << 5,         // bus
    QuonPortFaultStatusPreciseData = 1u << 6,           // bus
    QuonPortFaultStatusInstruction = 1u << 7,           // bus
    QuonPortFaultStatusDivideByZero = 1u << 8,          // usage
    QuonPortFaultStatusUnaligned = 1u << 9,             // usage
    QuonPortFaultStatusStackOverflow = 1u << 10,        // usage
    QuonPortFaultStatusNoCoprocessor = 1u << 11,        // usage
    QuonPortFaultStatusInvalidPc = 1u << 12,            // usage
    QuonPortFaultStatusInvalidState = 1u << 13,         // usage
    QuonPortFaultStatusUndefinedInstruction = 1u << 14, // usage
} QuonPortFaultStatus;

/// One fault, as the port saw it.
typedef struct {
    QuonPortFaultKind kind;
    uint32_t status; // QuonPortFaultStatus bits
    bool address_valid;
    uintptr_t address;      // the faulting data or instruction address
    const char* host_cause; // what the host reported, e.g. "SIGSEGV, address not mapped"
    uintptr_t pc;           // the faulting context's program counter and stack pointer
    uintptr_t sp;
    QuonPortRegisters registers; // the faulting context's registers
} QuonPortFault;

/// Called on the faulting thread (on a stack of its own where the port has one); never returns.
typedef void (*QuonPortFaultHandler)(const QuonPortFault* fault);

/// Routes the host's fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) to `handler`, and gives
/// the calling thread, every task and every adopted thread an alternate signal stack so a
/// thread that ran out of its own stack is still reported. Sanitizer builds keep the
/// sanitizer's own fault handling: nothing is installed there, and the call returns false.
bool quon_port_fault_install(QuonPortFaultHandler handler);

/// Halts after a crash report. With QUON_WAIT_DEBUGGER=1 in the environment, prints the pid
/// and sleeps forever; otherwise exits with QUON_PORT_CRASH_EXIT_STATUS.
[[noreturn]] void quon_port_halt(void);

/// Stops the calling thread for good (a thread that crashed while another one's crash report is
/// being written); the other threads run on.
[[noreturn]] void quon_port_park(void);

/* ------------------------------------------------------ standard output */

/// Write hook of the routed standard output: called in the writing thread with each chunk.
typedef void (*QuonPortStdoutWrite)(const char* data, size_t size);

/// Routes the C library's standard output (printf, puts, ...) to `hook`, unbuffered, so every
/// write reaches the hook in the thread that made it. False when the host could not set it up.
bool quon_port_stdout_route(QuonPortStdoutWrite hook);

/// Writes straight to the program's console, bypassing every buffer and hook (for writers that
/// are neither threads of the core runtime nor interrupt handlers).
void quon_port_console_write(const char* data, size_t size);

#ifdef __cplusplus
}
#endif
