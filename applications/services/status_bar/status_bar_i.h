#pragma once

// The StatusBar object, its indicators and the functions shared by the service's files and its
// tests.

#include "status_bar.h"

#include <audio.h>
#include <gui.h>
#include <power.h>

#include <modules/flex_layout.h>

#include <core/event_loop.h>
#include <core/pubsub.h>

#include <stdbool.h>
#include <stdint.h>

/// Custom event bits of the status bar's loop: what has to be read again and shown.
typedef enum {
    StatusBarUpdateEventPowerChargingState = 1,
    StatusBarUpdateEventPowerChargeAmount = 2,
    StatusBarUpdateEventAudioVolume = 4,
    StatusBarUpdateEventUsbConnectionState = 8,
    StatusBarUpdateEventAnyPower = 3,
} StatusBarUpdateEvent;

#define STATUS_BAR_WIDTH (12)

#define STATUS_BAR_IMAGE_BLE "/ext/apps_assets/status_bar/images/ble_6x8.bin"
#define STATUS_BAR_IMAGE_WIFI "/ext/apps_assets/status_bar/images/wifi_8x8.bin"
#define STATUS_BAR_IMAGE_SOUND_ON "/ext/apps_assets/status_bar/images/sound_on_8x8.bin"
#define STATUS_BAR_IMAGE_SOUND_OFF "/ext/apps_assets/status_bar/images/sound_off_8x8.bin"
#define STATUS_BAR_IMAGE_USB "/ext/apps_assets/status_bar/images/usb_8x12.bin"
#define STATUS_BAR_IMAGE_BATTERY "/ext/apps_assets/status_bar/images/battery_8x18.bin"
#define STATUS_BAR_IMAGE_BATTERY_CHARGING "/ext/apps_assets/status_bar/images/battery_charging_4x7.bin"
#define STATUS_BAR_IMAGE_BATTERY_ERROR "/ext/apps_assets/status_bar/images/battery_error_2x9.bin"

// The indicators are widgets (100 % of the column wide, as high as their content); their handles
// are the widgets themselves. Calls need the GUI lock.
typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent);
WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent);
AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent);
UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent);
BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent);

/// Exactly one of the two images is visible.
void audio_status_indicator_set_sound_on(AudioStatusIndicator* indicator, bool sound_on);
/// The whole indicator is hidden while USB is not connected.
void usb_status_indicator_set_connected(UsbStatusIndicator* indicator, bool connected);
void battery_status_indicator_set_charging(BatteryStatusIndicator* indicator, bool charging);
/// Fills the outline (no animation) and shows the figure; above 100 is a programming error.
void battery_status_indicator_set_charge(BatteryStatusIndicator* indicator, uint8_t charge);
/// Error: the charge bar hidden and the error mark shown.
void battery_status_indicator_set_error(BatteryStatusIndicator* indicator, bool error);

/// The indicators' widget, and what they show (tests read them back).
Widget* status_bar_indicator_get_base(void* indicator);
bool audio_status_indicator_is_sound_on(AudioStatusIndicator* indicator);
bool battery_status_indicator_is_charging(BatteryStatusIndicator* indicator);
int32_t battery_status_indicator_get_charge(BatteryStatusIndicator* indicator);
const char* battery_status_indicator_get_text(BatteryStatusIndicator* indicator);

/// What the indicators show, as read from the power and audio services.
typedef struct {
    PowerInfo power;
    bool usb_connected;
    float volume;
} StatusBarReadings;

/// The column of indicators.
typedef struct {
    FlexLayout* column;
    BleStatusIndicator* ble;
    WifiStatusIndicator* wifi;
    AudioStatusIndicator* audio;
    UsbStatusIndicator* usb;
    BatteryStatusIndicator* battery;
} StatusBarView;

struct StatusBar {
    QuonEventLoop* event_loop;
    Gui* gui;
    Power* power;
    Audio* audio;
    StatusBarView view;
    QuonPubSubSubscription* power_subscription;
    QuonPubSubSubscription* audio_subscription;
};

/// Builds the column on `root` (the back display's System layer root) with the start-up state:
/// the charge exactly as the battery reports it. GUI lock held.
void status_bar_view_alloc(StatusBarView* view, Widget* root, const StatusBarReadings* readings);
void status_bar_view_free(StatusBarView* view);
/// Applies the update `events` (StatusBarUpdateEvent bits) from `readings`. GUI lock held.
void status_bar_view_update(StatusBarView* view, uint32_t events, const StatusBarReadings* readings);

/// Reads from the services what `events` need (all of it for StatusBarUpdateEventAnyPower |
/// StatusBarUpdateEventAudioVolume | StatusBarUpdateEventUsbConnectionState).
void status_bar_read(StatusBar* status_bar, uint32_t events, StatusBarReadings* readings);

/// Handlers (status_bar_handlers.cpp): the publishers' callbacks, which only post events, and
/// the loop's custom-event callback.
void status_bar_power_callback(const void* message, void* context);
void status_bar_audio_callback(const void* message, void* context);
void status_bar_handle_events(uint32_t events, void* context);
