#pragma once

// The Power object, its requests, the PD sink's glue and the handlers shared by the service's
// source files.

#include "power.h"

#include <bq25798/bq25798.h>
#include <usb_pd/pd_sink.h>

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>
#include <core/semaphore.h>

#include <atomic>

#define POWER_UPDATE_INTERVAL_MS 1000
#define POWER_QUEUE_SIZE 4
#define POWER_INPUT_CURRENT_START_MA 500
#define POWER_CHARGE_VOLTAGE_MV 4200
#define POWER_PD_HIGH_VOLTAGE_MV 9000
// a filtered voltage below this is no reading yet: the next one is taken as it is
#define POWER_FILTER_SEED_BELOW_MV 2500.0f
#define POWER_HARDWARE_RESET_WAIT_MS 100

#define POWER_USB_PD_QUEUE_SIZE 16
#define POWER_USB_PD_TX_WAIT_MS 10
#define POWER_USB_PD_TX_ATTEMPTS 5

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    QuonApiLock lock; // null for the requests nobody waits for
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } pd;
        uint32_t value;
        bool enable;
        PowerInfo* info;
        PowerPdInfo* pd_info;
        bool* result;
    };
} PowerMessage;

/// Events of the PD sink's queue, fed by the UCPD interrupt. Start, requests, the CC poll and
/// the keep-alive already run on the service thread and go to the sink directly.
typedef enum {
    PdEventIdCCState,
    PdEventIdRxDone,
    PdEventIdRxError,
    PdEventIdHrst,
} PdEventId;

typedef struct {
    PdEventId id;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc;
        struct {
            uint8_t sop;     // QuonHalUcpdSop
            uint16_t length; // as received; only the first kPdMaxMessageBytes are kept
            uint8_t data[kPdMaxMessageBytes];
        } rx;
    };
} PdEvent;

/// The PD sink in the power service's thread: its decisions (lib/usb_pd) carried out on the UCPD.
typedef struct {
    Power* power;
    QuonMessageQueue* queue; // PdEvent, fed without waiting from the interrupt
    QuonSemaphore* tx_idle;  // released when a transmission has left or was dropped
    QuonEventLoopTimer* cc_poll;
    QuonEventLoopTimer* keep_alive;
    PdSink sink;
    bool started;
    // a contract report the power service's queue had no room for; sent again on the next poll
    bool report_waiting;
    uint32_t report_voltage_mv;
    uint32_t report_current_ma;
    std::atomic<uint32_t> events_dropped; // interrupt events lost to a full queue
} PowerUsbPd;

struct Power {
    QuonEventLoop* event_loop;
    QuonMessageQueue* queue;    // POWER_QUEUE_SIZE PowerMessage
    QuonSemaphore* charger_irq; // released by the charger's interrupt line
    PowerUsbPd* usb_pd;
    QuonPubSub* pubsub;
    QuonHalI2cBusHandle* i2c;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;   // mA
    uint32_t charger_current_limit; // mA
    bool charger_enabled;
    PowerBatteryState battery_state;
};

/// Objects, queue, timers and callbacks; no hardware touched, no record created.
Power* power_alloc(void);
/// Start-up on the charger: interrupt line, probe, configuration, first status, limits.
void power_start(Power* power);

/// Handlers (power_handlers.cpp), on the service thread.
void power_update(void* context);
void power_charger_interrupt(QuonEventLoopObject* object, void* context);
void power_message(QuonEventLoopObject* object, void* context);
void power_publish(Power* power, PowerEventType type);
/// Puts `message` on the service's queue; waits for the answer when it has a lock.
void power_send(Power* power, PowerMessage* message);
/// Queues a PD contract report without waiting at all; false when the queue is full.
bool power_try_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

/// PD sink glue (power_usb_pd.cpp).
PowerUsbPd* power_usb_pd_alloc(Power* power, QuonEventLoop* loop);
/// Sets the UCPD up as a sink and starts following the CC lines. Once only.
void power_usb_pd_start(PowerUsbPd* pd);
bool power_usb_pd_is_running(const PowerUsbPd* pd);
/// Asks the source for `voltage_mv` at `current_ma` (0: the best current offered).
void power_usb_pd_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
/// The sink's view for PowerPdInfo: line, passive current and the source's capabilities.
void power_usb_pd_get_capabilities(const PowerUsbPd* pd, PowerPdInfo* info);

/// The "power" command's argument words (power_cli.cpp); false for a word it does not take.
bool power_cli_reboot_mode(const char* word, PowerRebootMode* mode);
bool power_cli_boot_mode(const char* word, PowerRebootMode* mode);
/// A whole decimal number within [min, max].
bool power_cli_number(const char* word, long min, long max, long* value);
