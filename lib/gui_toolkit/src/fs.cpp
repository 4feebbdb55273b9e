// File access through drive-letter drivers ("C:/dir/file"; a plain path means drive 'C').
#include <cstdlib>

#include "internal.h"

// An open file or directory keeps a copy of its driver, so unregistering the drive later does
// not leave it pointing at nothing.
struct ui_fs_file_t {
    // A copy of the driver taken at open time; every later call on the file goes through it.
    ui_fs_driver_t drv;
    void* file;
};

struct ui_fs_dir_t {
    ui_fs_driver_t drv;
    void* dir;
};

namespace {

std::vector<ui_fs_driver_t>& drivers() {
    // A function-local static, so the registry exists from its first use.
    static std::vector<ui_fs_driver_t> list;
    return list;
}

// The driver of a path's drive and the path within the drive.
const ui_fs_driver_t* resolve(const char** path) {
    // A null or empty path has no driver. Only an uppercase letter followed by ':' is a drive
    // prefix and is stripped: "D:/img/a.png" goes to driver 'D' as "/img/a.png", while "d:/x" goes
    // to 'C' unchanged.
    if(!*path || !(*path)[0]) return nullptr;
    char letter = 'C';
    if((*path)[0] >= 'A' && (*path)[0] <= 'Z' && (*path)[1] == ':') {
        letter = (*path)[0];
        *path += 2;
    }
    for(const auto& d : drivers())
        if(d.letter == letter) return &d;
    ui_log(UI_LOG_WARN, "fs: no driver for drive %c", letter);
    return nullptr;
}

} // namespace

extern "C" {

void ui_fs_register(const ui_fs_driver_t* driver) {
    // Removing first keeps at most one driver per letter, so registering a letter again replaces
    // the earlier driver.
    ui_fs_unregister(driver->letter);
    drivers().push_back(*driver);
}

void ui_fs_unregister(char letter) {
    auto& v = drivers();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const ui_fs_driver_t& d) { return d.letter == letter; }), v.end());
}

ui_fs_file_t* ui_fs_open(const char* path, ui_fs_mode_t mode) {
    const ui_fs_driver_t* drv = resolve(&path);
    // open and close are required; the other callbacks may be null and are checked on each call.
    if(!drv || !drv->open || !drv->close) return nullptr;
    void* f = drv->open(path, mode, drv->context);
    if(!f) {
        ui_log(UI_LOG_WARN, "fs: cannot open %s", path);
        return nullptr;
    }
    // The handle is heap-allocated and freed by ui_fs_close.
    return new ui_fs_file_t{*drv, f};
}

bool ui_fs_close(ui_fs_file_t* file) {
    if(!file) return false;
    // Returns the driver's close result; the handle is freed either way.
    bool ok = file->drv.close(file->file, file->drv.context);
    delete file;
    return ok;
}

bool ui_fs_read(ui_fs_file_t* file, void* buf, uint32_t size, uint32_t* read) {
    uint32_t dummy;
    // The count pointer is optional, and it is zeroed first so a missing callback or failing read
    // reports 0 bytes.
    if(!read) read = &dummy;
    *read = 0;
    return file && file->drv.read && file->drv.read(file->file, buf, size, read, file->drv.context);
}

bool ui_fs_write(ui_fs_file_t* file, const void* buf, uint32_t size, uint32_t* written) {
    uint32_t dummy;
    if(!written) written = &dummy;
    *written = 0;
    return file && file->drv.write && file->drv.write(file->file, buf, size, written, file->drv.context);
}

bool ui_fs_seek(ui_fs_file_t* file, uint32_t pos, ui_fs_whence_t whence) {
    return file && file->drv.seek && file->drv.seek(file->file, pos, whence, file->drv.context);
}

bool ui_fs_tell(ui_fs_file_t* file, uint32_t* pos) {
    return file && file->drv.tell && file->drv.tell(file->file, pos, file->drv.context);
}

ui_fs_dir_t* ui_fs_dir_open(const char* path) {
    const ui_fs_driver_t* drv = resolve(&path);
    // All three directory callbacks are checked here, so ui_fs_dir_read and ui_fs_dir_close can
    // call theirs without checks.
    if(!drv || !drv->dir_open || !drv->dir_read || !drv->dir_close) return nullptr;
    void* d = drv->dir_open(path, drv->context);
    if(!d) return nullptr;
    return new ui_fs_dir_t{*drv, d};
}

bool ui_fs_dir_read(ui_fs_dir_t* dir, char* name, uint32_t name_size) {
    if(!dir || !name || !name_size) return false;
    // The name is emptied first so a failing driver leaves an empty string rather than stale text.
    name[0] = '\0';
    return dir->drv.dir_read(dir->dir, name, name_size, dir->drv.context);
}

bool ui_fs_dir_close(ui_fs_dir_t* dir) {
    if(!dir) return false;
    bool ok = dir->drv.dir_close(dir->dir, dir->drv.context);
    delete dir;
    return ok;
}

// Reads a whole file into a malloc'd buffer the caller frees with free; on any failure *data is
// null and *size 0.
bool ui_fs_load(const char* path, uint8_t** data, uint32_t* size) {
    *data = nullptr;
    *size = 0;
    ui_fs_file_t* file = ui_fs_open(path, UI_FS_MODE_READ);
    if(!file) return false;
    // Size by seeking to the end when the driver can, else read in chunks.
    std::vector<uint8_t> buf;
    bool ok = true;
    uint32_t end = 0;
    if(ui_fs_seek(file, 0, UI_FS_SEEK_END) && ui_fs_tell(file, &end) && ui_fs_seek(file, 0, UI_FS_SEEK_SET)) {
        buf.resize(end);
        uint32_t got = 0;
        // Fails unless exactly end bytes arrive; an empty file needs no read.
        ok = end == 0 || (ui_fs_read(file, buf.data(), end, &got) && got == end);
    } else {
        // The loop ends when a read fails or returns 0 bytes, which marks the end of the file.
        uint8_t chunk[512];
        uint32_t got = 0;
        while((ok = ui_fs_read(file, chunk, sizeof chunk, &got)) && got > 0) buf.insert(buf.end(), chunk, chunk + got);
    }
    ui_fs_close(file);
    if(!ok) {
        ui_log(UI_LOG_WARN, "fs: read error in %s", path);
        return false;
    }
    *data = static_cast<uint8_t*>(malloc(buf.size() ? buf.size() : 1));
    if(!*data) return false;
    if(!buf.empty()) memcpy(*data, buf.data(), buf.size()); // an empty vector may have no storage at all
    *size = uint32_t(buf.size());
    return true;
}

} // extern "C"
