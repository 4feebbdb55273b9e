// The service loop's work: sending a request, taking the co-processor's answer, acting on it,
// and storing what changed once the settings have been applied at start.

#include "wifi_i.h"

#include <intercom.h>

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#define TAG "WifiSrv"

namespace {

void complete(Wifi* wifi, WifiStatus status) {
    WifiMessage* message = wifi->current_message;
    message->status = status;
    wifi->current_message = nullptr;
    api_lock_unlock(message->lock); // the caller may free `message` from here on
    quon_semaphore_release(wifi->access_semaphore);
}

// While the start-up thread applies the settings, they are its input: nothing is stored.
void store_enabled(Wifi* wifi, bool enabled) {
    if(wifi->settings_applied && wifi_settings_update_enabled(&wifi->settings, enabled))
        wifi_settings_save(&wifi->settings);
}

void store_connection(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    if(wifi->settings_applied && wifi_settings_update_connection(&wifi->settings, credentials, ip_config))
        wifi_settings_save(&wifi->settings);
}

void send_request(Wifi* wifi) {
    WifiMessage* message = wifi->current_message;
    quon_check(message != nullptr);
    WifiRequest& request = wifi->request;
    request.type = message->request_type;
    if(message->request_type == WifiRequestTypeConnect) {
        memcpy(&request.connect_request.credentials, message->connect.credentials, sizeof(WifiCredentials));
        memcpy(&request.connect_request.ip, message->connect.ip_config, sizeof(WifiIpConfig));
    }
    wifi->response_ok = false;
    wifi->awaiting_response = true; // the answer may arrive before intercom_tx returns
    if(intercom_tx(wifi->intercom, IntercomChannelWifi, &request, sizeof(request), WIFI_SEND_TIMEOUT_MS) !=
       sizeof(request)) {
        // Nothing went out (a request fits one frame), so no answer can come.
        if(wifi->awaiting_response.exchange(false)) {
            QUON_LOG_E(TAG, "Link did not take the request of type %d", int(request.type));
            complete(wifi, WifiStatusError);
        }
        return;
    }
    quon_event_loop_timer_start(wifi->response_timer, WIFI_RESPONSE_TIMEOUT_MS);
}

// Acts on an answer of WifiStatusOk; returns the status the caller gets.
WifiStatus act_on_response(Wifi* wifi, WifiMessage* message) {
    const WifiResponse& response = wifi->response;
    switch(message->request_type) {
    case WifiRequestTypeInit:
        wifi_net_set_hw_address(wifi->net, &response.hw_address);
        store_enabled(wifi, true);
        break;
    case WifiRequestTypeDeinit:
        wifi_net_down(wifi->net);
        store_enabled(wifi, false);
        break;
    case WifiRequestTypeScan: {
        bool repaired = false;
        *message->scan.count =
            wifi_messages_take_scan(&response, message->scan.data, message->scan.max_count, &repaired);
        if(repaired)
            QUON_LOG_W(TAG, "Malformed scan results (count %u): SSIDs cut to 32 bytes, unknown security left out",
                       unsigned(response.scan.count));
        break;
    }
    case WifiRequestTypeConnect:
        store_connection(wifi, message->connect.credentials, message->connect.ip_config);
        wifi_net_up(wifi->net, message->connect.ip_config);
        break;
    case WifiRequestTypeDisconnect: wifi_net_down(wifi->net); break;
    case WifiRequestTypeGetInfo: {
        WifiInfo* info = message->get_info.info;
        if(!wifi_messages_take_info(&response, info)) {
            QUON_LOG_E(TAG, "Info with state %u or security mode %u out of range", unsigned(response.info.state),
                       unsigned(response.info.securiy_mode));
            return WifiStatusError;
        }
        info->ip_config.mgmt = wifi->settings.ip_config.mgmt;
        info->ip_config.type = wifi->settings.ip_config.type;
        wifi_net_get_ip_config(wifi->net, &info->ip_config.ip4);
        break;
    }
    default: quon_crash("Unknown Wifi request type");
    }
    return WifiStatusOk;
}

void take_response(Wifi* wifi) {
    quon_event_loop_timer_stop(wifi->response_timer);
    WifiMessage* message = wifi->current_message;
    const WifiResponse& response = wifi->response;
    if(message == nullptr) {
        QUON_LOG_W(TAG, "BUG: Rogue response of type %d", int(response.type));
        return;
    }
    WifiStatus status;
    if(!wifi->response_ok) {
        status = WifiStatusError; // logged where it arrived
    } else if(response.type != message->request_type) {
        QUON_LOG_E(TAG, "Response of type %d to a request of type %d", int(response.type), int(message->request_type));
        status = WifiStatusError;
    } else if(response.status != WifiStatusOk) {
        status = WifiStatus(response.status);
    } else {
        status = act_on_response(wifi, message);
    }
    complete(wifi, status);
}

} // namespace

void wifi_custom_event(uint32_t events, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(events == 0) return;
    if(events != WIFI_EVENT_SEND && events != WIFI_EVENT_RESPONSE) quon_crash("Multiple Wifi events");
    if(events == WIFI_EVENT_SEND)
        send_request(wifi);
    else
        take_response(wifi);
}

void wifi_response_received(const void* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    const int type = size > 0 ? static_cast<const uint8_t*>(data)[0] : -1;
    // Only the one answer to the request on the link is taken: anything else is dropped here,
    // so `response` is never written while the loop reads it.
    if(!wifi->awaiting_response.exchange(false)) {
        QUON_LOG_W(TAG, "BUG: Rogue response of type %d", type);
        return;
    }
    if(size == sizeof(WifiResponse)) {
        memcpy(&wifi->response, data, sizeof(WifiResponse));
        wifi->response_ok = true;
    } else {
        QUON_LOG_E(TAG, "Response of %u bytes (type %d) is not %u bytes long", unsigned(size), type,
                   unsigned(sizeof(WifiResponse)));
    }
    quon_event_loop_set_custom_event(wifi->event_loop, WIFI_EVENT_RESPONSE);
}

void wifi_response_timeout(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(!wifi->awaiting_response.exchange(false)) return; // the answer came just now
    QUON_LOG_E(TAG, "No response to the request of type %d", int(wifi->request.type));
    complete(wifi, WifiStatusError);
}
