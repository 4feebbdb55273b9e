// The power service's calls for other threads: each is a request on the service's queue, and
// all but power-off and the PD sink's report wait until the service has handled it.

#include "power_i.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "PowerSrv"

// Puts the message, waiting as long as needed for room in the queue. A message carrying a lock
// blocks here until the service unlocks it after handling, and the lock is then freed. A message
// without a lock, as power_off sends, returns once it is queued.
void power_send(Power* power, PowerMessage* message) {
    // The choice to wait is taken from the caller's message before it goes to the service thread.
    const bool wait = message->lock != nullptr;
    quon_check(quon_message_queue_put(power->queue, message, QuonWaitForever) == QuonStatusOk);
    if(wait) api_lock_wait_unlock_and_free(message->lock);
}

namespace {

// Attaches a locked lock so power_send blocks until the service has handled the request. This is
// why the pointers in the message may point at the caller's stack, like power_ask's result or
// power_get_info's info.
void power_call(Power* power, PowerMessage* message) {
    quon_check(power != nullptr);
    message->lock = api_lock_alloc_locked();
    power_send(power, message);
}

bool power_ask(Power* power, PowerMessageType type) {
    bool result = false;
    PowerMessage message = {};
    message.type = type;
    message.result = &result;
    power_call(power, &message);
    return result;
}

} // namespace

extern "C" QuonPubSub* power_get_pubsub(Power* power) {
    quon_check(power != nullptr);
    return power->pubsub;
}

// info is filled by the service thread before power_call returns.
extern "C" void power_get_info(Power* power, PowerInfo* info) {
    quon_check(info != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypeGetInfo;
    message.info = info;
    power_call(power, &message);
}

extern "C" void power_get_pd_info(Power* power, PowerPdInfo* pd_info) {
    quon_check(pd_info != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = pd_info;
    power_call(power, &message);
}

extern "C" bool power_is_usb_connected(Power* power) {
    return power_ask(power, PowerMessageTypeIsUsbConnected);
}

extern "C" bool power_is_battery_ready(Power* power) {
    return power_ask(power, PowerMessageTypeIsBatteryReady);
}

extern "C" void power_charge_enable(Power* power, bool enable) {
    PowerMessage message = {};
    message.type = PowerMessageTypeChargeEnable;
    message.enable = enable;
    power_call(power, &message);
}

extern "C" void power_set_charge_current(Power* power, uint32_t current_ma) {
    quon_check(current_ma <= POWER_CHARGE_CURRENT_MAX_MA);
    PowerMessage message = {};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.value = current_ma;
    power_call(power, &message);
}

// Waits for the service to handle the request. The caller is not told if the request is ignored
// because the battery is not ready or PD is not running.
extern "C" void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    PowerMessage message = {};
    message.type = PowerMessageTypePdRequest;
    message.pd.voltage_mv = voltage_mv;
    message.pd.current_ma = 0; // the best current the source offers at that voltage
    power_call(power, &message);
}

// The USB check is a blocking query of its own. The power-off itself is queued without a lock, so
// true means only that it was queued, not that the charger has acted.
extern "C" bool power_off(Power* power) {
    if(power_is_usb_connected(power)) return false;
    PowerMessage message = {};
    message.type = PowerMessageTypeOff;
    power_send(power, &message);
    return true;
}

// The mode is checked on the caller's side before queueing. For the modes that reset the
// microcontroller, the wait on the lock does not end in a return.
extern "C" void power_reboot(Power* power, PowerRebootMode mode) {
    quon_check(mode >= PowerRebootHardware && mode <= PowerRebootDfu917);
    PowerMessage message = {};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    power_call(power, &message);
}

// Returns false when the queue is full. The message has no lock, so the service unlocks nothing
// for it.
bool power_try_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    quon_check(power != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd.voltage_mv = voltage_mv;
    message.pd.current_ma = current_ma;
    // never waits: the PD sink runs on the service thread that empties this queue
    return quon_message_queue_put(power->queue, &message, 0) == QuonStatusOk;
}

// A dropped report is only logged. Nothing here sends it again.
extern "C" void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    if(!power_try_usb_pd_update(power, voltage_mv, current_ma)) {
        QUON_LOG_E(TAG, "Request queue full, PD report %lu mV %lu mA dropped", static_cast<unsigned long>(voltage_mv),
                   static_cast<unsigned long>(current_ma));
    }
}
