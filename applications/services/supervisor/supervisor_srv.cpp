// The supervisor service: its loop, queue and timers, the records it follows, the warnings
// present at start (battery, partitions) and the loop.

#include "supervisor_i.h"

#include <core/check.h>
#include <core/record.h>

namespace {

// Expiry of the one-shot low timer takes the same path as the power service's own LowStop.
void battery_low_timer_callback(void* context) {
    supervisor_post(static_cast<Supervisor*>(context), SupervisorEventTypeBatteryLowStop, nullptr);
}

// Each 1000 ms period posts one TickToDie, starting after CriticalStart arms the timer.
void battery_critical_timer_callback(void* context) {
    supervisor_post(static_cast<Supervisor*>(context), SupervisorEventTypeTickToDie, nullptr);
}

} // namespace

Supervisor* supervisor_alloc(void) {
    // Value-initialised, so the labels start null, the warning bits at zero and the counter at
    // zero, as supervisor_update_warning's null checks need.
    Supervisor* supervisor = new Supervisor{};
    supervisor->event_loop = quon_event_loop_alloc();
    supervisor->message_queue = quon_message_queue_alloc(SUPERVISOR_QUEUE_SIZE, sizeof(SupervisorEvent));
    supervisor->battery_low_timer = quon_event_loop_timer_alloc(supervisor->event_loop, battery_low_timer_callback,
                                                                QuonEventLoopTimerTypeOnce, supervisor);
    supervisor->battery_critical_timer = quon_event_loop_timer_alloc(
        supervisor->event_loop, battery_critical_timer_callback, QuonEventLoopTimerTypePeriodic, supervisor);
    quon_event_loop_subscribe_message_queue(supervisor->event_loop, supervisor->message_queue, QuonEventLoopEventIn,
                                            supervisor_queue_handler, supervisor);

    supervisor->power = static_cast<Power*>(quon_record_open(RECORD_POWER));
    supervisor->gui.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    supervisor->storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
    // The subscriptions come before the start-up battery check, so a change after that check still
    // arrives as an event.
    quon_pubsub_subscribe(power_get_pubsub(supervisor->power), supervisor_power_callback, supervisor);
    quon_pubsub_subscribe(intercom_get_pubsub(supervisor->intercom), supervisor_intercom_callback, supervisor);
    Gui* gui = supervisor->gui.gui;
    gui_lock(gui);
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdSystem), supervisor_input_callback, supervisor);
    gui_unlock(gui);

    // Only the missing battery is queried at start; a low or critical state already present is
    // reported only by a later power event.
    if(!power_is_battery_ready(supervisor->power)) {
        supervisor_update_warning(&supervisor->gui, SupervisorWarningTypeBatteryNotReady, true);
    }
    // Partitions are checked here once, before the loop runs.
    supervisor_check_partitions(supervisor);
    return supervisor;
}

extern "C" int32_t supervisor_start(void* context) {
    (void)context;
    Supervisor* supervisor = supervisor_alloc();
    // The loop runs on the calling thread. Events posted during allocation wait in the queue until
    // this point.
    quon_event_loop_run(supervisor->event_loop);
    // The loop is not meant to return; if it does, the board crashes.
    quon_crash("Supervisor loop ended");
}
