#pragma once

// The toolkit's file-system driver for drive 'C' (also used for paths without a letter, so
// image sources are plain storage paths such as "/ext/apps_assets/x/images/y_8x8.bin"). The
// files themselves come from a back end the caller supplies (the GUI service gives the storage
// service's file calls); each of its calls returns a storage result, 0 for success, which the
// driver turns into the toolkit's success and anything else into a failure.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /// Opens an existing file, read-only or read-write; NULL when it cannot be opened.
    void* (*open)(const char* path, bool read_write, void* context);
    /// Closes and releases the file.
    int32_t (*close)(void* file, void* context);
    int32_t (*read)(void* file, void* buffer, uint32_t size, uint32_t* read, void* context);
    int32_t (*write)(void* file, const void* buffer, uint32_t size, uint32_t* written, void* context);
    /// Moves to `offset` from the start (`from_start`) or from the current position.
    int32_t (*seek)(void* file, uint32_t offset, bool from_start, void* context);
    int32_t (*tell)(void* file, uint64_t* position, void* context);
    int32_t (*size)(void* file, uint64_t* size, void* context);
    /// Directories: names only, one per read (false at the end or on an error).
    void* (*dir_open)(const char* path, void* context);
    bool (*dir_read)(void* dir, char* name, uint32_t name_size, void* context);
    int32_t (*dir_close)(void* dir, void* context);
    void* context;
} GuiFsBackend;

#define GUI_FS_DRIVE_LETTER 'C'

/// Registers the driver of drive 'C' over `backend` (copied). A null back end or one lacking
/// a call is a programming error.
void gui_fs_register(const GuiFsBackend* backend);

#ifdef __cplusplus
}
#endif
