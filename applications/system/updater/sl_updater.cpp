// The boot-loader dialogue. Every chunk of bytes from Usart2 restarts the idle timer and moves
// the dialogue on by at most one step: each state waits for its prompt in the text received
// since the last match, answers with one key and goes on. Kermit takes over the line for the
// image; the boot loader's verdict ends the run. A boot loader that goes quiet for 3 s (or for
// the install time-out while it installs) ends the run through the idle timer.

#include "sl_updater_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <quon_hal_power.h>

#include <cstring>

#define TAG "SlUpdater"

// Rows are indexed by `baud_throttle`, which sl_update_inner_run checks against
// SL_UPDATER_BAUDRATE_COUNT. Only the first character of `choice` is sent as the menu key, and
// `baudrate` is what the host port is switched to. For example, throttle 0 sends '4' and moves to
// 921600, and throttle 3 sends '5' and stays at 115200.
const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

namespace {

// What the boot loader says; only these texts are relied on.
constexpr const char* kPromptLeader = "Enter 'U'";
// take_version also uses this text as the start of the version it copies out, so the stored
// version begins with these words.
constexpr const char* kPromptVersion = "BootLoader Version";
// The baud menu counts as shown only once its whole line, with its line ending, has arrived. Only
// then is 'b' sent.
constexpr const char* kPromptBaudMenu = "Change UART Baud Rate\r\n";
// The speed list counts as shown once this row has arrived, and only then is the speed key sent.
constexpr const char* kPromptBaudList = "5 115200\r\n";
constexpr const char* kBaudUpdated = "Baud Rate was updated successfully!";
constexpr const char* kPromptNextCommand = "Enter Next Command";
constexpr const char* kPromptStackSlot = "Enter Wireless Image No(0-f)";
constexpr const char* kPromptAppSlot = "Enter M4 Image No(1-f)";
constexpr const char* kPromptStackSend = "Send NWP firmware(*.rps) ";
constexpr const char* kPromptAppSend = "Send MCU firmware(*.rps)";
constexpr const char* kInstallSuccess = "Upgradation Successful";
constexpr const char* kInstallFailed = "Upgradation Failed";

// The prompts are short: older text is of no use, and a chatty line must not grow it for ever.
constexpr size_t kRxStringLimit = 2048;

// Only asks the loop to end. The teardown in sl_update_inner_run runs once quon_event_loop_run
// returns, so this can be called from any loop callback.
void stop(SlUpdater* updater) {
    QUON_LOG_I(TAG, "Stopping event loop, state: %d", static_cast<int>(updater->bootloader_state));
    quon_event_loop_stop(updater->event_loop);
}

// Blocks until the byte is queued, because of QuonWaitForever. The dialogue's one-byte answers
// therefore go out in call order.
void send_byte(SlUpdater* updater, char key) {
    const uint8_t byte = static_cast<uint8_t>(key);
    quon_hal_serial_tx(updater->serial_handle, &byte, 1, QuonWaitForever);
}

// True (and the text forgotten) when `prompt` has arrived.
bool take_prompt(SlUpdater* updater, const char* prompt) {
    // Everything received so far is dropped on a match, including any text after the prompt in the
    // same chunk. The next state therefore waits only for newer text.
    if(quon_string_search_str(updater->rx_string, prompt, 0) == QUON_STRING_FAILURE) return false;
    quon_string_reset(updater->rx_string);
    return true;
}

// The order matters. The key is sent at the old speed, and only then is the host port switched.
// The 'U' (0x55) is then sent at the new speed, so auto-baud can measure a 0x55 frame. An
// auto-baud failure is only logged and does not end the run; the next state then waits for the
// boot loader's confirmation.
void change_baud_rate(SlUpdater* updater) {
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[updater->baud_throttle];
    send_byte(updater, row.choice[0]);
    QUON_LOG_I(TAG, "UART Baud Rate speed request sent: %s", row.choice);
    quon_hal_serial_set_baud_rate(updater->serial_handle, row.baudrate);
    QUON_LOG_I(TAG, "Reference baud set %ld", static_cast<long>(row.baudrate));
    send_byte(updater, 'U');
    if(quon_hal_serial_set_auto_baud_rate(updater->serial_handle, QuonHalSerialAutoBaudMode0x55Frame,
                                          SL_UPDATER_AUTO_BAUD_TIMEOUT)) {
        QUON_LOG_I(TAG, "Baud rate auto set %ld",
                   static_cast<long>(quon_hal_serial_get_baud_rate(updater->serial_handle)));
    } else {
        QUON_LOG_E(TAG, "Baud rate auto set failed");
    }
}

void take_version(SlUpdater* updater) {
    // Only called after advance has seen the version prompt, so `start` is a real position.
    const size_t start = quon_string_search_str(updater->rx_string, kPromptVersion, 0);
    // Finds the last carriage return at or after `start`. For "BootLoader Version 1.2\r\n", the
    // copy is "BootLoader Version 1.2", without the line ending.
    const size_t end = quon_string_search_rchar(updater->rx_string, '\r', start);
    if(end == QUON_STRING_FAILURE) return; // the line is not complete yet
    // Only sl_update_probe sets this pointer, and only for the length of its run.
    if(updater->bootloader_version != nullptr)
        quon_string_set_n(updater->bootloader_version, updater->rx_string, start, end - start);
    quon_string_reset(updater->rx_string);
    QUON_LOG_I(TAG, "Probe success");
    // The probe reuses the success state so that sl_update_inner_run returns true. The loop itself
    // stops at the next chunk's advance, or when the idle timer expires.
    updater->bootloader_state = Si917BootloaderStateInstallSuccess;
}

void kermit_send(SlUpdater* updater, const uint8_t* data, size_t size) {
    // The prompt text is cleared so that only text arriving after the transfer is checked for the
    // install verdict.
    quon_string_reset(updater->rx_string);
    for(size_t i = 0; i < size; i++) {
        // Bytes are fed to Kermit one at a time, so the exact byte that ends the transfer is
        // known. Every byte after it goes to `rx_string`, with zero bytes dropped as in rx_chunk.
        if(!kermit_is_active(updater->kermit)) {
            // the boot loader's next words came in the same chunk as the last ACK
            if(data[i] != 0) quon_string_push_back(updater->rx_string, static_cast<char>(data[i]));
            continue;
        }
        if(!kermit_feed_serial_data(updater->kermit, &data[i], 1)) {
            QUON_LOG_E(TAG, "Kermit error");
            // The state stays KermitSend, so the run ends unsuccessful.
            stop(updater);
            return;
        }
        if(!kermit_is_active(updater->kermit)) {
            QUON_LOG_I(TAG, "Kermit upload complete");
            if(updater->progress_callback)
                updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 100, updater->progress_context);
            // From here, rx_chunk passes the remaining text to advance, which looks for the
            // verdict.
            updater->bootloader_state = Si917BootloaderStateWaitInstall;
        }
    }
}

// Takes at most one step per call. Every state except NewLeader first needs its prompt in
// `rx_string` and otherwise does nothing, waiting for the next chunk.
void advance(SlUpdater* updater) {
    switch(updater->bootloader_state) {
    case Si917BootloaderStateInit:
        if(take_prompt(updater, kPromptLeader)) {
            send_byte(updater, 'U');
            QUON_LOG_I(TAG, "Leader sent: %c", 'U');
            updater->bootloader_state = Si917BootloaderStateBoot;
        }
        break;
    case Si917BootloaderStateBoot:
        if(updater->bootloader_mode == Si917BootloaderModeProbe) {
            if(quon_string_search_str(updater->rx_string, kPromptVersion, 0) != QUON_STRING_FAILURE)
                take_version(updater);
        } else if(take_prompt(updater, kPromptBaudMenu)) {
            send_byte(updater, 'b');
            QUON_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
            updater->bootloader_state = Si917BootloaderStateChangeBaudRate;
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if(take_prompt(updater, kPromptBaudList)) {
            change_baud_rate(updater);
            updater->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
        }
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // The leader is resent with every chunk until the boot loader confirms the new speed. Each
        // chunk it sends before that confirmation gets one more 'U'.
        send_byte(updater, 'U');
        QUON_LOG_D(TAG, "New Leader sent: %c", 'U');
        if(take_prompt(updater, kBaudUpdated)) {
            QUON_LOG_I(TAG, "BL baud rate set to %ld",
                       static_cast<long>(sl_updater_baudrate[updater->baud_throttle].baudrate));
            updater->bootloader_state = Si917BootloaderStateSetImageType;
        }
        break;
    case Si917BootloaderStateSetImageType:
        if(take_prompt(updater, kPromptNextCommand)) {
            quon_delay_ms(10);
            // The image-type key picks the state path: 'B' for the stack image, '4' for the
            // application. The slot and send prompts that follow depend on the same flag.
            const char type = updater->is_stack_image ? 'B' : '4';
            send_byte(updater, type);
            QUON_LOG_I(TAG, "Image type set to: %c", type);
            updater->bootloader_state = Si917BootloaderStateSetImageSlot;
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        if(take_prompt(updater, updater->is_stack_image ? kPromptStackSlot : kPromptAppSlot)) {
            // The slots chosen lie inside the ranges the two prompts offer, 0-f and 1-f.
            const char slot = updater->is_stack_image ? '0' : '1';
            send_byte(updater, slot);
            QUON_LOG_I(TAG, "Image slot set to: %c", slot);
            updater->bootloader_state = Si917BootloaderStateKermitInit;
        }
        break;
    case Si917BootloaderStateKermitInit:
        if(take_prompt(updater, updater->is_stack_image ? kPromptStackSend : kPromptAppSend)) {
            QUON_LOG_W(TAG, "Kermit init");
            // The state is set first, so every later chunk goes to kermit_send. kermit_start puts
            // the Send-Init packet on the line, with the 2 s time-out as its TIME field.
            updater->bootloader_state = Si917BootloaderStateKermitSend;
            if(!kermit_start(updater->kermit, SL_UPDATER_KERMIT_TIMEOUT_S)) {
                QUON_LOG_E(TAG, "Kermit error");
                stop(updater);
            }
        }
        break;
    case Si917BootloaderStateKermitSend: break; // bytes go to Kermit in rx_chunk
    case Si917BootloaderStateWaitInstall:
        // Success is looked for first, so a chunk holding both texts counts as a success.
        if(take_prompt(updater, kInstallSuccess)) {
            QUON_LOG_W(TAG, "Install success");
            updater->bootloader_state = Si917BootloaderStateInstallSuccess;
            stop(updater);
        } else if(take_prompt(updater, kInstallFailed)) {
            QUON_LOG_E(TAG, "Install failed");
            updater->bootloader_state = Si917BootloaderStateInstallFail;
            stop(updater);
        }
        break;
    case Si917BootloaderStateInstallSuccess:
    // Reached in probe mode after take_version, on the next chunk that arrives.
    case Si917BootloaderStateInstallFail: stop(updater); break;
    default:
        // Any state without its own case ends the run, and the run counts as failed.
        QUON_LOG_E(TAG, "Invalid state: %d", static_cast<int>(updater->bootloader_state));
        stop(updater);
        break;
    }
}

// Declared here because rx_buffer_callback, defined first, calls it.
void rx_chunk(SlUpdater* updater, const uint8_t* data, size_t size);

void rx_buffer_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    auto* updater = static_cast<SlUpdater*>(context);
    uint8_t data[SL_UPDATER_RX_BUFFER_SIZE];
    size_t size;
    // The receive does not wait (time-out 0). It drains up to 512 bytes at a time until the buffer
    // is empty, and each piece is one rx_chunk call, so one dialogue step.
    while((size = quon_stream_buffer_receive(updater->rx_buffer, data, sizeof(data), 0)) > 0)
        rx_chunk(updater, data, size);
}

// The idle timer's period now: 3 s, or the install time-out once that has been switched on.
uint32_t idle_period_ms(const SlUpdater* updater) {
    // For example, an install time-out of 60 s gives a period of 60000 ms. Before the switch-on,
    // the period is 3000 ms.
    return updater->install_timeout_set ? updater->install_timeout_seconds * 1000 : SL_UPDATER_IDLE_TIMEOUT_MS;
}

void rx_chunk(SlUpdater* updater, const uint8_t* data, size_t size) {
    // started afresh with its period (a restart before the loop took up the first start would
    // reuse a period not set yet)
    quon_event_loop_timer_start(updater->idle_timer, idle_period_ms(updater));
    if(updater->bootloader_state == Si917BootloaderStateKermitSend) {
        kermit_send(updater, data, size);
        // When the transfer has just ended in this chunk, the rest of the chunk, now in
        // `rx_string`, goes on to advance so an early verdict is seen.
        if(updater->bootloader_state != Si917BootloaderStateWaitInstall) return;
    } else {
        for(size_t i = 0; i < size; i++)
            if(data[i] != 0) quon_string_push_back(updater->rx_string, static_cast<char>(data[i]));
    }
    if(quon_string_size(updater->rx_string) > kRxStringLimit)
        quon_string_right(updater->rx_string, quon_string_size(updater->rx_string) - kRxStringLimit);
    advance(updater);
}

void idle_timer_callback(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // The first expiry after the upload does not end the run; it swaps to the install period. For
    // a 60 s install time-out, the run survives 3 s plus 60 s of silence in total.
    if(updater->bootloader_state == Si917BootloaderStateWaitInstall && !updater->install_timeout_set) {
        updater->install_timeout_set = true;
        QUON_LOG_I(TAG, "Setting install timeout to %d seconds", static_cast<int>(updater->install_timeout_seconds));
        quon_event_loop_timer_start(updater->idle_timer, idle_period_ms(updater));
        return;
    }
    QUON_LOG_W(TAG, "Watchdog expired");
    stop(updater);
}

// Interrupt context: only moves the bytes on.
void serial_rx_callback(QuonHalSerialHandle* handle, uint32_t events, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // Only data events are handled; any other event is ignored.
    if(!(events & QuonHalSerialRxEventData)) return;
    uint8_t chunk[64];
    size_t count = 0;
    while(quon_hal_serial_rx_available(handle)) {
        chunk[count++] = quon_hal_serial_rx(handle);
        // Bytes go to the stream buffer in blocks of 64 without waiting. For 150 waiting bytes,
        // that is 64, 64, and then 22 at the end.
        if(count == sizeof(chunk)) {
            quon_stream_buffer_send(updater->rx_buffer, chunk, count, 0);
            count = 0;
        }
    }
    if(count > 0) quon_stream_buffer_send(updater->rx_buffer, chunk, count, 0);
}

// The next piece of the image is read while the packet just sent is on the wire, so the card's
// time does not add to every packet's round trip.
void prefetch_callback(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // A read pended before the run ended is dropped here, because sl_update_inner_run clears the
    // flag during teardown.
    if(!updater->prefetch_wanted) return; // the run has ended meanwhile
    updater->prefetch_wanted = false;
    // Reads from wherever the file now stands, which is right after the piece Kermit has just
    // taken.
    updater->prefetch_size = storage_file_read(updater->firmware_file, updater->prefetch, updater->prefetch_request);
    updater->prefetch_valid = true;
}

size_t kermit_file_read(void* context, uint8_t* buffer, size_t size) {
    auto* updater = static_cast<SlUpdater*>(context);
    // The request must fit `prefetch`, which is sized at half of Kermit's longest packet.
    quon_check(size <= SL_UPDATER_PREFETCH_SIZE);
    size_t got;
    // The prefetched piece is used only for a request of the same size. Any other request is read
    // from the file directly.
    if(updater->prefetch_valid && updater->prefetch_request == size) {
        got = updater->prefetch_size;
        std::memcpy(buffer, updater->prefetch, got);
    } else {
        got = storage_file_read(updater->firmware_file, buffer, size);
    }
    // The prefetched piece can be used only once; after that, a new read is pended.
    updater->prefetch_valid = false;
    updater->consumed += got;
    // At end of file (0 bytes), no further read is pended.
    if(got > 0) {
        updater->prefetch_request = size;
        updater->prefetch_wanted = true;
        quon_event_loop_pend_callback(updater->event_loop, prefetch_callback, updater);
    }
    if(updater->progress_callback) {
        // The +1 keeps an empty file from dividing by zero. It also holds this phase below 100:
        // 5000 of 5000 bytes gives 500000 / 5001 = 99. The 100 comes from kermit_send when the
        // transfer ends.
        const uint8_t percentage = static_cast<uint8_t>(updater->consumed * 100 / (updater->firmware_size + 1));
        updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_UPLOADING, percentage, updater->progress_context);
    }
    return got;
}

size_t kermit_comms_send(void* context, const uint8_t* data, size_t size) {
    auto* updater = static_cast<SlUpdater*>(context);
    // Returns whatever the port reports as sent, and blocks until it is done.
    return quon_hal_serial_tx(updater->serial_handle, data, size, QuonWaitForever);
}

// The order is the reading hook, then the sending hook, as kermit_io_t takes them.
const kermit_io_t kKermitIo = {kermit_file_read, kermit_comms_send};

bool sl_update_inner_run(SlUpdater* updater, Si917BootloaderMode mode, uint8_t baud_throttle) {
    // An out-of-range throttle is caught by this check and never indexes the speed table.
    quon_check(baud_throttle < SL_UPDATER_BAUDRATE_COUNT);
    updater->baud_throttle = baud_throttle;
    kermit_reset_state(updater->kermit);
    quon_string_reset(updater->rx_string);
    quon_stream_buffer_reset(updater->rx_buffer);
    updater->install_timeout_set = false;
    updater->consumed = 0;
    updater->prefetch_wanted = false;
    updater->prefetch_valid = false;
    // The plain 3 s period is used here, since the install time-out was just switched off.
    quon_event_loop_timer_start(updater->idle_timer, SL_UPDATER_IDLE_TIMEOUT_MS);
    updater->bootloader_mode = mode;
    updater->bootloader_state = Si917BootloaderStateInit;

    updater->serial_handle = quon_hal_serial_control_acquire(QuonHalSerialIdUsart2);
    // When the port is taken, the run fails without running the loop. The timer is stopped again
    // so a later run starts clean.
    if(updater->serial_handle == nullptr) {
        QUON_LOG_E(TAG, "Boot loader port in use");
        quon_event_loop_timer_stop(updater->idle_timer);
        return false;
    }
    updater->intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
    // Stays off for the whole run and is switched back on after the loop ends.
    intercom_error_handling_disable(updater->intercom);

    quon_hal_serial_init(updater->serial_handle, SL_UPDATER_BOOT_BAUD);
    quon_hal_serial_set_callback(updater->serial_handle, nullptr, serial_rx_callback, updater);
    // From here, received bytes reach `rx_buffer` through serial_rx_callback.
    quon_hal_serial_async_rx_start(updater->serial_handle, false);

    quon_hal_power_reset_917(true);
    send_byte(updater, 0x00);

    // Blocks the calling thread until stop() is called from a callback.
    quon_event_loop_run(updater->event_loop);

    // Cleared before anything else, so a prefetch read still pending on the loop does nothing.
    updater->prefetch_wanted = false;
    updater->prefetch_valid = false;
    quon_event_loop_timer_stop(updater->idle_timer);
    quon_hal_power_reset_917(false);
    intercom_error_handling_enable(updater->intercom);
    quon_record_close(RECORD_INTERCOM);
    updater->intercom = nullptr;
    quon_hal_serial_async_rx_stop(updater->serial_handle);
    quon_hal_serial_set_callback(updater->serial_handle, nullptr, nullptr, nullptr);
    quon_hal_serial_deinit(updater->serial_handle);
    quon_hal_serial_control_release(updater->serial_handle);
    updater->serial_handle = nullptr;
    // Only InstallSuccess counts as success. In probe mode, take_version sets that state once the
    // version has been read.
    return updater->bootloader_state == Si917BootloaderStateInstallSuccess;
}

} // namespace

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    // The empty braces zero every field, so the progress callback and the version pointer start
    // out null.
    SlUpdater* updater = new SlUpdater{};
    updater->event_loop = quon_event_loop_alloc();
    // A trigger level of 1 means a single received byte is enough to wake the loop.
    updater->rx_buffer = quon_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    updater->rx_string = quon_string_alloc();
    updater->idle_timer =
        quon_event_loop_timer_alloc(updater->event_loop, idle_timer_callback, QuonEventLoopTimerTypePeriodic, updater);
    updater->storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    updater->kermit = kermit_alloc(&kKermitIo, updater);
    quon_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_buffer, QuonEventLoopEventIn,
                                            rx_buffer_callback, updater);
    QUON_LOG_I(TAG, "Starting");
    return updater;
}

void sl_updater_free(SlUpdater* updater) {
    quon_check(updater != nullptr);
    // The stream buffer is unsubscribed before it and the loop are freed.
    quon_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    kermit_free(updater->kermit);
    quon_record_close(RECORD_STORAGE);
    quon_event_loop_timer_free(updater->idle_timer);
    quon_string_free(updater->rx_string);
    quon_stream_buffer_free(updater->rx_buffer);
    quon_event_loop_free(updater->event_loop);
    delete updater;
    QUON_LOG_I(TAG, "Stopped");
}

void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    quon_check(updater != nullptr);
    updater->progress_callback = callback;
    updater->progress_context = context;
}

bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                    uint32_t install_timeout_seconds, uint8_t baud_throttle) {
    quon_check(updater != nullptr && firmware_path != nullptr);
    // The file object exists only for one run. It is closed only when it opened, and freed on both
    // paths.
    updater->firmware_file = storage_file_alloc(updater->storage);
    bool ok = false;
    if(!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        QUON_LOG_E(TAG, "Failed to open firmware file");
    } else {
        updater->firmware_size = storage_file_size(updater->firmware_file);
        updater->is_stack_image = is_stack_image;
        updater->install_timeout_seconds = install_timeout_seconds;
        ok = sl_update_inner_run(updater, Si917BootloaderModeDefault, baud_throttle);
        storage_file_close(updater->firmware_file);
    }
    storage_file_free(updater->firmware_file);
    updater->firmware_file = nullptr;
    return ok;
}

bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, QuonString* version) {
    quon_check(updater != nullptr && version != nullptr);
    // The version target is set only for this run and cleared after it.
    updater->bootloader_version = version;
    const bool ok = sl_update_inner_run(updater, Si917BootloaderModeProbe, baud_throttle);
    updater->bootloader_version = nullptr;
    return ok;
}

} // extern "C"
