#pragma once

// The FrontDisplaySrv object, its messages and the steps shared by the service's files (and its
// tests).

#include "front_display.h"
#include "front_display_driver.h"

#include <power.h>

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>

#include <atomic>
#include <cstdint>

#define FRONT_DISPLAY_MESSAGE_QUEUE_SIZE (8U)
#define FRONT_DISPLAY_CONFIG_FILE "/data/config.json"
#define FRONT_DISPLAY_CONFIG_KEY "brightness"

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
    /// The power service reports the battery present: a display held back at boot starts.
    FrontDisplayMessageTypeBatteryReady = 6,
} FrontDisplayMessageType;

typedef struct {
    QuonApiLock api_lock; // bit 0 set once handled; may be null
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer; // Draw
        uint8_t brightness;          // Brightness
        uint8_t light_level;         // LightSensor
    };
} FrontDisplayMessage;

/// Interrupt notifications, as custom event bits of the loop: an interrupt never waits for
/// room in the queue, and bits of the same kind coalesce.
typedef enum {
    FrontDisplayEventDrawEnd = 1U << 0,
    FrontDisplayEventLineHigh = 1U << 1,
    FrontDisplayEventLineLow = 1U << 2,
} FrontDisplayEvent;

struct FrontDisplaySrv {
    uint32_t sensor_level;                // last light level, 0 at start
    std::atomic<int> brightness_override; // 0..100, or FRONT_DISPLAY_BRIGHTNESS_AUTO
    Power* power;
    QuonPubSubSubscription* power_subscription;
    QuonEventLoop* event_loop;
    QuonMessageQueue* message_queue;
    QuonPubSub* light_sensor_pubsub;
    QuonPubSubSubscription* light_sensor_subscription;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    /// The scan and the link run (the display is enabled and the battery allowed the start).
    bool started;
    bool battery_ready;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

/// Start-up without the record and the loop run: the setting, loop and queue, power line,
/// the display (when the battery is ready), the light-sensor subscription. From a thread
/// whose "/data" is the service's folder; opens "power" and "light_sensor_events".
FrontDisplaySrv* front_display_alloc(void);

/// The brightness setting from the settings file; a missing, unreadable or invalid value is
/// logged and replaced (and written back).
int front_display_setting_load(void);
/// A requested setting as it is kept: 0..100 or automatic; 101..254 act as 100.
uint8_t front_display_setting_normalise(uint8_t brightness);

/// The loop's queue callback: one message.
void front_display_message(QuonEventLoopObject* object, void* context);
/// The loop's custom-event callback: the interrupts' notifications.
void front_display_custom_event(uint32_t events, void* context);

/// Handlers (front_display_handlers.cpp), on the service thread.
void front_display_handle(FrontDisplaySrv* srv, const FrontDisplayMessage* message);
void front_display_start(FrontDisplaySrv* srv);
void front_display_stop(FrontDisplaySrv* srv);
void front_display_power_reset(FrontDisplaySrv* srv);
