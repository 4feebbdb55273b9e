// The front display's client calls: each queues one message; draw waits until the frame has
// been copied.

#include "front_display_i.h"

#include <core/check.h>

namespace {

void send(FrontDisplaySrv* srv, const FrontDisplayMessage& message) {
    quon_check(quon_message_queue_put(srv->message_queue, &message, QuonWaitForever) == QuonStatusOk);
}

} // namespace

extern "C" {

void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame_buffer) {
    quon_check(front_display && frame_buffer);
    FrontDisplayMessage message{};
    message.api_lock = api_lock_alloc_locked();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    send(front_display, message);
    api_lock_wait_unlock_and_free(message.api_lock);
}

void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness) {
    quon_check(front_display);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness;
    // a read right after this call sees the new setting; the service stores the same value
    front_display->brightness_override.store(front_display_setting_normalise(brightness));
    send(front_display, message);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* front_display) {
    quon_check(front_display);
    return static_cast<uint8_t>(front_display->brightness_override.load());
}

} // extern "C"
