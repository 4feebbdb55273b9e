#pragma once

// Internals of the backup client: the messages of the backup channel, the per-operation client
// and the file operations. Included by the client's own files and its tests only.

#include <intercom.h>
#include <storage.h>

#include <core/semaphore.h>
#include <core/stream_buffer.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#define CRYPTO_BACKUP_USER_DATA_SIZE (20480U)
#define CRYPTO_BACKUP_DATA_SIZE (512U)
#define CRYPTO_BACKUP_TIMEOUT_MS (15000U)
#define CRYPTO_BACKUP_FILE_PATH "/bkp/crypto_backup.bin"

enum CryptoBackupCmd : uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,  // positive answer
    CryptoBackupCmdNack = 6, // negative answer
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFU,
};

// The message in both directions, little-endian.
#pragma pack(push, 1)
struct CryptoBackupEvent {
    uint32_t cmd;
    uint32_t address;   // byte offset in the user data (Write)
    uint32_t data_size; // meaningful bytes in data, at most 512
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(CryptoBackupEvent) == 524, "the backup channel's messages are 524 bytes");

// One operation's link state. Filled by the intercom receive thread, read by the shell thread.
struct CryptoBackup {
    Intercom* intercom;
    QuonStreamBuffer* rx_buffer; // user data as it streams in
    // The answer to the last request (Ask, Nack or Write): the Read messages that stream the
    // data after an Ask do not replace it, so the Ask is not lost to the first data block.
    std::atomic<uint32_t> cmd;
    QuonSemaphore* access_semaphore; // given by every message received
    // data that could not be taken (an oversized Read message, or more than the block): the
    // read fails even when the count comes out right
    std::atomic<bool> data_refused;
};

/// Starts an operation: opens "intercom" and takes the backup channel. Null when another
/// operation holds the channel.
CryptoBackup* crypto_backup_client_alloc(void);
/// Ends it: releases the channel (no receive callback touches the object afterwards).
void crypto_backup_client_free(CryptoBackup* backup);

/// One message received on the backup channel (the receive callback's work).
void crypto_backup_client_receive(CryptoBackup* backup, const void* data, size_t size);

/// Reads the co-processor's user data into `buffer` (`size` must be 20480). Prints progress and
/// the error of the step that failed.
bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size);
/// Wipes the co-processor's user data and writes `buffer` (`size` must be 20480) in its place.
bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size);

/// Writes the backup file as a new file (an existing one is never replaced). The backup
/// partition is made writable only for this and locked again afterwards.
bool crypto_backup_client_file_write(Storage* storage, const uint8_t* buffer, size_t size);
/// Reads the backup file, which must hold exactly `size` bytes.
bool crypto_backup_client_file_read(Storage* storage, uint8_t* buffer, size_t size);
/// Deletes the backup file (the partition unlocked for it as for writing).
bool crypto_backup_client_file_delete(Storage* storage);
