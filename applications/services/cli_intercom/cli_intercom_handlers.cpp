// The bridge's handlers. The intercom receive thread only queues events and fills the stream
// buffer (cli_intercom_rx); everything else runs on the bridge's loop.

#include "cli_intercom_i.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <cstring>

#define TAG "CliIntercom"

namespace {

bool cli_intercom_send(CliIntercom* bridge, CliIntercomMessageType type, const void* payload, size_t size,
                       uint32_t timeout) {
    quon_check(size <= CLI_INTERCOM_PAYLOAD_MAX);
    uint8_t message[1 + CLI_INTERCOM_PAYLOAD_MAX];
    message[0] = static_cast<uint8_t>((type << 6) | size);
    if(size) std::memcpy(message + 1, payload, size);
    return intercom_tx(bridge->intercom, IntercomChannelCli, message, size + 1, timeout) == size + 1;
}

// Ends the connection on this side: the pipe goes back to its owner and a watcher learns why.
void cli_intercom_detach(CliIntercom* bridge, bool link_failed) {
    if(bridge->own_pipe == nullptr) return;
    pipe_detach_from_event_loop(bridge->own_pipe);
    bridge->own_pipe = nullptr;
    if(bridge->join_lock != nullptr) {
        quon_event_flag_set(bridge->join_lock, CLI_INTERCOM_ENDED | (link_failed ? CLI_INTERCOM_LINK_FAILED : 0));
        bridge->join_lock = nullptr;
    }
}

void cli_intercom_forward(PipeSide* pipe, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    uint8_t data[CLI_INTERCOM_PAYLOAD_MAX];
    // one Data message per 63 bytes, until what is waiting has gone: the callback is not
    // called again for bytes that were already there when it ran
    size_t n;
    while((n = std::min<size_t>(pipe_bytes_available(pipe), sizeof(data))) > 0) {
        n = pipe_receive(pipe, data, n);
        if(n == 0) break;
        // never an unbounded wait: a link that takes nothing ends this connection, and the
        // bridge stays free to answer the other sessions
        if(!cli_intercom_send(bridge, CliIntercomMessageTypeData, data, n, CLI_INTERCOM_DATA_TIMEOUT_MS)) {
            QUON_LOG_W(TAG, "Link takes no data: connection ended");
            cli_intercom_detach(bridge, true);
            return;
        }
    }
}

void cli_intercom_local_end(PipeSide*, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    if(!bridge->link_failed)
        cli_intercom_send(bridge, CliIntercomMessageTypeDisconnect, nullptr, 0, CLI_INTERCOM_CONTROL_TIMEOUT_MS);
    cli_intercom_detach(bridge, false);
}

} // namespace

void cli_intercom_rx(const void* data, size_t size, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if(size < 1) return;
    const unsigned type = bytes[0] >> 6, length = bytes[0] & 0x3F;
    if(size != length + 1u) {
        QUON_LOG_W(TAG, "Bad message length %zu for status 0x%02X", size, bytes[0]);
        return;
    }
    CliIntercomInternalEvent event = {};
    switch(type) {
    case CliIntercomMessageTypeData:
        for(size_t sent = 0; sent < length;)
            sent += quon_stream_buffer_send(bridge->rx_buffer, bytes + 1 + sent, length - sent, QuonWaitForever);
        return;
    case CliIntercomMessageTypeDisconnect: event.type = CliIntercomInternalEventTypeProtocolDisconnect; break;
    case CliIntercomMessageTypeSpawn: event.type = CliIntercomInternalEventTypeProtocolSpawn; break;
    default: QUON_LOG_W(TAG, "Unknown message type %u", type); return;
    }
    quon_message_queue_put(bridge->event_queue, &event, QuonWaitForever);
}

// Intercom fault report, on the intercom's thread that met the fault: only noted here.
void cli_intercom_link_fault(const void* message, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    if(static_cast<const IntercomEvent*>(message)->type != IntercomEventTypeError) return;
    if(!bridge->link_failed.exchange(true))
        quon_event_loop_set_custom_event(bridge->event_loop, CLI_INTERCOM_EVENT_LINK_FAILED);
}

void cli_intercom_custom_event(uint32_t events, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    if(events & CLI_INTERCOM_EVENT_LINK_FAILED) {
        QUON_LOG_W(TAG, "Link failed%s", bridge->own_pipe ? ": connection ended" : "");
        cli_intercom_detach(bridge, true);
    }
}

void cli_intercom_rx_data(QuonEventLoopObject*, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    uint8_t data[CLI_INTERCOM_RX_MOVE_MAX];
    if(bridge->own_pipe == nullptr) {
        // nobody to read it: discarded
        while(quon_stream_buffer_receive(bridge->rx_buffer, data, sizeof(data), 0) > 0) {}
        return;
    }
    size_t n = std::min(
        {quon_stream_buffer_bytes_available(bridge->rx_buffer), pipe_spaces_available(bridge->own_pipe), sizeof(data)});
    if(n == 0) return;
    n = quon_stream_buffer_receive(bridge->rx_buffer, data, n, 0);
    pipe_send(bridge->own_pipe, data, n);
}

void cli_intercom_event(QuonEventLoopObject*, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    quon_check(quon_message_queue_get(bridge->event_queue, &event, 0) == QuonStatusOk);
    switch(event.type) {
    case CliIntercomInternalEventTypeApiSpawn:
        QUON_LOG_D(TAG, "ApiSpawn");
        if(bridge->own_pipe != nullptr) {
            *event.result = CliIntercomSpawnStatusChannelTaken;
        } else if(bridge->link_failed) {
            *event.result = CliIntercomSpawnStatusLinkFailed;
        } else {
            bridge->own_pipe = event.pipe;
            pipe_attach_to_event_loop(event.pipe, bridge->event_loop);
            pipe_set_callback_context(event.pipe, bridge);
            pipe_set_data_arrived_callback(event.pipe, cli_intercom_forward,
                                           static_cast<QuonEventLoopEvent>(0)); // level
            pipe_set_broken_callback(event.pipe, cli_intercom_local_end, QuonEventLoopEventFlagEdge);
            if(cli_intercom_send(bridge, CliIntercomMessageTypeSpawn, nullptr, 0, CLI_INTERCOM_CONTROL_TIMEOUT_MS)) {
                *event.result = CliIntercomSpawnStatusOk;
            } else {
                cli_intercom_detach(bridge, false);
                *event.result = CliIntercomSpawnStatusTimeout;
            }
        }
        quon_event_flag_set(event.api_lock, 1);
        break;
    case CliIntercomInternalEventTypeApiJoin:
        QUON_LOG_D(TAG, "ApiJoin");
        // a connection that has ended already (maybe followed by another one) is not waited for
        if(bridge->own_pipe == nullptr || bridge->own_pipe != event.pipe) {
            quon_event_flag_set(event.api_lock, CLI_INTERCOM_ENDED);
        } else {
            quon_check(bridge->join_lock == nullptr);
            bridge->join_lock = event.api_lock;
        }
        break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
        QUON_LOG_D(TAG, "ProtocolDisconnect");
        // what arrived before the Disconnect still belongs to the session
        if(bridge->own_pipe != nullptr) cli_intercom_rx_data(nullptr, bridge);
        cli_intercom_detach(bridge, false);
        break;
    case CliIntercomInternalEventTypeProtocolSpawn:
        // sessions opened from the co-processor's side are not supported: refused
        QUON_LOG_D(TAG, "ProtocolSpawn");
        cli_intercom_send(bridge, CliIntercomMessageTypeDisconnect, nullptr, 0, CLI_INTERCOM_CONTROL_TIMEOUT_MS);
        break;
    }
}
