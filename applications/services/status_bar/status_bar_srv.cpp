// The status bar service: its records, the column on the back display, the subscriptions, the
// record and the loop.

#include "status_bar_i.h"

#include <core/check.h>
#include <core/record.h>

namespace {

// 1 | 2 | 4 | 8 = 15, so status_bar_read fills every field of the readings.
constexpr uint32_t kAllEvents =
    StatusBarUpdateEventAnyPower | StatusBarUpdateEventAudioVolume | StatusBarUpdateEventUsbConnectionState;

} // namespace

extern "C" int32_t status_bar_srv(void* context) {
    (void)context;
    // The object is never freed, because the function never returns.
    StatusBar* status_bar = new StatusBar{};
    status_bar->event_loop = quon_event_loop_alloc();
    status_bar->gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    status_bar->power = static_cast<Power*>(quon_record_open(RECORD_POWER));
    status_bar->audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));

    StatusBarReadings readings = {};
    // The services are read before the GUI lock is taken, as in status_bar_handle_events.
    status_bar_read(status_bar, kAllEvents, &readings);

    gui_lock(status_bar->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(status_bar->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    status_bar_view_alloc(&status_bar->view, root, &readings);
    gui_unlock(status_bar->gui);

    // Subscriptions start only once the column exists, so every posted event finds a view to
    // update.
    quon_event_loop_set_custom_event_callback(status_bar->event_loop, status_bar_handle_events, status_bar);
    status_bar->power_subscription =
        quon_pubsub_subscribe(power_get_pubsub(status_bar->power), status_bar_power_callback, status_bar);
    status_bar->audio_subscription =
        quon_pubsub_subscribe(audio_get_pubsub(status_bar->audio), status_bar_audio_callback, status_bar);

    // The record is published only after the column is on the display, so whoever opens it (the
    // board test does) waits for that.
    quon_record_create(RECORD_STATUS_BAR, status_bar);
    quon_event_loop_run(status_bar->event_loop);
    // The loop returning is treated as fatal.
    quon_crash("StatusBarSrv loop ended");
}
