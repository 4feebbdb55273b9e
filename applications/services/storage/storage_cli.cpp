// The "storage" shell command: inspect and change the card through the storage API: listing,
// reading and writing (also in chunks), copying, checksums, card information, unpacking
// archives, formatting a partition and re-creating the card's layout.

#include "storage.h"

#include <cli/cli.h>
#include <containers/pipe.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_hal_nvm.h>
#include <power.h>
#include <tar/tar_archive.h>
#include <toolbox/dir_walk.h>
#include <toolbox/md5_calc.h>
#include <toolbox/strint.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// Size of the name buffer for each directory entry in list_dir.
constexpr size_t kNameMax = 256;
// Bytes read per request by the read command.
constexpr size_t kReadPiece = 128;
// Typed characters gathered before each write to the file.
constexpr size_t kWriteBuffer = 512;
// Largest piece taken from the pipe at once by write_chunk.
constexpr size_t kChunkPiece = 1024;
// The byte a terminal sends for Ctrl+C, which ends the write command.
constexpr char kCtrlC = 3;

// Per-command state: path is the word after the command name, and args holds whatever of the line
// the handler has not read yet.
struct StorageCliContext {
    PipeSide* pipe;
    Storage* storage;
    QuonString* path;
    QuonString* args;
};

typedef void (*StorageCliHandler)(StorageCliContext* ctx);

struct StorageCliCommand {
    const char* name;
    const char* help;
    StorageCliHandler handler;
};

// Declared ahead because read_count, two_paths and extract print the usage before the command
// table is defined.
void print_usage(void);

void print_error(FS_Error error) {
    quon_printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

const char* path_of(StorageCliContext* ctx) {
    return quon_string_get_cstr(ctx->path);
}

// A broken session ends long outputs early.
bool pipe_alive(StorageCliContext* ctx) {
    // Long-running output loops check this so they stop once the session has ended.
    return pipe_state(ctx->pipe) == PipeStateOpen;
}

// Waits for y/Y (true) or n/N (false, "Cancelled." printed); other keys are ignored. The end of
// the pipe ends it silently (false).
bool confirm(StorageCliContext* ctx) {
    // Flushed so the question shows up before this blocks on input.
    quon_thread_stdout_flush();
    for(;;) {
        char c;
        if(pipe_receive(ctx->pipe, &c, 1) != 1) return false;
        if(c == 'y' || c == 'Y') return true;
        if(c == 'n' || c == 'N') {
            quon_printf("Cancelled.\r\n");
            return false;
        }
    }
}

void list_dir(StorageCliContext* ctx) {
    // "/" is not a real directory here, so the two top entries are printed as fixed text.
    if(quon_string_equal_str(ctx->path, "/")) {
        quon_printf("\t[D] bkp\r\n\t[D] ext\r\n");
        return;
    }
    File* dir = storage_file_alloc(ctx->storage);
    if(storage_dir_open(dir, path_of(ctx))) {
        FileInfo info;
        char name[kNameMax];
        bool any = false;
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            any = true;
            if(file_info_is_dir(&info)) {
                quon_printf("\t[D] %s\r\n", name);
            } else {
                quon_printf("\t[F] %s %lub\r\n", name, static_cast<unsigned long>(info.size));
            }
        }
        // Printed only when the directory opened but gave no entries.
        if(!any) quon_printf("\tEmpty\r\n");
    } else {
        print_error(storage_file_get_error(dir));
    }
    storage_file_free(dir);
}

void tree_of(StorageCliContext* ctx, const char* path) {
    DirWalk* walk = dir_walk_alloc(ctx->storage);
    QuonString* name = quon_string_alloc();
    if(dir_walk_open(walk, path)) {
        FileInfo info;
        bool any = false;
        DirWalkResult result;
        // The walk stops at its end, on an error, or as soon as the pipe closes. A closed pipe
        // prints no error.
        while((result = dir_walk_read(walk, name, &info)) == DirWalkOK && pipe_alive(ctx)) {
            any = true;
            if(file_info_is_dir(&info)) {
                quon_printf("\t[D] %s\r\n", quon_string_get_cstr(name));
            } else {
                quon_printf("\t[F] %s %lub\r\n", quon_string_get_cstr(name), static_cast<unsigned long>(info.size));
            }
        }
        if(result == DirWalkError) {
            print_error(dir_walk_get_error(walk));
        } else if(!any) {
            quon_printf("\tEmpty\r\n");
        }
    } else {
        print_error(dir_walk_get_error(walk));
    }
    quon_string_free(name);
    dir_walk_free(walk);
}

void tree(StorageCliContext* ctx) {
    if(quon_string_equal_str(ctx->path, "/")) {
        quon_printf("\t[D] bkp\r\n");
        // At "/" each of the two trees is walked in turn under its printed heading.
        tree_of(ctx, STORAGE_BKP_PATH_PREFIX);
        quon_printf("\t[D] ext\r\n");
        tree_of(ctx, STORAGE_EXT_PATH_PREFIX);
    } else {
        tree_of(ctx, path_of(ctx));
    }
}

void stat(StorageCliContext* ctx) {
    // Only the two partition roots get size figures. Any other path is treated as a file or
    // directory.
    if(quon_string_equal_str(ctx->path, "/")) {
        quon_printf("Storage\r\n");
    } else if(quon_string_equal_str(ctx->path, STORAGE_EXT_PATH_PREFIX) ||
              quon_string_equal_str(ctx->path, STORAGE_BKP_PATH_PREFIX)) {
        uint64_t total = 0, free_space = 0;
        bool read_only = false;
        const FS_Error error = storage_common_fs_info(ctx->storage, path_of(ctx), &total, &free_space, &read_only);
        if(error == FSE_OK) {
            // Byte counts are shown in KiB rounded down, so 1536000 bytes prints as 1500KiB.
            quon_printf("Storage%s, %luKiB total, %luKiB free\r\n", read_only ? ", read-only" : "",
                        static_cast<unsigned long>(total / 1024), static_cast<unsigned long>(free_space / 1024));
        } else {
            print_error(error);
        }
    } else {
        FileInfo info;
        const FS_Error error = storage_common_stat(ctx->storage, path_of(ctx), &info);
        if(error != FSE_OK) {
            print_error(error);
        } else if(file_info_is_dir(&info)) {
            quon_printf("Directory\r\n");
        } else {
            quon_printf("File, size: %lub\r\n", static_cast<unsigned long>(info.size));
        }
    }
}

void info(StorageCliContext* ctx) {
    SDInfo sd;
    const FS_Error error = storage_sd_info(ctx->storage, path_of(ctx), &sd);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    quon_printf("Label: %s\r\n", sd.label);
    quon_printf("Type: %s\r\n", sd_api_get_fs_type_text(sd.fs_type));
    quon_printf("Total: %luKiB\r\n", static_cast<unsigned long>(sd.kb_total));
    quon_printf("Free: %luKiB\r\n", static_cast<unsigned long>(sd.kb_free));
    // Used space is worked out here as total minus free.
    quon_printf("Used: %luKiB\r\n", static_cast<unsigned long>(sd.kb_total - sd.kb_free));
    quon_printf("ID: %02X%.3s %.6s v%u.%u\r\n", sd.manufacturer_id, sd.oem_id, sd.product_name,
                sd.product_revision_major, sd.product_revision_minor);
    quon_printf("SN: %04lX %02u/%u\r\n", static_cast<unsigned long>(sd.product_serial_number), sd.manufacturing_month,
                sd.manufacturing_year);
}

void md5(StorageCliContext* ctx) {
    File* file = storage_file_alloc(ctx->storage);
    QuonString* digest = quon_string_alloc();
    FS_Error error = FSE_OK;
    // The helper opens the file on this handle. Freeing the handle afterwards closes it if it is
    // still open.
    if(md5_string_calc_file(file, path_of(ctx), digest, &error)) {
        quon_printf("%s\r\n", quon_string_get_cstr(digest));
    } else {
        print_error(error);
    }
    quon_string_free(digest);
    storage_file_free(file);
}

void read(StorageCliContext* ctx) {
    File* file = storage_file_alloc(ctx->storage);
    if(storage_file_open(file, path_of(ctx), FSAM_READ, FSOM_OPEN_EXISTING)) {
        quon_printf("Size: %lu\r\n", static_cast<unsigned long>(storage_file_size(file)));
        char buffer[kReadPiece];
        size_t got;
        // Each pass takes up to 128 bytes and prints them one character at a time. A zero-byte
        // read, at end of file or on an error, ends the loop.
        while(pipe_alive(ctx) && (got = storage_file_read(file, buffer, sizeof(buffer))) > 0) {
            for(size_t i = 0; i < got; i++) quon_printf("%c", buffer[i]);
        }
        quon_printf("\r\n");
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

void write(StorageCliContext* ctx) {
    File* file = storage_file_alloc(ctx->storage);
    // Append mode adds the typed text after what the file already holds.
    if(!storage_file_open(file, path_of(ctx), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_error(storage_file_get_error(file));
        storage_file_free(file);
        return;
    }
    quon_printf("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n");
    quon_thread_stdout_flush();
    auto* buffer = static_cast<char*>(std::malloc(kWriteBuffer));
    size_t filled = 0;
    bool failed = false;
    for(;;) {
        char c;
        // Ctrl+C or the end of the pipe both stop reading and go on to save what is buffered.
        if(pipe_receive(ctx->pipe, &c, 1) != 1 || c == kCtrlC) break;
        quon_printf("%c", c);
        quon_thread_stdout_flush();
        buffer[filled++] = c;
        // A full buffer is written at once. For example, 1200 typed characters go as 512, 512 and
        // then 176 after Ctrl+C.
        if(filled == kWriteBuffer) {
            if(storage_file_write(file, buffer, filled) != filled) {
                failed = true;
                break;
            }
            filled = 0;
        }
    }
    // Writes whatever remains in the buffer, unless an earlier write already failed.
    if(!failed && filled > 0 && storage_file_write(file, buffer, filled) != filled) failed = true;
    if(failed) print_error(storage_file_get_error(file));
    std::free(buffer);
    storage_file_free(file);
}

// The decimal number that follows the path; false prints the usage.
bool read_count(StorageCliContext* ctx, uint32_t* value) {
    QuonString* word = quon_string_alloc();
    char* end = nullptr;
    // The whole word must be decimal digits; "12abc" fails the check on end and prints the usage.
    const bool ok = args_read_string_and_trim(ctx->args, word) &&
                    strint_to_uint32(quon_string_get_cstr(word), &end, value, 10) == StrintParseNoError && *end == '\0';
    quon_string_free(word);
    if(!ok) print_usage();
    return ok;
}

void read_chunks(StorageCliContext* ctx) {
    uint32_t block = 0;
    if(!read_count(ctx, &block)) return;
    File* file = storage_file_alloc(ctx->storage);
    if(storage_file_open(file, path_of(ctx), FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        quon_printf("Size: %" PRIu64, size);
        // A block size of zero prints only the size and reads nothing.
        uint64_t left = block > 0 ? size : 0;
        auto* buffer = static_cast<char*>(block > 0 ? std::malloc(block) : nullptr);
        while(left > 0) {
            quon_printf("\r\nReady?");
            quon_thread_stdout_flush();
            char c;
            // Each block waits for one key, whatever it is; the end of the pipe stops the output.
            if(pipe_receive(ctx->pipe, &c, 1) != 1) break;
            // The last block is cut to what remains: a 2500-byte file with block 1024 gives 1024,
            // 1024 and 452.
            const size_t want = left < block ? static_cast<size_t>(left) : block;
            const size_t got = storage_file_read(file, buffer, want);
            if(got == 0) break;
            quon_thread_stdout_write(buffer, got);
            left -= got;
        }
        std::free(buffer);
        quon_printf("\r\n");
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

void write_chunk(StorageCliContext* ctx) {
    uint32_t count = 0;
    if(!read_count(ctx, &count)) return;
    File* file = storage_file_alloc(ctx->storage);
    if(storage_file_open(file, path_of(ctx), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        quon_printf("Ready\r\n");
        quon_thread_stdout_flush();
        auto* buffer = static_cast<uint8_t*>(std::malloc(kChunkPiece));
        uint32_t left = count;
        // Takes exactly the announced count from the pipe, in pieces of at most 1024 bytes. A
        // count of 0 prints Ready and writes nothing.
        while(left > 0) {
            const size_t want = left < kChunkPiece ? left : kChunkPiece;
            // A short receive, such as a closed pipe, stops here without a message, and the bytes
            // already received are kept in the file.
            if(pipe_receive(ctx->pipe, buffer, want) != want) break;
            if(storage_file_write(file, buffer, want) != want) {
                print_error(storage_file_get_error(file));
                break;
            }
            left -= static_cast<uint32_t>(want);
        }
        std::free(buffer);
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

// copy and rename: the new path follows.
void two_paths(StorageCliContext* ctx, FS_Error (*operation)(Storage*, const char*, const char*)) {
    QuonString* new_path = quon_string_alloc();
    // The new path may be quoted, so it can hold spaces.
    if(args_read_probably_quoted_string_and_trim(ctx->args, new_path)) {
        const FS_Error error = operation(ctx->storage, path_of(ctx), quon_string_get_cstr(new_path));
        if(error != FSE_OK) print_error(error);
    } else {
        print_usage();
    }
    quon_string_free(new_path);
}

void copy(StorageCliContext* ctx) {
    two_paths(ctx, storage_common_copy);
}

void rename(StorageCliContext* ctx) {
    two_paths(ctx, storage_common_rename);
}

void remove(StorageCliContext* ctx) {
    const FS_Error error = storage_common_remove(ctx->storage, path_of(ctx));
    if(error != FSE_OK) print_error(error);
}

void mkdir(StorageCliContext* ctx) {
    const FS_Error error = storage_common_mkdir(ctx->storage, path_of(ctx));
    if(error != FSE_OK) print_error(error);
}

void timestamp(StorageCliContext* ctx) {
    uint32_t value = 0;
    // Any error, whatever the kind, is reported as invalid arguments.
    if(storage_common_timestamp(ctx->storage, path_of(ctx), &value) == FSE_OK) {
        quon_printf("Timestamp %lu\r\n", static_cast<unsigned long>(value));
    } else {
        quon_printf("Invalid arguments\r\n");
    }
}

// Prints each archive entry as it is unpacked, marked D or F.
bool extract_entry(const char* name, bool is_directory, void* context) {
    (void)context;
    quon_printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

void extract(StorageCliContext* ctx) {
    QuonString* destination = quon_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(ctx->args, destination)) {
        print_usage();
        quon_string_free(destination);
        return;
    }
    TarArchive* archive = tar_archive_alloc(ctx->storage);
    // The archive mode is chosen from the archive's own path.
    if(!tar_archive_open(archive, path_of(ctx), tar_archive_get_mode_for_path(path_of(ctx)))) {
        quon_printf("Failed to open archive\r\n");
    } else {
        // The elapsed ticks come from unsigned subtraction, which stays right across a counter
        // wrap.
        const uint32_t start = quon_get_tick();
        quon_printf("Unpacking to %s\r\n", quon_string_get_cstr(destination));
        tar_archive_set_file_callback(archive, extract_entry, nullptr);
        const bool ok = tar_archive_unpack_to(archive, quon_string_get_cstr(destination), nullptr);
        quon_printf("Decompression %s in %lu ticks \r\n", ok ? "success" : "failed",
                    static_cast<unsigned long>(quon_get_tick() - start));
    }
    tar_archive_free(archive);
    quon_string_free(destination);
}

void format(StorageCliContext* ctx) {
    quon_printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", path_of(ctx));
    // Only y or Y goes ahead. Any other answer or a closed pipe leaves the partition as it was.
    if(!confirm(ctx)) return;
    quon_printf("Formatting, please wait...\r\n");
    quon_thread_stdout_flush();
    const FS_Error error = storage_sd_format(ctx->storage, path_of(ctx));
    if(error == FSE_OK) {
        quon_printf("Patition was successfully formatted.\r\n");
    } else {
        print_error(error);
    }
}

void mkfs(StorageCliContext* ctx) {
    quon_printf(
        "Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\n",
        path_of(ctx));
    if(!confirm(ctx)) return;
    quon_printf("Creating filesystem, please wait...\r\n");
    quon_thread_stdout_flush();
    const FS_Error error = storage_sd_make_filesystem(ctx->storage, path_of(ctx));
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    quon_printf("Filesystem was successfully created.\r\n");
    // NVM is reset after the card is rebuilt and before the reboot.
    quon_hal_nvm_reset();
    quon_printf("Rebooting...\r\n");
    quon_thread_stdout_flush();
    // The short pause lets the last output leave before the device restarts.
    quon_delay_ms(100);
    // through the power service, which also restarts the co-processor
    Power* power = static_cast<Power*>(quon_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    quon_record_close(RECORD_POWER);
}

// Looked up by exact name. The order here is the order of the help list.
const StorageCliCommand kCommands[] = {
    {"write_chunk", "read data from cli and append it to file, <args> should contain how many bytes you want to write",
     write_chunk},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many bytes you want to "
     "read in block",
     read_chunks},
    {"list", "list files and dirs", list_dir},
    {"md5", "md5 hash of the file", md5},
    {"stat", "info about file or dir", stat},
    {"info", "get FS info", info},
    {"tree", "list files and dirs, recursive", tree},
    {"read", "read text from file and print file size and content to cli", read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", write},
    {"copy", "copy file to new file, <args> must contain new path", copy},
    {"remove", "delete the file or directory", remove},
    {"rename", "move file to new file, <args> must contain new path", rename},
    {"mkdir", "creates a new directory", mkdir},
    {"timestamp", "last modification timestamp", timestamp},
    {"extract", "extract tar archive to destination", extract},
    {"format", "format filesystem on specified partition", format},
    {"mkfs", "create filesystem, path must be \"/\"", mkfs},
};

void print_usage(void) {
    quon_printf("Usage:\r\n");
    quon_printf("storage <cmd> <path> <args>\r\n");
    quon_printf("The path must start with /bkp or /ext\r\n");
    quon_printf("Cmd list:\r\n");
    for(const StorageCliCommand& command : kCommands) {
        // Names shorter than 9 characters get two tabs so the help texts line up.
        quon_printf("\t%s%s - %s\r\n", command.name, std::strlen(command.name) < 9 ? "\t\t" : "\t", command.help);
    }
}

} // namespace

extern "C" void storage_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)context;
    QuonString* name = quon_string_alloc();
    QuonString* path = quon_string_alloc();
    const StorageCliCommand* command = nullptr;
    // Both a command name and a path are required, so a bare command name also prints the usage.
    if(args_read_string_and_trim(args, name) && args_read_probably_quoted_string_and_trim(args, path)) {
        for(const StorageCliCommand& candidate : kCommands) {
            // The loop does not stop at a match, so with duplicate names the last entry would be
            // the one used.
            if(quon_string_equal_str(name, candidate.name)) command = &candidate;
        }
    }
    if(command) {
        // The storage record stays open for the whole handler and is closed after it returns.
        StorageCliContext ctx = {pipe, static_cast<Storage*>(quon_record_open(RECORD_STORAGE)), path, args};
        command->handler(&ctx);
        quon_record_close(RECORD_STORAGE);
    } else {
        print_usage();
    }
    quon_string_free(path);
    quon_string_free(name);
}
