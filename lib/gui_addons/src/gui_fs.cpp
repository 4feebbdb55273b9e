// Drive 'C' of the toolkit over a file back end with storage results (0 = success).

#include <gui_addons/gui_fs.h>
#include <gui_toolkit/gui_toolkit.h>

#include <core/check.h>

namespace {

// Copy made by gui_fs_register and read by every driver call below; registering again replaces it
// for all of them.
GuiFsBackend g_backend;

constexpr int32_t kSuccess = 0;

void* fs_open(const char* path, ui_fs_mode_t mode, void* context) {
    // Reading opens read-only; any other mode read-write. Always an existing file.
    return g_backend.open(path, mode != UI_FS_MODE_READ, context);
}

bool fs_close(void* file, void* context) {
    return g_backend.close(file, context) == kSuccess;
}

bool fs_read(void* file, void* buffer, uint32_t size, uint32_t* read, void* context) {
    return g_backend.read(file, buffer, size, read, context) == kSuccess;
}

bool fs_write(void* file, const void* buffer, uint32_t size, uint32_t* written, void* context) {
    return g_backend.write(file, buffer, size, written, context) == kSuccess;
}

// Maps the toolkit's whence onto the back end's two seek modes; an end-relative seek becomes a
// seek from the start.
bool fs_seek(void* file, uint32_t position, ui_fs_whence_t whence, void* context) {
    switch(whence) {
    case UI_FS_SEEK_SET: return g_backend.seek(file, position, true, context) == kSuccess;
    case UI_FS_SEEK_CUR: return g_backend.seek(file, position, false, context) == kSuccess;
    case UI_FS_SEEK_END: {
        // `position` bytes back from the end, never before the start.
        uint64_t size = 0;
        if(g_backend.size(file, &size, context) != kSuccess) return false;
        // With a 100-byte file, position 30 seeks to 70, and position 150 clamps to 0.
        uint64_t target = position > size ? 0 : size - position;
        return g_backend.seek(file, static_cast<uint32_t>(target), true, context) == kSuccess;
    }
    }
    // A whence outside the three handled values gives a failure without touching the file.
    return false;
}

bool fs_tell(void* file, uint32_t* position, void* context) {
    uint64_t at = 0;
    // The back end's 64-bit position is narrowed to the toolkit's 32-bit one.
    if(g_backend.tell(file, &at, context) != kSuccess) return false;
    *position = static_cast<uint32_t>(at);
    return true;
}

void* fs_dir_open(const char* path, void* context) {
    return g_backend.dir_open(path, context);
}

bool fs_dir_read(void* dir, char* name, uint32_t name_size, void* context) {
    // Passed through as is: the back end already answers true or false rather than a storage
    // result.
    return g_backend.dir_read(dir, name, name_size, context);
}

bool fs_dir_close(void* dir, void* context) {
    return g_backend.dir_close(dir, context) == kSuccess;
}

} // namespace

extern "C" void gui_fs_register(const GuiFsBackend* backend) {
    // Every call is checked once here because the fs_ functions call them without testing for
    // null.
    quon_check(backend);
    quon_check(backend->open && backend->close && backend->read && backend->write && backend->seek && backend->tell &&
               backend->size && backend->dir_open && backend->dir_read && backend->dir_close);
    g_backend = *backend;
    ui_fs_driver_t driver = {};
    driver.letter = GUI_FS_DRIVE_LETTER;
    driver.open = fs_open;
    driver.close = fs_close;
    driver.read = fs_read;
    driver.seek = fs_seek;
    driver.tell = fs_tell;
    // The driver context is the back end's own, and each fs_ function forwards the context it is
    // given to the back end unchanged.
    driver.context = backend->context;
    driver.write = fs_write;
    driver.dir_open = fs_dir_open;
    driver.dir_read = fs_dir_read;
    driver.dir_close = fs_dir_close;
    ui_fs_register(&driver);
}
