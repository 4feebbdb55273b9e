// The "input" shell command: watch the event stream or inject one event.

#include "input.h"

#include <cli/cli.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstdio>
#include <cstring>

namespace {

void input_cli_usage(void) {
    quon_printf("Usage: input <command>\r\n");
    quon_printf("Commands:\r\n");
    quon_printf("\tdump - Dumps incoming input events\r\n");
    quon_printf("\tsend <key> <type> - Inject input\r\n");
}

// With a zero timeout, an event that finds the 8-slot queue full is lost instead of holding up the
// publishing thread.
void input_cli_dump_callback(const void* message, void* context) {
    // runs on the input service's thread: copy and leave
    quon_message_queue_put(static_cast<QuonMessageQueue*>(context), message, 0);
}

void input_cli_dump(PipeSide* pipe, QuonPubSub* events) {
    QuonMessageQueue* queue = quon_message_queue_alloc(8, sizeof(InputEvent));
    QuonPubSubSubscription* subscription = quon_pubsub_subscribe(events, input_cli_dump_callback, queue);
    quon_printf("Press CTRL+C to stop\r\n");
    quon_thread_stdout_flush();
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        // The 100 ms wait bounds how long a CTRL+C or a broken pipe can go unnoticed when no input
        // arrives.
        if(quon_message_queue_get(queue, &event, 100) == QuonStatusOk) {
            quon_printf("key: %s type: %s\r\n", input_get_key_name(static_cast<InputKey>(event.key)),
                        input_get_type_name(static_cast<InputType>(event.type)));
            quon_thread_stdout_flush();
        }
    }
    // Unsubscribing before freeing the queue keeps the callback from putting into freed memory.
    quon_pubsub_unsubscribe(events, subscription);
    quon_message_queue_free(queue);
}

// Linear search of the names by exact match. `found` is written only on a hit, so "InputTypeLong"
// gives 3 and true, while "Long" returns false.
bool input_cli_find(const char* word, int count, const char* (*name_of)(int), int* found) {
    for(int i = 0; i < count; i++) {
        if(std::strcmp(word, name_of(i)) == 0) {
            *found = i;
            return true;
        }
    }
    return false;
}

// key_name and type_name adapt the enum-typed name functions to the int signature that
// input_cli_find takes.
const char* key_name(int key) {
    return input_get_key_name(static_cast<InputKey>(key));
}

const char* type_name(int type) {
    return input_get_type_name(static_cast<InputType>(type));
}

void input_cli_send(QuonString* args, QuonPubSub* events) {
    QuonString* key_word = quon_string_alloc();
    QuonString* type_word = quon_string_alloc();
    int key = 0, type = 0;
    // Each step runs only if the one before succeeded. A missing word or any name that is not a
    // full enum name such as "InputKeyOk" falls through to usage.
    if(args_read_string_and_trim(args, key_word) && args_read_string_and_trim(args, type_word) &&
       input_cli_find(quon_string_get_cstr(key_word), InputKeyMAX, key_name, &key) &&
       input_cli_find(quon_string_get_cstr(type_word), InputTypeMAX, type_name, &type)) {
        InputEvent event = {};
        event.key = static_cast<uint8_t>(key);
        event.type = static_cast<uint8_t>(type);
        event.sequence_source = 0;
        event.sequence_number = 0;
        // The event goes straight to subscribers, not through the service: no hold timer, no
        // absolute-state change, and sequence number 0.
        quon_pubsub_publish(events, &event);
    } else {
        input_cli_usage();
    }
    quon_string_free(type_word);
    quon_string_free(key_word);
}

} // namespace

extern "C" void input_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)context;
    // The events record stays open for the whole command and is closed below on every path.
    QuonPubSub* events = static_cast<QuonPubSub*>(quon_record_open(RECORD_INPUT_EVENTS));
    QuonString* command = quon_string_alloc();
    if(!args_read_string_and_trim(args, command)) {
        input_cli_usage();
    } else if(std::strcmp(quon_string_get_cstr(command), "dump") == 0) {
        input_cli_dump(pipe, events);
    } else if(std::strcmp(quon_string_get_cstr(command), "send") == 0) {
        input_cli_send(args, events);
    } else {
        input_cli_usage();
    }
    quon_string_free(command);
    quon_record_close(RECORD_INPUT_EVENTS);
}
