#pragma once

// The Wifi object and the pieces shared by the service's source files. The settings and the
// checks of received messages need neither the link nor the stack (wifi_settings.h,
// wifi_messages.h), so they are tested on their own.

#include "wifi.h"
#include "wifi_messages.h"
#include "wifi_settings.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/semaphore.h>

#include <atomic>

typedef struct Intercom Intercom;
typedef struct WifiNet WifiNet;

// service loop custom events; exactly one is pending at a time
#define WIFI_EVENT_SEND (1U)
#define WIFI_EVENT_RESPONSE (2U)

// How long the service waits for the link to take a request, and for the co-processor's
// answer, before the caller gets WifiStatusError: a co-processor that restarts between a
// request and its answer would otherwise block the caller (and every later one) for ever.
#define WIFI_SEND_TIMEOUT_MS (2000U)
#define WIFI_RESPONSE_TIMEOUT_MS (30000U)

typedef struct {
    uint8_t request_type; // WifiRequestType
    WifiStatus status;    // filled in on completion
    union {
        struct {
            const WifiCredentials* credentials;
            const WifiIpConfig* ip_config;
        } connect;
        struct {
            WifiScanResult* data;
            uint8_t* count;
            uint8_t max_count;
        } scan;
        struct {
            WifiInfo* info;
        } get_info;
    };
    QuonApiLock lock;
} WifiMessage;

struct Wifi {
    QuonEventLoop* event_loop;
    QuonSemaphore* access_semaphore; // one request in flight
    QuonPubSub* pubsub;              // WifiState bytes
    Intercom* intercom;
    WifiMessage* current_message; // set by the caller holding access_semaphore, cleared by the loop
    WifiNet* net;
    QuonEventLoopTimer* response_timer;
    // Set by the loop once a request is on the link; the receive callback takes it (and so the
    // right to fill `response`) for exactly one answer, the response timer takes it when none
    // came.
    std::atomic<bool> awaiting_response;
    bool response_ok; // `response` holds a whole answer (written before the response event)
    WifiRequest request;
    WifiResponse response;
    WifiSettings settings;
    std::atomic<bool> settings_applied; // false until the start-up thread has finished
};

/// Sends one request and waits for its answer (any thread).
WifiStatus wifi_send_message(Wifi* wifi, WifiMessage* message);

// Handlers (wifi_handlers.cpp)
/// Custom events of the service loop.
void wifi_custom_event(uint32_t events, void* context);
/// Receive callback of IntercomChannelWifi (intercom receive thread).
void wifi_response_received(const void* data, size_t size, void* context);
/// No answer within WIFI_RESPONSE_TIMEOUT_MS.
void wifi_response_timeout(void* context);

/// The start-up thread "WifiStartup": applies the stored settings once.
int32_t wifi_startup_thread(void* context);

// Network interface "WL" (wifi_netif.cpp): every step runs on the stack's thread.
/// Adds the interface (addresses 0.0.0.0) as the default one and starts receiving frames.
WifiNet* wifi_net_init(Intercom* intercom);
/// After a successful Connect: static addresses or the DHCP client, link and interface up;
/// with DHCP waits for an address (see wifi_netif.cpp for the bound).
void wifi_net_up(WifiNet* net, const WifiIpConfig* ip_config);
void wifi_net_down(WifiNet* net);
void wifi_net_set_hw_address(WifiNet* net, const WifiHardwareAddress* address);
/// The interface's IPv4 address, netmask and gateway at this moment.
void wifi_net_get_ip_config(WifiNet* net, WifiIpv4Settings* ip4);
