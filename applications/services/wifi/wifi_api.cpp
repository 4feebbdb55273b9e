// The calls other threads make: each is one request to the service loop, answered once the
// co-processor has answered.

#include "wifi_i.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "WifiSrv"

// The lock is created locked before the semaphore is taken; the semaphore allows one message at a
// time into current_message. The handler's completion unlocks the lock and releases the semaphore,
// and the wait here then frees the lock, so `message`, which lives on the caller's stack, is valid
// until this returns.
WifiStatus wifi_send_message(Wifi* wifi, WifiMessage* message) {
    message->lock = api_lock_alloc_locked();
    quon_check(quon_semaphore_acquire(wifi->access_semaphore, QuonWaitForever) == QuonStatusOk);
    wifi->current_message = message;
    quon_event_loop_set_custom_event(wifi->event_loop, WIFI_EVENT_SEND);
    api_lock_wait_unlock_and_free(message->lock);
    return message->status;
}

namespace {

// For requests that carry no data, a zeroed message with only the type set is enough.
WifiStatus simple_request(Wifi* wifi, WifiRequestType type) {
    quon_check(wifi != nullptr);
    WifiMessage message = {};
    message.request_type = type;
    return wifi_send_message(wifi, &message);
}

} // namespace

extern "C" {

WifiStatus wifi_init(Wifi* wifi) {
    return simple_request(wifi, WifiRequestTypeInit);
}

WifiStatus wifi_deinit(Wifi* wifi) {
    return simple_request(wifi, WifiRequestTypeDeinit);
}

WifiStatus wifi_disconnect(Wifi* wifi) {
    return simple_request(wifi, WifiRequestTypeDisconnect);
}

WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    // Bad arguments are fatal checks rather than returned statuses; the three pointers go into the
    // message, and the service loop writes through them before the caller wakes.
    quon_check(wifi != nullptr && results != nullptr && count != nullptr && max_count > 0);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeScan;
    message.scan.data = results;
    message.scan.count = count;
    message.scan.max_count = max_count;
    return wifi_send_message(wifi, &message);
}

WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    quon_check(wifi != nullptr && credentials != nullptr && ip_config != nullptr);
    // Out-of-range enumeration values stop the program here, before anything is sent.
    quon_check(credentials->security_mode < WifiSecurityModeMax);
    quon_check(ip_config->mgmt <= WifiIpManagementDynamic && ip_config->type <= WifiIpTypeV6);
    // The stack has no IPv6 and the settings file no form for static IPv6 addresses: refused
    // before the radio is asked, so nothing changes.
    if(ip_config->mgmt == WifiIpManagementStatic && ip_config->type == WifiIpTypeV6) {
        QUON_LOG_W(TAG, "Static IPv6 is not supported");
        return WifiStatusNotValidForThisCommand;
    }
    WifiMessage message = {};
    message.request_type = WifiRequestTypeConnect;
    message.connect.credentials = credentials;
    message.connect.ip_config = ip_config;
    return wifi_send_message(wifi, &message);
}

// The loop fills `info` through the stored pointer only when the answer is accepted.
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    quon_check(wifi != nullptr && info != nullptr);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeGetInfo;
    message.get_info.info = info;
    return wifi_send_message(wifi, &message);
}

QuonPubSub* wifi_get_pubsub(const Wifi* wifi) {
    // Returns the pointer kept in the object without taking the semaphore, so this call never
    // waits on a pending exchange.
    quon_check(wifi != nullptr);
    return wifi->pubsub;
}

} // extern "C"
