// The bridge between a local pipe and the co-processor's shell: its objects, the record and
// the loop.

#include "cli_intercom_i.h"

#include <cli/cli_registry.h>
#include <core/check.h>
#include <core/record.h>

// Runs as the service thread: builds the bridge, wires its handlers, publishes it and runs its
// loop, crashing if that loop ever stops.
extern "C" int32_t cli_intercom_srv(void* context) {
    (void)context;
    CliIntercom* bridge = new CliIntercom{};
    bridge->registry = static_cast<CliRegistry*>(quon_record_open(RECORD_CLI));
    bridge->intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
    bridge->event_loop = quon_event_loop_alloc();
    // Holds up to 4 internal events; cli_intercom_rx puts with an unbounded wait, so a full queue
    // stalls the intercom receive thread until the loop takes one.
    bridge->event_queue = quon_message_queue_alloc(4, sizeof(CliIntercomInternalEvent));
    bridge->rx_buffer = quon_stream_buffer_alloc(CLI_INTERCOM_RX_BUFFER_SIZE, 1);
    quon_event_loop_subscribe_message_queue(bridge->event_loop, bridge->event_queue, QuonEventLoopEventIn,
                                            cli_intercom_event, bridge);
    quon_event_loop_subscribe_stream_buffer(bridge->event_loop, bridge->rx_buffer, QuonEventLoopEventIn,
                                            cli_intercom_rx_data, bridge);
    quon_event_loop_set_custom_event_callback(bridge->event_loop, cli_intercom_custom_event, bridge);
    quon_pubsub_subscribe(intercom_get_pubsub(bridge->intercom), cli_intercom_link_fault, bridge);
    // Handlers are attached before the receive callback, so the first message from the
    // co-processor already has somewhere to go.
    intercom_set_rx_callback(bridge->intercom, IntercomChannelCli, cli_intercom_rx, bridge);
    // Published last, so whoever opens the record gets a bridge that is fully set up.
    quon_record_create(RECORD_CLI_INTERCOM, bridge);
    quon_event_loop_run(bridge->event_loop);
    quon_crash("CliIntercomSrv loop ended");
}
