#pragma once

// The BackDisplaySrv object, its event bits, and the steps shared by the service's source files
// and its tests.

#include "back_display.h"

#include <light_sensor.h>

#include <core/event_loop.h>
#include <core/mutex.h>
#include <core/pubsub.h>

#include <atomic>
#include <cstdint>

#define BACK_DISPLAY_WIDTH (160U)
#define BACK_DISPLAY_HEIGHT (80U)
#define BACK_DISPLAY_BUFFER_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT / 2U)

#define BACK_DISPLAY_CONFIG_FILE "/data/config.json"
#define BACK_DISPLAY_CONFIG_KEY "brightness"

typedef enum {
    BackDisplayEventNewFrame = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventContrast = 4,
    BackDisplayEventSave = 8,
} BackDisplayEvent;

struct BackDisplaySrv {
    QuonEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_BUFFER_SIZE];
    QuonMutex* buffers_mutex;
    uint8_t* send_buffer; // the frame waiting for the next tearing edge (loop thread)
    uint8_t* draw_buffer; // the buffer back_display_draw fills (under buffers_mutex)
    bool dirty;           // send_buffer holds a frame not sent yet
    QuonPubSub* light_sensor_events;
    QuonPubSubSubscription* light_sensor_subscription;
    std::atomic<uint8_t> sensor_contrast; // set from the light sensor's thread
    std::atomic<int> brightness_override; // 0..100, or BACK_DISPLAY_BRIGHTNESS_AUTO
};

/// Contrast for a brightness setting of 0..100 (above 100 acts as 100): 1..118.
uint8_t back_display_contrast_from_setting(uint8_t brightness);
/// Contrast for a light level (clamped to 0..10): 7..118.
uint8_t back_display_contrast_from_level(uint8_t level);
/// The contrast to apply now: from the light level in automatic mode, else from the setting.
uint8_t back_display_effective_contrast(BackDisplaySrv* back_display);

/// The setting in the config file; a missing, unreadable or out-of-range value gives
/// automatic (logged, and written back).
int back_display_settings_load(void);
void back_display_settings_save(int brightness);

/// Start-up up to the running loop: objects, setting, light-sensor subscription, panel
/// initialisation and contrast, the tearing interrupt. From a thread whose "/data" is the back
/// display's folder, once record "light_sensor_events" exists.
BackDisplaySrv* back_display_alloc(void);
/// Detaches the interrupt and the subscription and frees everything (tests; the service never
/// ends). The loop must not be running.
void back_display_free(BackDisplaySrv* back_display);

/// The loop's custom-event callback: BackDisplayEvent bits, handled in their numeric order.
void back_display_handle_events(uint32_t events, void* context);
/// Light-sensor broadcasts (the light sensor's thread): a level change updates the sensor
/// contrast and asks the loop to apply it.
void back_display_light_sensor_callback(const void* message, void* context);
