// The backup channel's requests and answers: one 524-byte message per request, each answered
// with Ask or Nack within 15 s; after Ask to Read the user data streams in as Read messages.

#include "crypto_backup_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstring>
#include <new>

#define TAG "CryptoBackup"

namespace {

// The operation that owns the backup channel. The receive callback finds it here instead of
// through the channel's context, and counts itself in and out, so the operation can be ended
// while the receive thread may still be inside the callback.
std::atomic<CryptoBackup*> g_active{nullptr};
std::atomic<uint32_t> g_in_callback{0};

void crypto_backup_client_rx_callback(const void* data, size_t size, void* context) {
    (void)context;
    g_in_callback++;
    CryptoBackup* backup = g_active.load();
    if(backup != nullptr) crypto_backup_client_receive(backup, data, size);
    g_in_callback--;
}

enum class Answer { Ask, Refused, Timeout };

// Sends `event` as `cmd` and waits for the answer.
Answer crypto_backup_client_request(CryptoBackup* backup, CryptoBackupEvent* event, CryptoBackupCmd cmd) {
    event->cmd = cmd;
    backup->cmd = CryptoBackupCmdError;
    // bounded like the answer: a link that has failed for good never takes a frame again, and
    // the command has to end all the same
    if(intercom_tx(backup->intercom, IntercomChannelCryptoBackup, event, sizeof(*event),
                   quon_ms_to_ticks(CRYPTO_BACKUP_TIMEOUT_MS)) != sizeof(*event))
        return Answer::Timeout;
    if(quon_semaphore_acquire(backup->access_semaphore, quon_ms_to_ticks(CRYPTO_BACKUP_TIMEOUT_MS)) != QuonStatusOk)
        return Answer::Timeout;
    return backup->cmd == CryptoBackupCmdAsk ? Answer::Ask : Answer::Refused;
}

// One request whose failure ends the operation: prints the step's message. True on Ask.
bool crypto_backup_client_step(CryptoBackup* backup, CryptoBackupEvent* event, CryptoBackupCmd cmd,
                               const char* timeout_text, const char* failed_text) {
    switch(crypto_backup_client_request(backup, event, cmd)) {
    case Answer::Ask: return true;
    case Answer::Timeout: quon_printf("\033[31mError: %s\r\n\033[0m", timeout_text); break;
    case Answer::Refused: quon_printf("\033[31mError: %s\r\n\033[0m", failed_text); break;
    }
    return false;
}

bool crypto_backup_client_nwp_init(CryptoBackup* backup, CryptoBackupEvent* event) {
    return crypto_backup_client_step(backup, event, CryptoBackupCmdNwpInit, "NWP initialization timeout",
                                     "NWP initialization failed");
}

bool crypto_backup_client_nwp_deinit(CryptoBackup* backup, CryptoBackupEvent* event) {
    switch(crypto_backup_client_request(backup, event, CryptoBackupCmdNwpDeinit)) {
    case Answer::Ask: return true;
    case Answer::Timeout: quon_printf("\r\n\033[31mError: NWP deinitialization timeout\r\n\033[0m"); break;
    case Answer::Refused: quon_printf("\r\n\033[31mError: NWP deinitialization failed\r\n\033[0m"); break;
    }
    return false;
}

} // namespace

CryptoBackup* crypto_backup_client_alloc(void) {
    CryptoBackup* backup = new CryptoBackup();
    CryptoBackup* none = nullptr;
    if(!g_active.compare_exchange_strong(none, backup)) {
        delete backup;
        return nullptr;
    }
    backup->access_semaphore = quon_semaphore_alloc(1, 0);
    backup->cmd = CryptoBackupCmdError;
    backup->data_refused = false;
    backup->intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
    backup->rx_buffer = quon_stream_buffer_alloc(CRYPTO_BACKUP_USER_DATA_SIZE, 1);
    intercom_set_rx_callback(backup->intercom, IntercomChannelCryptoBackup, crypto_backup_client_rx_callback, nullptr);
    return backup;
}

void crypto_backup_client_free(CryptoBackup* backup) {
    quon_check(backup != nullptr && g_active.load() == backup);
    intercom_set_rx_callback(backup->intercom, IntercomChannelCryptoBackup, nullptr, nullptr);
    g_active.store(nullptr);
    // a callback that found the operation before it was withdrawn finishes first
    while(g_in_callback.load() != 0) quon_delay_ms(1);
    quon_record_close(RECORD_INTERCOM);
    quon_stream_buffer_free(backup->rx_buffer);
    quon_semaphore_free(backup->access_semaphore);
    delete backup;
}

void crypto_backup_client_receive(CryptoBackup* backup, const void* data, size_t size) {
    quon_check(backup != nullptr);
    CryptoBackupEvent event;
    if(size != sizeof(event)) {
        QUON_LOG_E(TAG, "Message of %zu bytes ignored", size);
        return;
    }
    std::memcpy(&event, data, sizeof(event));
    switch(event.cmd) {
    case CryptoBackupCmdRead: {
        if(event.data_size > CRYPTO_BACKUP_DATA_SIZE) {
            QUON_LOG_E(TAG, "Read message with %lu data bytes refused", static_cast<unsigned long>(event.data_size));
            backup->data_refused = true;
            break;
        }
        // never waits: the receive thread serves every channel; data beyond the block is refused
        const size_t taken = quon_stream_buffer_send(backup->rx_buffer, event.data, event.data_size, 0);
        if(taken != event.data_size) {
            QUON_LOG_E(TAG, "More user data than %u bytes: refused", CRYPTO_BACKUP_USER_DATA_SIZE);
            backup->data_refused = true;
        }
        break;
    }
    case CryptoBackupCmdWrite:
    case CryptoBackupCmdAsk:
    case CryptoBackupCmdNack: backup->cmd = event.cmd; break;
    default: QUON_LOG_E(TAG, "Message with unknown command %lu ignored", static_cast<unsigned long>(event.cmd)); return;
    }
    quon_semaphore_release(backup->access_semaphore);
}

bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size) {
    quon_check(buffer != nullptr && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    CryptoBackup* backup = crypto_backup_client_alloc();
    if(backup == nullptr) {
        quon_printf("\033[31mError: Another backup operation is running\r\n\033[0m");
        return false;
    }
    CryptoBackupEvent* event = new CryptoBackupEvent();
    bool ok = false;
    if(crypto_backup_client_nwp_init(backup, event)) {
        if(crypto_backup_client_step(backup, event, CryptoBackupCmdRead, "User data read timeout",
                                     "User data read failed")) {
            const uint32_t start = quon_get_tick();
            const uint32_t limit = quon_ms_to_ticks(CRYPTO_BACKUP_TIMEOUT_MS);
            while(true) {
                const size_t arrived = quon_stream_buffer_bytes_available(backup->rx_buffer);
                const uint32_t elapsed = quon_get_tick() - start;
                if(arrived >= size || elapsed >= limit) break;
                quon_printf("\rProgress: %d%%, timeout: %ld s ", static_cast<int>(arrived * 100 / size),
                            static_cast<long>((limit - elapsed) / quon_kernel_get_tick_frequency()));
                quon_thread_stdout_flush();
                quon_delay_ms(100);
            }
            // the data messages gave the semaphore too: clear it before the next request
            quon_semaphore_acquire(backup->access_semaphore, quon_ms_to_ticks(CRYPTO_BACKUP_TIMEOUT_MS));
            const bool deinit = crypto_backup_client_nwp_deinit(backup, event);
            const size_t arrived = quon_stream_buffer_bytes_available(backup->rx_buffer);
            if(arrived == size && !backup->data_refused) {
                // all there, but a co-processor that failed to close has said so: no success
                if(deinit) {
                    quon_printf("\rProgress: 100%% \r\n");
                    quon_stream_buffer_receive(backup->rx_buffer, buffer, size, 0);
                    ok = true;
                }
            } else {
                quon_printf("\033[31mError: Failed to receive all data, received only %d bytes\r\n\033[0m",
                            static_cast<int>(arrived));
            }
        } else {
            // the co-processor was initialised for us: leave it as it was
            crypto_backup_client_nwp_deinit(backup, event);
        }
    }
    delete event;
    crypto_backup_client_free(backup);
    return ok;
}

bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size) {
    quon_check(buffer != nullptr && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    CryptoBackup* backup = crypto_backup_client_alloc();
    if(backup == nullptr) {
        quon_printf("\033[31mError: Another backup operation is running\r\n\033[0m");
        return false;
    }
    CryptoBackupEvent* event = new CryptoBackupEvent();
    bool ok = false;
    if(crypto_backup_client_nwp_init(backup, event)) {
        bool written = false;
        if(crypto_backup_client_step(backup, event, CryptoBackupCmdUserDataWipe, "User data wipe timeout",
                                     "User data wipe failed")) {
            written = true;
            for(uint32_t offset = 0; offset < size; offset += CRYPTO_BACKUP_DATA_SIZE) {
                event->address = offset;
                event->data_size = CRYPTO_BACKUP_DATA_SIZE;
                std::memcpy(event->data, buffer + offset, CRYPTO_BACKUP_DATA_SIZE);
                if(!crypto_backup_client_step(backup, event, CryptoBackupCmdWrite, "User data write timeout",
                                              "User data write failed")) {
                    written = false;
                    break;
                }
                const uint32_t done = offset + CRYPTO_BACKUP_DATA_SIZE;
                quon_printf("\rProgress: %d%%, write: %u bytes ", static_cast<int>(done * 100 / size),
                            static_cast<unsigned>(done));
                quon_thread_stdout_flush();
            }
            if(written) quon_printf("\rProgress: 100%%, write: %u bytes\r\n", static_cast<unsigned>(size));
        }
        ok = crypto_backup_client_nwp_deinit(backup, event) && written;
    }
    delete event;
    crypto_backup_client_free(backup);
    return ok;
}
