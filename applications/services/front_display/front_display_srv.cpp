// The front display service: its objects, the power line and light-sensor hooks, the record and
// the loop.

#include "front_display_i.h"

#include <light_sensor.h>

#include <quon_hal_gpio.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <new>

#define TAG "FrontDisplaySrv"

namespace {

// Wait after turning the display supply on, and after each step of a power reset.
constexpr uint32_t kPowerLineSettleMs = 50;

// Blocks until the queue has room; a failed put crashes the service. It is called from other
// services' threads, while the interrupts use custom event bits instead.
void post(FrontDisplaySrv* srv, const FrontDisplayMessage& message) {
    quon_check(quon_message_queue_put(srv->message_queue, &message, QuonWaitForever) == QuonStatusOk);
}

// Power line, both edges (interrupt): the level now says whether the display lost its supply.
void power_line_changed(void* context) {
    // The level is read here in the interrupt. Repeated edges of the same direction merge into one
    // bit before the loop wakes.
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    quon_event_loop_set_custom_event(srv->event_loop, quon_hal_display_power_pin_read() ? FrontDisplayEventLineHigh
                                                                                        : FrontDisplayEventLineLow);
}

// Light sensor's thread: only the level changes matter.
void light_sensor_event(const void* message, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    const auto* event = static_cast<const LightSensorEvent*>(message);
    // Every other light-sensor event type is dropped here, without reaching the queue.
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    FrontDisplayMessage forward{};
    forward.type = FrontDisplayMessageTypeLightSensor;
    forward.light_level = event->light_level;
    post(srv, forward);
}

// Power service's thread.
void power_event(const void* message, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    // Only the battery-present event is forwarded. The handler ignores it while the display is
    // disabled or already started.
    if(static_cast<const PowerEvent*>(message)->type != PowerEventBatteryPresent) return;
    FrontDisplayMessage forward{};
    forward.type = FrontDisplayMessageTypeBatteryReady;
    post(srv, forward);
}

// Transfer complete after the warm-up (interrupt).
void frame_done(void* context) {
    // Only sets the DrawEnd bit; the handler then clears send_in_progress if no transfer is still
    // pending.
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    quon_event_loop_set_custom_event(srv->event_loop, FrontDisplayEventDrawEnd);
}

} // namespace

FrontDisplaySrv* front_display_alloc(void) {
    auto* srv = new FrontDisplaySrv{};
    // The setting is loaded first, so that a start during alloc already uses it for the initial
    // brightness.
    srv->brightness_override.store(front_display_setting_load());
    srv->sensor_level = 0;
    srv->event_loop = quon_event_loop_alloc();
    srv->message_queue = quon_message_queue_alloc(FRONT_DISPLAY_MESSAGE_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    quon_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue, QuonEventLoopEventIn,
                                            front_display_message, srv);
    quon_event_loop_set_custom_event_callback(srv->event_loop, front_display_custom_event, srv);

    srv->power = static_cast<Power*>(quon_record_open(RECORD_POWER));

    quon_hal_display_power_pin_init();
    quon_hal_display_power_enable();
    quon_hal_display_power_pin_attach_callback(power_line_changed, srv);
    // The supply is given time to settle before the service counts the display as enabled.
    quon_delay_ms(kPowerLineSettleMs);
    srv->enabled = true;

    // subscribed before asking, so a battery that arrives in between is not missed
    srv->power_subscription = quon_pubsub_subscribe(power_get_pubsub(srv->power), power_event, srv);
    // Asked only after subscribing. If the battery turns up in between, a BatteryReady message
    // also arrives, but the handler skips the start because `started` is already true.
    srv->battery_ready = power_is_battery_ready(srv->power);
    if(srv->battery_ready) {
        front_display_start(srv);
    } else {
        QUON_LOG_W(TAG, "Battery not ready: display held back until it is");
    }

    srv->light_sensor_pubsub = static_cast<QuonPubSub*>(quon_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    srv->light_sensor_subscription = quon_pubsub_subscribe(srv->light_sensor_pubsub, light_sensor_event, srv);
    return srv;
}

void front_display_start(FrontDisplaySrv* srv) {
    // Calling this while started crashes; callers check `started` first.
    quon_check(!srv->started);
    const uint8_t brightness = front_display_effective_brightness(srv->brightness_override.load(), srv->sensor_level);
    front_display_scan_init();
    front_display_driver_init(brightness);
    front_display_driver_set_update_callback(frame_done, srv);
    front_display_scan_start();
    // Set before the driver starts so that front_display_stop, which returns early when not
    // started, still tears down the scan and driver if the start fails.
    srv->started = true;
    if(!front_display_driver_start()) {
        // the link does not complete transfers: no frame may wait on it
        front_display_stop(srv);
        return;
    }
    quon_delay_ms(5);
}

void front_display_stop(FrontDisplaySrv* srv) {
    // Calling this repeatedly does no harm; the update callback is cleared before the driver is
    // deinitialised.
    if(!srv->started) return;
    front_display_scan_deinit();
    front_display_driver_set_update_callback(nullptr, nullptr);
    front_display_driver_deinit();
    srv->started = false;
}

// Cycles the display supply off and on. The power line interrupt is kept off throughout, so these
// deliberate edges do not come back as On/Off events. Each step waits for the line to settle,
// about 100 ms in all.
void front_display_power_reset(FrontDisplaySrv* srv) {
    (void)srv;
    quon_hal_display_power_pin_interrupt_disable();
    quon_hal_display_power_disable();
    quon_delay_ms(kPowerLineSettleMs);
    quon_hal_display_power_enable();
    quon_delay_ms(kPowerLineSettleMs);
    quon_hal_display_power_pin_interrupt_enable();
}

extern "C" int32_t front_display_srv(void* context) {
    (void)context;
    FrontDisplaySrv* srv = front_display_alloc();
    // The record is published only after alloc returns, so anyone opening it gets a service with
    // its loop and subscriptions in place.
    quon_record_create(RECORD_FRONT_DISPLAY, srv);
    QUON_LOG_I(TAG, "Front Display Service started");
    quon_event_loop_run(srv->event_loop);
    // The loop is not expected to return; if it does, the service crashes.
    quon_crash("FrontDisplaySrv loop ended");
}
