// The input service: key timing, sequence numbers, absolute state and the co-processor's
// control messages.

#include "input_i.h"

#include <intercom.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdlib>
#include <cstring>

#define TAG "InputSrv"

namespace {

// Indexed by InputKey, so the entries must stay in the enum's order.
const char* const kKeyNames[InputKeyMAX] = {
    "InputKeyUp", "InputKeyDown", "InputKeyRight", "InputKeyLeft", "InputKeyOk", "InputKeyBack",
    "InputKeyStart", "InputKeyKivo", "InputKeyStatus", "InputKeyOff", "InputKeyApps", "InputKeySettings",
};
// Indexed by InputType, in the enum's order.
const char* const kTypeNames[InputTypeMAX] = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

// The sequence number comes from the pin, so every event of one press shares it, from Press
// through Release. The source is always 0.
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
    // Ok, Back and Start map to bits 0, 1 and 2, which match InputButtonMask. For example, Back
    // gives 1 << (5 - 4) = 2. Switch keys only record a position on Press: Apps gives 10 - 7 = 3.
    // A switch Release leaves the position unchanged.
    if(key >= InputKeyOk && key <= InputKeyStart) {
        uint8_t bit = static_cast<uint8_t>(1U << (key - InputKeyOk));
        if(type == InputTypePress) input->abs_state.buttons |= bit;
        else input->abs_state.buttons &= static_cast<uint8_t>(~bit);
    } else if(key >= InputKeyKivo && key <= InputKeySettings && type == InputTypePress) {
        input->abs_state.switch_position = static_cast<uint8_t>(key - InputKeyKivo);
    }
}

// Runs each INPUT_PRESS_TICK_MS while the key is held. The first tick only counts to 1. The second
// publishes Long. Each later tick holds the counter at 2 and publishes Repeat. Because the counter
// stays at 2 or more, the Short at release is suppressed.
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

// Runs on the service loop. Bit k means key k went down, and bit k + INPUT_RELEASE_SHIFT means it
// went up. Keys are handled in ascending order, and each key's press is handled before its
// release. A toggle therefore yields Press, Short and Release in that order, all with one sequence
// number.
void input_custom_event(uint32_t events, void* context) {
    Input* input = static_cast<Input*>(context);
    for(unsigned k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        if(events & (1U << k)) {
            // Each press takes a fresh number from the counter shared by all keys; the matching
            // release reuses it.
            pin->sequence_number = ++input->sequence_counter;
            quon_event_loop_timer_start(pin->press_timer, INPUT_PRESS_TICK_MS);
            input_update_abs_state(input, pin->key, InputTypePress);
            input_publish(pin, InputTypePress);
        }
        if(events & (1U << (k + INPUT_RELEASE_SHIFT))) {
            quon_event_loop_timer_stop(pin->press_timer);
            // A release before the second tick counts as Short.
            if(pin->press_counter < 2) input_publish(pin, InputTypeShort);
            pin->press_counter = 0;
            input_update_abs_state(input, pin->key, InputTypeRelease);
            input_publish(pin, InputTypeRelease);
        }
    }
}

// Handled on the service loop thread, which is also the only writer of `abs_state` here. The zero
// timeout works because this runs only when the queue has data. Setting flag bit 1 wakes the
// caller blocked in input_get_absolute_state.
void input_request(QuonEventLoopObject* object, void* context) {
    Input* input = static_cast<Input*>(context);
    InputRequest* request = nullptr;
    quon_check(quon_message_queue_get(reinterpret_cast<QuonMessageQueue*>(object), &request, 0) == QuonStatusOk);
    quon_check(request->type == InputRequestTypeGetAbsState);
    request->result.abs_state = input->abs_state;
    quon_event_flag_set(request->lock, 1);
}

} // namespace

Input* input_alloc(void) {
    Input* input = static_cast<Input*>(malloc(sizeof(Input)));
    // Zeroing starts the sequence counter, every press counter and the absolute state at 0.
    std::memset(input, 0, sizeof(Input));
    input->event_pubsub = quon_pubsub_alloc();
    input->event_loop = quon_event_loop_alloc();
    input->request_queue = quon_message_queue_alloc(4, sizeof(InputRequest*));
    quon_event_loop_subscribe_message_queue(input->event_loop, input->request_queue, QuonEventLoopEventIn, input_request, input);
    for(unsigned k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        pin->key = static_cast<InputKey>(k);
        pin->input = input;
        pin->press_counter = 0;
        // Each key has its own periodic timer, with its pin as context.
        pin->press_timer = quon_event_loop_timer_alloc(input->event_loop, input_press_timer, QuonEventLoopTimerTypePeriodic, pin);
    }
    quon_event_loop_set_custom_event_callback(input->event_loop, input_custom_event, input);
    return input;
}

extern "C" int32_t input_srv(void* context) {
    (void)context;
    Input* input = input_alloc();
    quon_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    Intercom* intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
    intercom_set_rx_callback(intercom, IntercomChannelInput, input_coproc_message, input);
    quon_record_create(RECORD_INPUT, input);
    quon_event_loop_run(input->event_loop);
    // The event loop is not expected to return, so reaching this line is fatal.
    quon_crash("InputSrv loop ended");
}

extern "C" void input_coproc_message(const void* data, size_t size, void* context) {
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
        if(event.action == InputActionPress) input_key_press(input, static_cast<InputKey>(InputKeyOk + event.button));
        else input_key_release(input, static_cast<InputKey>(InputKeyOk + event.button));
        break;
    case InputDeviceSwitch:
        // A switch message carries no release, so it counts as a whole press and release of that
        // position's key.
        if(event.switch_position >= InputSwitchPositionMAX) return;
        input_key_toggle(input, static_cast<InputKey>(InputKeyKivo + event.switch_position));
        break;
    case InputDeviceEncoder:
        // Only the sign matters: a positive delta is one Up, and zero or negative is one Down,
        // whatever the magnitude.
        input_key_toggle(input, event.encoder_delta > 0 ? InputKeyUp : InputKeyDown);
        break;
    default:
        break;
    }
}

extern "C" void input_key_press(Input* input, InputKey key) {
    quon_check(input != nullptr && key < InputKeyMAX);
    // Only raises the bit; timing, state and publishing happen later in input_custom_event on the
    // loop thread.
    quon_event_loop_set_custom_event(input->event_loop, 1U << key);
}

extern "C" void input_key_release(Input* input, InputKey key) {
    quon_check(input != nullptr && key < InputKeyMAX);
    quon_event_loop_set_custom_event(input->event_loop, 1U << (key + INPUT_RELEASE_SHIFT));
}

extern "C" void input_key_toggle(Input* input, InputKey key) {
    quon_check(input != nullptr && key < InputKeyMAX);
    // Both bits in one call are seen in the same callback pass, so the press is handled before the
    // release.
    quon_event_loop_set_custom_event(input->event_loop, (1U << key) | (1U << (key + INPUT_RELEASE_SHIFT)));
}

extern "C" InputAbsoluteState input_get_absolute_state(Input* input) {
    quon_check(input != nullptr);
    // The request lives on the caller's stack, and its address is what gets queued. It stays valid
    // because the caller waits for the flag before returning. Calling this from the service loop
    // thread would block the loop that must answer it.
    InputRequest request = {};
    request.type = InputRequestTypeGetAbsState;
    request.lock = quon_event_flag_alloc();
    InputRequest* pointer = &request;
    quon_check(quon_message_queue_put(input->request_queue, &pointer, QuonWaitForever) == QuonStatusOk);
    quon_event_flag_wait(request.lock, 1, QuonWaitOptionAny, QuonWaitForever);
    quon_event_flag_free(request.lock);
    return request.result.abs_state;
}

extern "C" const char* input_get_key_name(InputKey key) {
    // Only keys in the range 0 to InputKeyMAX - 1 reach the table.
    quon_check(key >= 0 && key < InputKeyMAX);
    return kKeyNames[key];
}

extern "C" const char* input_get_type_name(InputType type) {
    quon_check(type >= 0 && type < InputTypeMAX);
    return kTypeNames[type];
}
