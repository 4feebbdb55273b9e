// The input service's calls for other threads: key activity, the absolute state, names.

#include "input_i.h"

#include <atomic>

#include <core/check.h>

namespace {

const char* const kKeyNames[InputKeyMAX] = {
    "InputKeyUp",    "InputKeyDown", "InputKeyRight",  "InputKeyLeft", "InputKeyOk",   "InputKeyBack",
    "InputKeyStart", "InputKeyKivo", "InputKeyStatus", "InputKeyOff",  "InputKeyApps", "InputKeySettings",
};
const char* const kTypeNames[InputTypeMAX] = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

} // namespace

// Press of key k is posted as custom-event bit k on the service's loop. The service thread's
// input_custom_event turns it into a Press event and starts that key's hold timer.
extern "C" void input_key_press(Input* input, InputKey key) {
    quon_check(input != nullptr && key < InputKeyMAX);
    quon_event_loop_set_custom_event(input->event_loop, 1U << key);
}

extern "C" void input_key_release(Input* input, InputKey key) {
    quon_check(input != nullptr && key < InputKeyMAX);
    // Release of key k is bit k + 12. The service stops the hold timer and publishes Short (if
    // Long was never reached) and then Release.
    quon_event_loop_set_custom_event(input->event_loop, 1U << (key + INPUT_RELEASE_SHIFT));
}

extern "C" void input_key_toggle(Input* input, InputKey key) {
    quon_check(input != nullptr && key < InputKeyMAX);
    // Only switch keys are remembered, so input_custom_event can report the latest of them after
    // the other switch keys of the same batch. The atomic_ref is needed because the service thread
    // reads the field.
    if(key >= InputKeyKivo && key <= InputKeySettings) {
        std::atomic_ref<uint8_t>(input->last_switch_key).store(static_cast<uint8_t>(key));
    }
    // Both bits go in one post, so the service handles press and release in the same batch and the
    // key gives Press, Short, Release.
    quon_event_loop_set_custom_event(input->event_loop, (1U << key) | (1U << (key + INPUT_RELEASE_SHIFT)));
}

extern "C" InputAbsoluteState input_get_absolute_state(Input* input) {
    quon_check(input != nullptr);
    InputRequest request = {};
    request.type = InputRequestTypeGetAbsState;
    request.lock = quon_event_flag_alloc();
    InputRequest* pointer = &request;
    // Only a pointer to this stack object is queued. Waiting forever for bit 0, which
    // input_request sets after copying abs_state, keeps the object alive until the result is
    // written.
    quon_check(quon_message_queue_put(input->request_queue, &pointer, QuonWaitForever) == QuonStatusOk);
    quon_event_flag_wait(request.lock, 1, QuonWaitOptionAny, QuonWaitForever);
    quon_event_flag_free(request.lock);
    return request.result.abs_state;
}

extern "C" const char* input_get_key_name(InputKey key) {
    // Same as for keys: the array is indexed directly, so a value outside 0..InputTypeMAX-1 must
    // stop here.
    quon_check(key >= 0 && key < InputKeyMAX);
    return kKeyNames[key];
}

extern "C" const char* input_get_type_name(InputType type) {
    quon_check(type >= 0 && type < InputTypeMAX);
    return kTypeNames[type];
}
