#pragma once

// Internal: the event-loop contracts of the waitable kernel objects.

#include <core/event_loop_link.h>

extern "C" {
extern const QuonEventLoopContract quon_message_queue_event_loop_contract;
extern const QuonEventLoopContract quon_stream_buffer_event_loop_contract;
extern const QuonEventLoopContract quon_semaphore_event_loop_contract;
extern const QuonEventLoopContract quon_event_flag_event_loop_contract;
}
