#pragma once

// The Supervisor object, its warnings and events, and the functions shared by the service's
// files and its tests.

#include "supervisor.h"

#include <gui.h>
#include <intercom.h>
#include <power.h>
#include <storage.h>

#include <modules/label.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define SUPERVISOR_QUEUE_SIZE (8U)
#define SUPERVISOR_BATTERY_LOW_SHOW_MS (5000U)
#define SUPERVISOR_BATTERY_CRITICAL_TICK_MS (1000U)
/// Counted seconds of a critical battery before the board is powered off.
#define SUPERVISOR_BATTERY_CRITICAL_TIMEOUT (30U)
#define SUPERVISOR_REBOOT_DELAY_MS (100U)

/// Bit number in `current_warnings`; the lowest active bit is the one shown.
typedef enum {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeStorageNoPartitions = 2,
    SupervisorWarningTypeStorageNoBackup = 3,
    SupervisorWarningTypeStorageNoExternal = 4,
    SupervisorWarningTypeBatteryLow = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeMax = 7,
} SupervisorWarningType;

typedef struct Supervisor Supervisor;

/// The OK action of a warning; runs in the supervisor thread.
typedef void (*SupervisorGuiOkCb)(Supervisor* supervisor);

typedef struct {
    const char* front_text;
    const char* back_text;
    bool input_locked;
    SupervisorGuiOkCb ok_callback; // may be null
} SupervisorWarning;

/// Indexed by SupervisorWarningType.
extern const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax];

typedef enum {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomError = 7,
    SupervisorEventTypeOKPressed = 8,
} SupervisorEventType;

typedef struct {
    SupervisorEventType type;
    QuonString* message; // IntercomError only: owned by the event, freed once processed
} SupervisorEvent;

typedef struct {
    Gui* gui;
    Label* front_label; // null while no warning is shown
    Label* back_label;
    bool input_locked;
    SupervisorGuiOkCb ok_callback;
    uint32_t current_warnings; // bit set of SupervisorWarningType
} SupervisorGui;

struct Supervisor {
    QuonEventLoop* event_loop;
    QuonMessageQueue* message_queue;
    QuonEventLoopTimer* battery_low_timer;      // one-shot
    QuonEventLoopTimer* battery_critical_timer; // periodic
    size_t battery_critical_counter;
    Power* power;
    Storage* storage;
    Intercom* intercom;
    SupervisorGui gui;
};

/// Start-up steps up to the loop: the loop, queue and timers, the records, the subscriptions and
/// the input callback, the battery and partition warnings present at start. The caller runs the
/// loop in the same thread.
Supervisor* supervisor_alloc(void);

/// The warning shown for a set of active warnings: the lowest set bit, or
/// SupervisorWarningTypeMax when none is active.
SupervisorWarningType supervisor_warning_shown(uint32_t warnings);

/// Sets or clears the warning's bit and shows the most important active warning on both
/// displays (or removes the panels when none is left). Takes the GUI lock.
void supervisor_update_warning(SupervisorGui* gui, SupervisorWarningType type, bool add);
/// Replaces the panels' texts (a countdown or a fault's text); nothing while no panel is shown.
/// A null text leaves that panel as it is. Takes the GUI lock.
void supervisor_gui_set_text(SupervisorGui* gui, const char* front_text, const char* back_text);

/// GUI thread, on the System layer: posts OKPressed for an OK press when the shown warning has
/// an action; otherwise consumes the event exactly when the shown warning locks input.
bool supervisor_input_callback(const InputEvent* event, void* context);

/// Publisher threads: map their events to supervisor events and post them.
void supervisor_power_callback(const void* message, void* context);
void supervisor_intercom_callback(const void* message, void* context);
/// Posts into the queue, waiting without limit.
void supervisor_post(Supervisor* supervisor, SupervisorEventType type, QuonString* message);

/// Supervisor thread: one event of the queue, and the handling of one event.
void supervisor_queue_handler(QuonEventLoopObject* object, void* context);
void supervisor_process_event(Supervisor* supervisor, SupervisorEvent* event);

/// The partition check of the start: logs and raises the storage warning that fits.
void supervisor_check_partitions(Supervisor* supervisor);

/// The OK actions (supervisor_actions.cpp); each ends in a reboot.
void supervisor_make_filesystem(Supervisor* supervisor);
void supervisor_format_backup(Supervisor* supervisor);
void supervisor_format_external(Supervisor* supervisor);
