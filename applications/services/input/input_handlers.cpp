// Key timing, sequence numbers and the absolute state (service thread), and the
// co-processor's control messages (receive thread of the link, which only posts key activity).

#include "input_i.h"

#include <core/check.h>
#include <core/log.h>

#include <atomic>
#include <cstring>

#define TAG "InputSrv"

namespace {

void input_publish(InputPinState* pin, InputType type) {
    InputEvent event = {};
    event.key = pin->key;
    event.type = type;
    event.sequence_source = 0;
    event.sequence_number = pin->sequence_number;
    quon_pubsub_publish(pin->input->event_pubsub, &event);
}

void input_update_abs_state(Input* input, InputKey key, InputType type) {
    quon_check(type == InputTypePress || type == InputTypeRelease);
    if(key >= InputKeyOk && key <= InputKeyStart) {
        uint8_t bit = static_cast<uint8_t>(1U << (key - InputKeyOk));
        if(type == InputTypePress)
            input->abs_state.buttons |= bit;
        else
            input->abs_state.buttons &= static_cast<uint8_t>(~bit);
    } else if(key >= InputKeyKivo && key <= InputKeySettings && type == InputTypePress) {
        input->abs_state.switch_position = static_cast<uint8_t>(key - InputKeyKivo);
    }
}

} // namespace

void input_press_timer(void* context) {
    InputPinState* pin = static_cast<InputPinState*>(context);
    pin->press_counter++;
    if(pin->press_counter == 2) {
        input_publish(pin, InputTypeLong);
    } else if(pin->press_counter > 2) {
        pin->press_counter = 2;
        input_publish(pin, InputTypeRepeat);
    }
}

void input_custom_event(uint32_t events, void* context) {
    Input* input = static_cast<Input*>(context);
    // Keys of one batch are reported in key order, except that the switch key posted last comes
    // after the other switch keys: the switch is where it was moved last, not at the highest
    // position it passed.
    const unsigned last_switch = std::atomic_ref<uint8_t>(input->last_switch_key).load();
    for(unsigned k = 0; k < InputKeyMAX; k++) {
        if(k != last_switch || last_switch == 0) input_handle_key(input, k, events);
    }
    if(last_switch != 0) input_handle_key(input, last_switch, events);
}

void input_handle_key(Input* input, unsigned k, uint32_t events) {
    InputPinState* pin = &input->pin_states[k];
    if(events & (1U << k)) {
        pin->sequence_number = ++input->sequence_counter;
        quon_event_loop_timer_start(pin->press_timer, INPUT_PRESS_TICK_MS);
        input_update_abs_state(input, pin->key, InputTypePress);
        input_publish(pin, InputTypePress);
    }
    if(events & (1U << (k + INPUT_RELEASE_SHIFT))) {
        quon_event_loop_timer_stop(pin->press_timer);
        if(pin->press_counter < 2) input_publish(pin, InputTypeShort);
        pin->press_counter = 0;
        input_update_abs_state(input, pin->key, InputTypeRelease);
        input_publish(pin, InputTypeRelease);
    }
}

void input_request(QuonEventLoopObject* object, void* context) {
    Input* input = static_cast<Input*>(context);
    InputRequest* request = nullptr;
    quon_check(quon_message_queue_get(reinterpret_cast<QuonMessageQueue*>(object), &request, 0) == QuonStatusOk);
    quon_check(request->type == InputRequestTypeGetAbsState);
    request->result.abs_state = input->abs_state;
    quon_event_flag_set(request->lock, 1);
}

void input_coproc_message(const void* data, size_t size, void* context) {
    Input* input = static_cast<Input*>(context);
    // the message comes from outside: a wrong size is reported and dropped, never fatal
    if(size != sizeof(InputCommonEvent)) {
        QUON_LOG_E(TAG, "Co-processor message of %zu bytes dropped (expected %zu)", size, sizeof(InputCommonEvent));
        return;
    }
    InputCommonEvent event;
    std::memcpy(&event, data, sizeof(event));
    switch(event.device) {
    case InputDeviceButton:
        // a button number beyond the three would name another key: not ours to guess
        if(event.button > InputButtonStart) return;
        if(event.action == InputActionPress)
            input_key_press(input, static_cast<InputKey>(InputKeyOk + event.button));
        else
            input_key_release(input, static_cast<InputKey>(InputKeyOk + event.button));
        break;
    case InputDeviceSwitch:
        if(event.switch_position >= InputSwitchPositionMAX) return;
        input_key_toggle(input, static_cast<InputKey>(InputKeyKivo + event.switch_position));
        break;
    case InputDeviceEncoder: input_key_toggle(input, event.encoder_delta > 0 ? InputKeyUp : InputKeyDown); break;
    default: break;
    }
}
