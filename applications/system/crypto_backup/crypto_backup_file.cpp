// The backup file on the card's backup partition. The partition is read-only in normal use; the
// client makes it writable only for the one change it needs and locks it again on every path.

#include "crypto_backup_i.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "CryptoBackup"

namespace {

// Unlocks the backup partition for its lifetime when it was locked; a partition the user
// unlocked stays as the user left it.
class BackupUnlock {
public:
    explicit BackupUnlock(Storage* storage) : storage_(storage) {
        bool read_only = false;
        if(storage_common_fs_info(storage_, "/bkp", nullptr, nullptr, &read_only) == FSE_OK && read_only) {
            storage_backup_set_readonly(storage_, false);
            relock_ = true;
        }
    }
    ~BackupUnlock() {
        if(relock_) storage_backup_set_readonly(storage_, true);
    }
    BackupUnlock(const BackupUnlock&) = delete;
    BackupUnlock& operator=(const BackupUnlock&) = delete;

private:
    Storage* storage_;
    bool relock_ = false;
};

} // namespace

bool crypto_backup_client_file_write(Storage* storage, const uint8_t* buffer, size_t size) {
    quon_check(storage != nullptr && buffer != nullptr && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    // a backup in place is never replaced
    if(storage_common_exists(storage, CRYPTO_BACKUP_FILE_PATH)) {
        QUON_LOG_E(TAG, "File already exists");
        return false;
    }
    BackupUnlock unlock(storage);
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, CRYPTO_BACKUP_FILE_PATH, FSAM_WRITE, FSOM_CREATE_NEW)) {
        if(storage_file_get_error(file) == FSE_EXIST)
            QUON_LOG_E(TAG, "File already exists");
        else
            QUON_LOG_E(TAG, "Failed to open file");
        storage_file_free(file);
        return false;
    }
    ok = storage_file_write(file, buffer, size) == size;
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if(!ok) {
        QUON_LOG_E(TAG, "Failed to write data to file");
        // the part written is no backup, and would block the next one
        storage_common_remove(storage, CRYPTO_BACKUP_FILE_PATH);
    }
    return ok;
}

bool crypto_backup_client_file_read(Storage* storage, uint8_t* buffer, size_t size) {
    quon_check(storage != nullptr && buffer != nullptr && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, CRYPTO_BACKUP_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING);
    if(!ok) {
        QUON_LOG_E(TAG, "Failed to open file");
    } else {
        // a file of another size is no backup of this block
        ok = storage_file_size(file) == size && storage_file_read(file, buffer, size) == size;
        if(!ok) QUON_LOG_E(TAG, "Failed to read data from file");
    }
    storage_file_free(file);
    return ok;
}

bool crypto_backup_client_file_delete(Storage* storage) {
    quon_check(storage != nullptr);
    BackupUnlock unlock(storage);
    const FS_Error error = storage_common_remove(storage, CRYPTO_BACKUP_FILE_PATH);
    if(error != FSE_OK) QUON_LOG_E(TAG, "Failed to delete file");
    return error == FSE_OK;
}
