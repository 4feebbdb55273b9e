// The status bar's column and its updates: announcements from the power and audio services
// become loop events; the loop reads what changed and shows it under the GUI lock.

#include "status_bar_i.h"

#include <core/check.h>

namespace {

constexpr int32_t kPadTop = 2;
constexpr int32_t kPadBottom = 1;
// Vertical gap between neighbouring indicators in the column.
constexpr int32_t kSpacing = 3;

// Any positive volume counts as sound on, and 0 or a negative value shows the sound-off picture;
// for example, 0.05 shows sound on and 0.0 shows sound off.
bool sound_on(const StatusBarReadings* readings) {
    return readings->volume > 0.0f;
}

} // namespace

// The five indicators are created in this order inside the column. The battery is then taken out
// of the flex layout and pinned to the column's bottom, so only the other four stack from the top.
void status_bar_view_alloc(StatusBarView* view, Widget* root, const StatusBarReadings* readings) {
    quon_check(view && root && readings);
    // A column along the right edge, as high as the display.
    view->column = flex_layout_alloc(root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(view->column, kSpacing);
    flex_layout_set_align(view->column, FlexLayoutAlignStart, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    Widget* column = flex_layout_get_base(view->column);
    widget_set_align(column, AlignRightMid);
    widget_set_width(column, STATUS_BAR_WIDTH);
    widget_set_padding(column, 0, 0, kPadTop, kPadBottom);

    view->ble = ble_status_indicator_alloc(column);
    view->wifi = wifi_status_indicator_alloc(column);
    view->audio = audio_status_indicator_alloc(column);
    view->usb = usb_status_indicator_alloc(column);
    view->battery = battery_status_indicator_alloc(column);
    Widget* battery = status_bar_indicator_get_base(view->battery);
    widget_set_ignore_layout(battery, true);
    widget_set_align(battery, AlignBottomMid);

    // Every indicator is set from the start-up readings, and the battery error mark is cleared.
    // Nothing is left at its allocation default except the Bluetooth and Wi-Fi pictures, which
    // have no state.
    audio_status_indicator_set_sound_on(view->audio, sound_on(readings));
    usb_status_indicator_set_connected(view->usb, readings->usb_connected);
    battery_status_indicator_set_error(view->battery, false);
    battery_status_indicator_set_charging(view->battery, readings->power.is_charging);
    // At start the figure is shown as the battery reports it, even when it says full.
    battery_status_indicator_set_charge(view->battery, readings->power.charge);
}

// Only the column is freed here. The struct is then reset to all-null, so no handle from the old
// column survives in it.
void status_bar_view_free(StatusBarView* view) {
    quon_check(view && view->column);
    flex_layout_free(view->column);
    *view = StatusBarView{};
}

// Each event bit is handled on its own, and indicators whose bit is clear keep what they show.
// Readings fields for those bits are not looked at. For example, events == 2 changes only the
// charge bar and figure.
void status_bar_view_update(StatusBarView* view, uint32_t events, const StatusBarReadings* readings) {
    quon_check(view && readings);
    if(events & StatusBarUpdateEventPowerChargingState) {
        battery_status_indicator_set_charging(view->battery, readings->power.is_charging);
    }
    if(events & StatusBarUpdateEventPowerChargeAmount) {
        // A battery that reports itself full is shown as 100 whatever its figure says; for
        // example, charge 97 with is_full_charged shows 100. Unlike start-up, updates apply this
        // override.
        const uint8_t charge = readings->power.is_full_charged ? 100 : readings->power.charge;
        battery_status_indicator_set_charge(view->battery, charge);
    }
    if(events & StatusBarUpdateEventUsbConnectionState) {
        usb_status_indicator_set_connected(view->usb, readings->usb_connected);
    }
    if(events & StatusBarUpdateEventAudioVolume) {
        audio_status_indicator_set_sound_on(view->audio, sound_on(readings));
    }
}

// Only the fields the set bits need are filled, and the rest keep what the caller put there.
// StatusBarUpdateEventAnyPower is 1 | 2, so either power bit fetches the whole PowerInfo.
void status_bar_read(StatusBar* status_bar, uint32_t events, StatusBarReadings* readings) {
    if(events & StatusBarUpdateEventAnyPower) power_get_info(status_bar->power, &readings->power);
    if(events & StatusBarUpdateEventAudioVolume) readings->volume = audio_get_volume(status_bar->audio);
    if(events & StatusBarUpdateEventUsbConnectionState) {
        readings->usb_connected = power_is_usb_connected(status_bar->power);
    }
}

// Publisher threads: only post the event.
void status_bar_power_callback(const void* message, void* context) {
    // Each power event type maps to exactly one update bit, and any other type is ignored without
    // posting.
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventChargingStateUpdate:
        quon_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventPowerChargingState);
        break;
    case PowerEventChargeAmountUpdate:
        quon_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventPowerChargeAmount);
        break;
    case PowerEventUsbConnectionStateUpdate:
        quon_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventUsbConnectionState);
        break;
    default: break;
    }
}

void status_bar_audio_callback(const void* message, void* context) {
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        quon_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventAudioVolume);
    }
}

// Loop thread: the services are asked before the lock is taken, so the GUI never waits on them.
void status_bar_handle_events(uint32_t events, void* context) {
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    // Zeroed so that fields status_bar_read skips still hold defined values.
    StatusBarReadings readings = {};
    status_bar_read(status_bar, events, &readings);
    // The lock covers only the widget changes, after every service call has returned.
    gui_lock(status_bar->gui);
    status_bar_view_update(&status_bar->view, events, &readings);
    gui_unlock(status_bar->gui);
}
