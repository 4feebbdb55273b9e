// Link faults: logged while error handling is disabled, otherwise the end of the link.

#include "intercom_i.h"

#include <core/log.h>
#include <core/kernel.h>

#include <cstdio>
#include <cstring>

#define TAG "IntercomSrv"

// Gives the text for each fault, shared by the published event and the log line.
static const char* intercom_error_message(IntercomError error) {
    switch(error) {
    case IntercomErrorSync: return "Externally requested sync failed";
    case IntercomErrorFraming: return "Corrupted frame received";
    case IntercomErrorTransmit: return "Other side has died";
    }
    return "Unknown error";
}

// Reads size and check with memcpy from fixed byte offsets 1 and 1022 of the frame. It then prints
// the channel, the size and every payload byte in hex, 32 per line, whatever the size field says.
void intercom_frame_dump(const IntercomFrame* frame) {
    char text[64];
    uint16_t size, check;
    std::memcpy(&size, reinterpret_cast<const uint8_t*>(frame) + 1, sizeof(size));
    std::memcpy(&check, reinterpret_cast<const uint8_t*>(frame) + 1022, sizeof(check));
    std::snprintf(text, sizeof(text), "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel, size);
    quon_log_puts(text);
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; i++) {
        if(i != 0 && i % 32 == 0) quon_log_puts("\r\n");
        std::snprintf(text, sizeof(text), "%02X ", frame->data[i]);
        quon_log_puts(text);
    }
    std::snprintf(text, sizeof(text), "\r\ncheck: 0x%04X", check);
    quon_log_puts(text);
}

// Called from the receive thread, the service thread and the watchdog timer. With handling
// disabled it logs the numeric code and returns, so the caller carries on; otherwise it never
// returns.
void intercom_error_handler(Intercom* intercom, IntercomError error) {
    if(intercom->error_handling_disabled) {
        QUON_LOG_E(TAG, "Intercom error in disabled state: %d", static_cast<int>(error));
        return;
    }
    // Only a framing fault dumps rx_frame, which still holds the rejected bytes.
    if(error == IntercomErrorFraming) intercom_frame_dump(&intercom->rx_frame);
    IntercomEvent event = {IntercomEventTypeError, intercom_error_message(error)};
    // unrecoverable: this thread stays here, repeating the report for the supervisor
    while(true) {
        quon_pubsub_publish(intercom->pubsub, &event);
        QUON_LOG_E(TAG, "%s", event.message);
        quon_delay_ms(5000);
    }
}
