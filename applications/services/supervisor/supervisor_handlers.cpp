// The supervisor's events: the publishers' and timers' callbacks only post into the queue; the
// supervisor thread takes one event at a time and acts on it.

#include "supervisor_i.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "Supervisor"

// Used by the publisher callbacks and both timer callbacks. It waits without limit for room in the
// 8-slot queue, and a failed put crashes through quon_check rather than losing the event.
void supervisor_post(Supervisor* supervisor, SupervisorEventType type, QuonString* message) {
    SupervisorEvent event = {type, message};
    quon_check(quon_message_queue_put(supervisor->message_queue, &event, QuonWaitForever) == QuonStatusOk);
}

// Power thread.
void supervisor_power_callback(const void* message, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    // Only the six battery event types are forwarded; any other power event is ignored.
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventBatteryLowStart: supervisor_post(supervisor, SupervisorEventTypeBatteryLowStart, nullptr); break;
    case PowerEventBatteryLowStop: supervisor_post(supervisor, SupervisorEventTypeBatteryLowStop, nullptr); break;
    case PowerEventBatteryCriticalStart:
        supervisor_post(supervisor, SupervisorEventTypeBatteryCriticalStart, nullptr);
        break;
    case PowerEventBatteryCriticalStop:
        supervisor_post(supervisor, SupervisorEventTypeBatteryCriticalStop, nullptr);
        break;
    case PowerEventBatteryNotPresent: supervisor_post(supervisor, SupervisorEventTypeBatteryNotPresent, nullptr); break;
    case PowerEventBatteryPresent: supervisor_post(supervisor, SupervisorEventTypeBatteryPresent, nullptr); break;
    default: break;
    }
}

// Intercom thread (receive or service thread): the fault's text is copied, the event owns it.
void supervisor_intercom_callback(const void* message, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    // Non-error intercom events are dropped. A null fault text becomes an empty string, so an
    // IntercomError event always carries a string that process_event frees.
    if(event->type != IntercomEventTypeError) return;
    supervisor_post(supervisor, SupervisorEventTypeIntercomError,
                    quon_string_alloc_set_str(event->message ? event->message : ""));
}

void supervisor_queue_handler(QuonEventLoopObject* object, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event;
    // A zero timeout is enough because the loop calls this only when the queue has an item; an
    // empty get crashes.
    quon_check(quon_message_queue_get(reinterpret_cast<QuonMessageQueue*>(object), &event, 0) == QuonStatusOk);
    supervisor_process_event(supervisor, &event);
}

namespace {

// Runs on each 1000 ms tick of the periodic timer.
void tick_to_die(Supervisor* supervisor) {
    // A tick is skipped without advancing the counter while a more important warning hides the
    // critical panel. For example, with BatteryNotReady (bit 0) shown the countdown pauses, then
    // resumes from the same count.
    if(supervisor_warning_shown(supervisor->gui.current_warnings) != SupervisorWarningTypeBatteryCritical) return;
    const size_t n = supervisor->battery_critical_counter++;
    // A failed power-off leaves the counter past the end: the text stays at zero.
    const size_t left = n < SUPERVISOR_BATTERY_CRITICAL_TIMEOUT - 1 ? SUPERVISOR_BATTERY_CRITICAL_TIMEOUT - 1 - n : 0;
    QuonString* front = quon_string_alloc_printf("Connect charger\nPower off in %zu sec.", left);
    QuonString* back =
        quon_string_alloc_printf("Battery critical\nPlease connect charger\nPower off in %zu sec.", left);
    supervisor_gui_set_text(&supervisor->gui, quon_string_get_cstr(front), quon_string_get_cstr(back));
    quon_string_free(front);
    quon_string_free(back);
    // After 30 counted ticks (about 30 s) power-off is requested. If it fails, the still-running
    // timer repeats the request on every later tick.
    if(supervisor->battery_critical_counter >= SUPERVISOR_BATTERY_CRITICAL_TIMEOUT) {
        QUON_LOG_I(TAG, "Battery critical timeout reached");
        if(!power_off(supervisor->power)) QUON_LOG_E(TAG, "Power off failed");
    }
}

void intercom_error(Supervisor* supervisor, QuonString* message) {
    const char* text = message ? quon_string_get_cstr(message) : "";
    QUON_LOG_E(TAG, "Intercom error received: %s", text);
    supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeIntercomError, true);
    // The fault text reaches the back panel only if the link warning is the one shown. Otherwise
    // it is lost, and when the panel appears later it carries the table text.
    if(supervisor_warning_shown(supervisor->gui.current_warnings) == SupervisorWarningTypeIntercomError) {
        QuonString* back = quon_string_alloc_printf("Intercom error\nPlease update firmware\n\"%s\"", text);
        // A null front text keeps the table text on the front panel.
        supervisor_gui_set_text(&supervisor->gui, nullptr, quon_string_get_cstr(back));
        quon_string_free(back);
    }
}

} // namespace

void supervisor_process_event(Supervisor* supervisor, SupervisorEvent* event) {
    quon_check(supervisor && event);
    switch(event->type) {
    case SupervisorEventTypeBatteryCriticalStart:
        QUON_LOG_I(TAG, "Battery critical warning received");
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeBatteryCritical, true);
        // A repeated CriticalStart restarts the countdown from 30.
        quon_event_loop_timer_start(supervisor->battery_critical_timer, SUPERVISOR_BATTERY_CRITICAL_TICK_MS);
        supervisor->battery_critical_counter = 0;
        break;
    case SupervisorEventTypeBatteryCriticalStop:
        QUON_LOG_I(TAG, "Clearing battery critical warning");
        // The timer is stopped before the bit is cleared, so no later tick counts down a warning
        // that is gone.
        quon_event_loop_timer_stop(supervisor->battery_critical_timer);
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeBatteryCritical, false);
        break;
    case SupervisorEventTypeBatteryLowStart:
        QUON_LOG_I(TAG, "Battery low warning received");
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeBatteryLow, true);
        // The one-shot 5000 ms timer posts BatteryLowStop, so the low panel is removed after 5 s
        // even if the power service never ends the low state.
        quon_event_loop_timer_start(supervisor->battery_low_timer, SUPERVISOR_BATTERY_LOW_SHOW_MS);
        break;
    case SupervisorEventTypeBatteryLowStop:
        QUON_LOG_I(TAG, "Clearing battery low warning");
        quon_event_loop_timer_stop(supervisor->battery_low_timer);
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeBatteryLow, false);
        break;
    case SupervisorEventTypeBatteryNotPresent:
        QUON_LOG_I(TAG, "Battery not present warning received");
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeBatteryNotReady, true);
        break;
    case SupervisorEventTypeBatteryPresent:
        QUON_LOG_I(TAG, "Battery present event received");
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeBatteryNotReady, false);
        break;
    case SupervisorEventTypeTickToDie: tick_to_die(supervisor); break;
    case SupervisorEventTypeIntercomError: intercom_error(supervisor, event->message); break;
    case SupervisorEventTypeOKPressed: {
        QUON_LOG_I(TAG, "OK pressed event received");
        const SupervisorWarningType shown = supervisor_warning_shown(supervisor->gui.current_warnings);
        // The action is taken from the warning shown when the event is processed, not when OK was
        // pressed. If the shown warning changed in between, a different action runs or none does.
        if(shown != SupervisorWarningTypeMax && supervisor_warnings[shown].ok_callback) {
            supervisor_warnings[shown].ok_callback(supervisor);
        }
        break;
    }
    // Any other event type stops the board through quon_crash.
    default: quon_crash("Unknown supervisor event");
    }
    // The message is freed for every event type and the pointer is cleared, so a repeated call on
    // the same event cannot free it twice.
    if(event->message) {
        quon_string_free(event->message);
        event->message = nullptr;
    }
}

void supervisor_check_partitions(Supervisor* supervisor) {
    const bool backup_ok = storage_sd_status(supervisor->storage, "/bkp") == FSE_OK;
    const bool external_ok = storage_sd_status(supervisor->storage, "/ext") == FSE_OK;
    // Only one storage warning is raised. When both partitions fail, NoPartitions replaces the two
    // single-partition warnings.
    if(!backup_ok && !external_ok) {
        QUON_LOG_E(TAG, "No partitions found");
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeStorageNoPartitions, true);
    } else if(!backup_ok) {
        QUON_LOG_E(TAG, "Backup partition not found");
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeStorageNoBackup, true);
    } else if(!external_ok) {
        QUON_LOG_E(TAG, "External partition not found");
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        QUON_LOG_I(TAG, "All partitions are OK");
    }
}
