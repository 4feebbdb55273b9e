// The client calls: frames go into the draw buffer, the brightness setting to the loop.

#include "back_display_i.h"

#include <core/check.h>

#include <algorithm>

extern "C" {

size_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

size_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

void back_display_draw(BackDisplaySrv* back_display, const uint8_t* data) {
    quon_check(back_display != nullptr && data != nullptr);
    quon_check(quon_mutex_acquire(back_display->buffers_mutex, QuonWaitForever) == QuonStatusOk);
    uint8_t* out = back_display->draw_buffer;
    // two neighbours per byte: the left (even x) pixel's top nibble low, the right one's high
    for(size_t i = 0; i < BACK_DISPLAY_BUFFER_SIZE; i++) {
        out[i] = static_cast<uint8_t>((data[2 * i] >> 4) | (data[2 * i + 1] & 0xF0));
    }
    quon_check(quon_mutex_release(back_display->buffers_mutex) == QuonStatusOk);
    quon_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventNewFrame);
}

void back_display_set_brightness(BackDisplaySrv* back_display, uint8_t brightness) {
    quon_check(back_display != nullptr);
    const int setting =
        brightness == BACK_DISPLAY_BRIGHTNESS_AUTO ? BACK_DISPLAY_BRIGHTNESS_AUTO : std::min<int>(brightness, 100);
    back_display->brightness_override.store(setting);
    quon_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventContrast | BackDisplayEventSave);
}

uint8_t back_display_get_brightness(BackDisplaySrv* back_display) {
    quon_check(back_display != nullptr);
    return static_cast<uint8_t>(back_display->brightness_override.load());
}

} // extern "C"
