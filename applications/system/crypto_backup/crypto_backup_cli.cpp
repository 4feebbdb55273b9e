// The "crypto_backup" shell command and its sub-commands. Each ends with a coloured result line
// and "RET: 0" (success) or "RET: 1" (failure) for scripts.

#include "crypto_backup.h"
#include "crypto_backup_i.h"

#include <cli/cli.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <cstring>
#include <memory>

namespace {

using CryptoBackupCliHandler = bool (*)(QuonString* args);

// One row of the sub-command table. The first word of the arguments must equal name exactly, and
// the handler gets the arguments left after that word.
struct CryptoBackupCliCommand {
    const char* name;
    const char* description;
    CryptoBackupCliHandler handler;
};

// The file's 20480 bytes and the co-processor's, off the command's small stack.
using UserData = std::unique_ptr<uint8_t[]>;
// The buffer is not zeroed. The unique_ptr frees it on every return path of the handler that owns
// it.
UserData user_data_alloc() {
    return UserData(new uint8_t[CRYPTO_BACKUP_USER_DATA_SIZE]);
}

// Keeps the storage record open for its scope and closes it once in the destructor; copying is
// deleted so the close cannot happen twice.
class StorageRecord {
public:
    StorageRecord() : storage_(static_cast<Storage*>(quon_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() { quon_record_close(RECORD_STORAGE); }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

// Reads the co-processor first. The file write refuses to replace an existing backup, so create
// fails while one is in place.
bool crypto_backup_cli_create(QuonString* args) {
    (void)args;
    UserData data = user_data_alloc();
    // the step that failed has said why
    if(!crypto_backup_client_read_917_user_data(data.get(), CRYPTO_BACKUP_USER_DATA_SIZE)) return false;
    // Storage is opened only after the co-processor read has succeeded.
    StorageRecord storage;
    if(!crypto_backup_client_file_write(storage.get(), data.get(), CRYPTO_BACKUP_USER_DATA_SIZE)) {
        quon_printf("\033[31mError: Failed to create to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        return false;
    }
    quon_printf("\033[32mData successfully created to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
    return true;
}

bool crypto_backup_cli_remove(QuonString* args) {
    // Any argument other than exactly "Yes", including none, only prints the warning and ends with
    // RET: 1.
    if(!quon_string_equal_str(args, "Yes")) {
        quon_printf(
            "\033[31mDeleting this file in the future may result in the device not functioning properly.\r\n\033[0m");
        return false;
    }
    StorageRecord storage;
    if(!crypto_backup_client_file_delete(storage.get())) {
        quon_printf("\033[31mError: Failed to remove file %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        return false;
    }
    quon_printf("\033[32mFile %s removed successfully\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
    return true;
}

bool crypto_backup_cli_restore(QuonString* args) {
    (void)args;
    UserData data = user_data_alloc();
    bool read;
    {
        StorageRecord storage;
        read = crypto_backup_client_file_read(storage.get(), data.get(), CRYPTO_BACKUP_USER_DATA_SIZE);
    }
    if(!read) {
        quon_printf("\033[31mError: Failed to read data from %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        return false;
    }
    if(!crypto_backup_client_write_917_user_data(data.get(), CRYPTO_BACKUP_USER_DATA_SIZE)) {
        quon_printf("\033[31mError: Failed to restore data to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        return false;
    }
    quon_printf("\033[32mData successfully restored to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
    return true;
}

// Reads both copies in full, 20480 bytes each, from the co-processor first. A single byte that
// differs makes verify fail.
bool crypto_backup_cli_verify(QuonString* args) {
    (void)args;
    UserData coproc = user_data_alloc();
    if(!crypto_backup_client_read_917_user_data(coproc.get(), CRYPTO_BACKUP_USER_DATA_SIZE)) {
        quon_printf("\033[31mError: Failed to read user data\r\n\033[0m");
        return false;
    }
    UserData file = user_data_alloc();
    bool read;
    {
        StorageRecord storage;
        read = crypto_backup_client_file_read(storage.get(), file.get(), CRYPTO_BACKUP_USER_DATA_SIZE);
    }
    if(!read) {
        quon_printf("\033[31mError: Failed to read data from file\r\n\033[0m");
        return false;
    }
    if(std::memcmp(coproc.get(), file.get(), CRYPTO_BACKUP_USER_DATA_SIZE) != 0) {
        quon_printf("\033[31mError: Data verification failed to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        return false;
    }
    quon_printf("\033[32mData verification successful to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
    return true;
}

// Rows are listed in this order by the usage text.
const CryptoBackupCliCommand crypto_backup_client_cli_commands[] = {
    {"create", "create user_data NWP", crypto_backup_cli_create},
    {"remove", "remove user_data NWP", crypto_backup_cli_remove},
    {"restore", "restore user_data NWP", crypto_backup_cli_restore},
    {"verify", "verify user_data NWP", crypto_backup_cli_verify},
};

void crypto_backup_cli_usage(void) {
    quon_printf("Usage:\r\n");
    quon_printf("crypto_backup <cmd> <args>\r\n");
    quon_printf("Cmd list:\r\n");
    for(const CryptoBackupCliCommand& command : crypto_backup_client_cli_commands) {
        // Names shorter than 9 characters get two tabs and longer ones get one, so descriptions
        // line up. For example, "restore" has 7 characters and gets two tabs.
        quon_printf("\t%s%s - %s\r\n", command.name, std::strlen(command.name) < 9 ? "\t\t" : "\t",
                    command.description);
    }
}

} // namespace

extern "C" void crypto_backup_client_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    QuonString* name = quon_string_alloc();
    const CryptoBackupCliCommand* found = nullptr;
    // When no word can be read, found stays null and usage is printed.
    if(args_read_string_and_trim(args, name)) {
        for(const CryptoBackupCliCommand& command : crypto_backup_client_cli_commands) {
            if(quon_string_equal_str(name, command.name)) found = &command;
        }
    }
    if(found == nullptr) {
        // An unknown or missing sub-command prints usage and no RET line.
        crypto_backup_cli_usage();
    } else {
        const bool ok = found->handler(args);
        // Scripts read 0 for success and 1 for failure.
        quon_printf("RET: %d\r\n", ok ? 0 : 1);
    }
    // Freed on both paths, after the handler has returned.
    quon_string_free(name);
}
