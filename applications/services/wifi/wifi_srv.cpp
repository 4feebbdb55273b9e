// Service wifi_srv: its objects, the settings, the network interface, the record and the loop;
// and the start-up thread that applies the stored settings once.

#include "wifi_i.h"

#include <intercom.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstring>

// Tag that every log line of this service carries.
#define TAG "WifiSrv"

namespace {

// Stack size passed to quon_thread_alloc_ex for the start-up thread that runs apply_settings.
constexpr uint32_t kStartupStackSize = 1536;

// Builds the service object but leaves intercom and net unset; wifi_srv fills them in. The
// one-shot response timer belongs to the service's own event loop and gets the object as its
// context. Settings start as defaults, so they hold valid values before any load is tried.
Wifi* wifi_alloc(void) {
    auto* wifi = new Wifi{};
    wifi->event_loop = quon_event_loop_alloc();
    wifi->access_semaphore = quon_semaphore_alloc(1, 1);
    wifi->pubsub = quon_pubsub_alloc();
    wifi->response_timer =
        quon_event_loop_timer_alloc(wifi->event_loop, wifi_response_timeout, QuonEventLoopTimerTypeOnce, wifi);
    wifi_settings_init_defaults(&wifi->settings);
    return wifi;
}

// Subscribers receive the address of this local uint8_t, not a Wifi field.
void publish_state(Wifi* wifi, uint8_t state) {
    quon_pubsub_publish(wifi->pubsub, &state);
}

// The start-up thread is never joined, so this callback frees it once it reaches Stopped.
void startup_thread_state(QuonThread* thread, QuonThreadState state, void*) {
    if(state == QuonThreadStateStopped) quon_thread_free(thread);
}

// The steps of applying the settings; each failure ends them with an error line.
void apply_settings(Wifi* wifi) {
    // Deinit is published before any step, so subscribers see the sequence begin again, even when
    // a later step fails.
    publish_state(wifi, WifiStateDeinit);
    WifiInfo info;
    if(wifi_get_info(wifi, &info) != WifiStatusOk) {
        QUON_LOG_E(TAG, "Failed to get info");
        return;
    }
    // The radio may still be on from before a restart of the main processor.
    if(info.state != WifiStateDeinit && wifi_deinit(wifi) != WifiStatusOk) {
        QUON_LOG_E(TAG, "Failed to deinit");
        return;
    }
    const WifiSettings& settings = wifi->settings; // not changed until settings_applied is set
    if(!settings.enabled) {
        QUON_LOG_I(TAG, "Disabled in settings");
        return;
    }
    if(wifi_init(wifi) != WifiStatusOk) {
        QUON_LOG_E(TAG, "Failed to init");
        return;
    }
    // Down is published once init succeeds; with an empty SSID or a failed connect, Down is the
    // last state published.
    publish_state(wifi, WifiStateDown);
    if(settings.credentials.ssid[0] == '\0') {
        QUON_LOG_W(TAG, "No SSID specified");
        return;
    }
    // The SSID field may fill all WIFI_SSID_SIZE bytes with no terminator, so it is copied into a
    // zeroed buffer one byte longer before %s prints it.
    char ssid[WIFI_SSID_SIZE + 1] = {};
    memcpy(ssid, settings.credentials.ssid, WIFI_SSID_SIZE);
    QUON_LOG_I(TAG, "Connecting to \"%s\"", ssid);
    if(wifi_connect(wifi, &settings.credentials, &settings.ip_config) != WifiStatusOk) {
        QUON_LOG_E(TAG, "Failed to connect");
        return;
    }
    QUON_LOG_I(TAG, "Connected to \"%s\"", ssid);
    // A second query returns the address and state that the connection produced.
    if(wifi_get_info(wifi, &info) != WifiStatusOk) {
        QUON_LOG_E(TAG, "Failed to get info");
        return;
    }
    if(info.ip_config.type == WifiIpTypeV6) {
        QUON_LOG_W(TAG, "IPv6 not implemented");
    } else {
        uint8_t octets[4];
        // Octets are printed in memory order, so the byte at the lowest address comes first.
        memcpy(octets, &info.ip_config.ip4.address, sizeof(octets));
        QUON_LOG_I(TAG, "IP: %hhu.%hhu.%hhu.%hhu", octets[0], octets[1], octets[2], octets[3]);
    }
    publish_state(wifi, info.state);
}

} // namespace

int32_t wifi_startup_thread(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    apply_settings(wifi);
    // Set on every path out of apply_settings, whether it succeeded, failed or found Wi-Fi
    // disabled.
    wifi->settings_applied = true;
    return 0;
}

extern "C" int32_t wifi_srv(void*) {
    Wifi* wifi = wifi_alloc();
    wifi->intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
    // Both callbacks are registered before the start-up thread exists, so no response or custom
    // event can arrive without a handler.
    quon_event_loop_set_custom_event_callback(wifi->event_loop, wifi_custom_event, wifi);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifi, wifi_response_received, wifi);
    if(!wifi_settings_load(&wifi->settings)) {
        QUON_LOG_W(TAG, "Failed to load settings, using defaults");
        // The defaults replace whatever the failed load left behind. They are then saved, so the
        // next start can load them.
        wifi_settings_init_defaults(&wifi->settings);
        wifi_settings_save(&wifi->settings);
    }
    wifi->net = wifi_net_init(wifi->intercom);
    // The record is published before the start-up thread starts, so other code can open it while
    // the settings are still being applied.
    quon_record_create(RECORD_WIFI, wifi);

    QuonThread* startup = quon_thread_alloc_ex("WifiStartup", kStartupStackSize, wifi_startup_thread, wifi);
    quon_thread_set_state_callback(startup, startup_thread_state);
    quon_thread_start(startup);

    // Runs on this thread for the life of the service; the start-up thread runs alongside it.
    quon_event_loop_run(wifi->event_loop);
    quon_crash("WifiSrv loop ended");
}
