// The service thread's work: one message at a time, the interrupts' notifications, and the
// rule that keeps at most one frame in flight with the newest frame sent next.

#include "front_display_i.h"

#include <toolbox/json_config.h>

#include <quon_hal_gpio.h>

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#define TAG "FrontDisplaySrv"

namespace {

void apply_brightness(FrontDisplaySrv* srv) {
    // between transfers only: the buffer in flight already holds converted data
    front_display_driver_set_brightness(
        front_display_effective_brightness(srv->brightness_override.load(), srv->sensor_level));
    srv->need_update = true;
}

void send_last_frame(FrontDisplaySrv* srv) {
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

void handle_on(FrontDisplaySrv* srv) {
    if(srv->enabled) return;
    front_display_power_reset(srv);
    srv->enabled = true;
    if(srv->battery_ready) front_display_start(srv);
    srv->need_update = true;
}

void handle_off(FrontDisplaySrv* srv) {
    front_display_stop(srv);
    srv->enabled = false;
    srv->send_in_progress = false;
}

// After every message: a frame goes out only to a running display with nothing in flight.
void send_pending(FrontDisplaySrv* srv) {
    if(srv->enabled && srv->started && !srv->send_in_progress && srv->need_update) send_last_frame(srv);
}

} // namespace

void front_display_handle(FrontDisplaySrv* srv, const FrontDisplayMessage* message) {
    switch(message->type) {
    case FrontDisplayMessageTypeDraw:
        std::memcpy(srv->last_frame, message->frame_buffer, sizeof(srv->last_frame));
        if(srv->enabled && srv->started && !srv->send_in_progress)
            send_last_frame(srv);
        else
            srv->need_update = true;
        break;
    case FrontDisplayMessageTypeDrawEnd:
        // a notification left over from before a restart must not free a transfer in flight
        if(!front_display_driver_get()->transfer_pending.load()) srv->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness: {
        const uint8_t setting = front_display_setting_normalise(message->brightness);
        if(setting != message->brightness)
            QUON_LOG_W(TAG, "Brightness %u is above 100, set to %u", message->brightness, setting);
        srv->brightness_override.store(setting);
        if(json_config_write_single_int(FRONT_DISPLAY_CONFIG_FILE, FRONT_DISPLAY_CONFIG_KEY, setting) !=
           JsonConfigStatusOk)
            QUON_LOG_E(TAG, "Cannot save brightness to %s", FRONT_DISPLAY_CONFIG_FILE);
        apply_brightness(srv);
        break;
    }
    case FrontDisplayMessageTypeLightSensor:
        srv->sensor_level = message->light_level;
        apply_brightness(srv);
        break;
    case FrontDisplayMessageTypeOn: handle_on(srv); break;
    case FrontDisplayMessageTypeOff: handle_off(srv); break;
    case FrontDisplayMessageTypeBatteryReady:
        srv->battery_ready = true;
        if(srv->enabled && !srv->started) {
            QUON_LOG_I(TAG, "Battery ready: starting the display");
            front_display_start(srv);
            srv->need_update = true;
        }
        break;
    default: quon_crash("FrontDisplaySrv: unknown message");
    }
    if(message->api_lock != nullptr) api_lock_unlock(message->api_lock);
    send_pending(srv);
}

void front_display_message(QuonEventLoopObject* object, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    quon_check(quon_message_queue_get(reinterpret_cast<QuonMessageQueue*>(object), &message, 0) == QuonStatusOk);
    front_display_handle(srv, &message);
}

void front_display_custom_event(uint32_t events, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message{};
    if(events & FrontDisplayEventDrawEnd) {
        message.type = FrontDisplayMessageTypeDrawEnd;
        front_display_handle(srv, &message);
    }
    const bool high = events & FrontDisplayEventLineHigh, low = events & FrontDisplayEventLineLow;
    if(high && low) {
        // both edges since the last wake-up: the level now tells which came last
        const bool now_high = quon_hal_display_power_pin_read();
        message.type = now_high ? FrontDisplayMessageTypeOff : FrontDisplayMessageTypeOn;
        front_display_handle(srv, &message);
        message.type = now_high ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff;
        front_display_handle(srv, &message);
    } else if(high || low) {
        message.type = high ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff;
        front_display_handle(srv, &message);
    }
}
