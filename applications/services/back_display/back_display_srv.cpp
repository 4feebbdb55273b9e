// The back display service: its objects, the panel's tearing interrupt, the record and the loop.

#include "back_display_i.h"

#include <ssd1320/ssd1320.h>

#include <quon_hal_gpio.h>

#include <core/check.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

// Interrupt context: only wakes the loop.
void back_display_tearing_isr(void* context) {
    // The context is the BackDisplaySrv that back_display_alloc passed when it added this
    // callback.
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(context);
    // Only the event bit is set here; the frame is sent later on the loop thread, in
    // back_display_handle_events.
    quon_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventTearing);
}

} // namespace

BackDisplaySrv* back_display_alloc(void) {
    // The empty braces zero the object, so both buffers start as an all-black frame and dirty, the
    // pointers and the atomics start cleared.
    BackDisplaySrv* back_display = new BackDisplaySrv{};
    back_display->event_loop = quon_event_loop_alloc();
    back_display->buffers_mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    back_display->send_buffer = back_display->data[0];
    back_display->draw_buffer = back_display->data[1];
    back_display->dirty = false;

    // The setting is loaded before the contrast is computed, so a saved brightness of 20 gives
    // back_display_contrast_from_setting(20) from the first frame.
    back_display->brightness_override.store(back_display_settings_load());
    // Until the light sensor publishes a level, automatic mode uses level 0, which is contrast 7.
    back_display->sensor_contrast.store(back_display_contrast_from_level(0));

    back_display->light_sensor_events = static_cast<QuonPubSub*>(quon_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    back_display->light_sensor_subscription =
        quon_pubsub_subscribe(back_display->light_sensor_events, back_display_light_sensor_callback, back_display);
    quon_event_loop_set_custom_event_callback(back_display->event_loop, back_display_handle_events, back_display);

    ssd1320_init();
    // The panel must be initialised before its contrast is set.
    ssd1320_set_contrast(back_display_effective_contrast(back_display));

    // The tearing interrupt is attached last, so an edge always finds the loop and its event
    // callback already in place.
    quon_hal_gpio_init(&gpio_oled_fr, QuonHalGpioModeInterruptRise, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
    quon_hal_gpio_add_int_callback(&gpio_oled_fr, back_display_tearing_isr, back_display);
    return back_display;
}

void back_display_free(BackDisplaySrv* back_display) {
    quon_check(back_display != nullptr);
    // The interrupt and the subscription are detached first, so neither the ISR nor the sensor
    // thread can reach the loop or the object once they are freed below.
    quon_hal_gpio_remove_int_callback(&gpio_oled_fr);
    quon_pubsub_unsubscribe(back_display->light_sensor_events, back_display->light_sensor_subscription);
    quon_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    quon_event_loop_free(back_display->event_loop);
    quon_mutex_free(back_display->buffers_mutex);
    delete back_display;
}

extern "C" int32_t back_display_srv(void* context) {
    (void)context;
    BackDisplaySrv* back_display = back_display_alloc();
    // Start-up runs at the caller's priority; only the loop runs at high priority.
    quon_thread_set_current_priority(QuonThreadPriorityHigh);
    // The record is created only after allocation, so anyone who opens "back_display" gets a fully
    // set-up object.
    quon_record_create(RECORD_BACK_DISPLAY, back_display);
    quon_event_loop_run(back_display->event_loop);
    // quon_event_loop_run is not expected to return; if it does, the service crashes on purpose
    // instead of returning.
    quon_crash("BackDisplaySrv loop ended");
}
