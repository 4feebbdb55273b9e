// The input service: its objects, the records and the loop.

#include "input_i.h"

#include <intercom.h>

#include <core/check.h>
#include <core/record.h>

#include <cstdlib>
#include <cstring>

Input* input_alloc(void) {
    Input* input = static_cast<Input*>(malloc(sizeof(Input)));
    std::memset(input, 0, sizeof(Input));
    input->event_pubsub = quon_pubsub_alloc();
    input->event_loop = quon_event_loop_alloc();
    // The queue carries pointers to InputRequest objects living on the requesting threads' stacks,
    // at most 4 waiting.
    input->request_queue = quon_message_queue_alloc(4, sizeof(InputRequest*));
    quon_event_loop_subscribe_message_queue(input->event_loop, input->request_queue, QuonEventLoopEventIn,
                                            input_request, input);
    for(unsigned k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        pin->key = static_cast<InputKey>(k);
        pin->input = input;
        pin->press_counter = 0;
        // Each key gets its own periodic timer, with its pin as the context, so input_press_timer
        // knows which key it ticks for. The timer is started only when the key is pressed.
        pin->press_timer =
            quon_event_loop_timer_alloc(input->event_loop, input_press_timer, QuonEventLoopTimerTypePeriodic, pin);
    }
    quon_event_loop_set_custom_event_callback(input->event_loop, input_custom_event, input);
    return input;
}

extern "C" int32_t input_srv(void* context) {
    (void)context;
    Input* input = input_alloc();
    // The events record exists before anything can publish. The input record is created only after
    // the receive callback is installed.
    quon_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    Intercom* intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
    intercom_set_rx_callback(intercom, IntercomChannelInput, input_coproc_message, input);
    quon_record_create(RECORD_INPUT, input);
    quon_event_loop_run(input->event_loop);
    // The loop is not expected to return; if it does, the service stops with a crash.
    quon_crash("InputSrv loop ended");
}
