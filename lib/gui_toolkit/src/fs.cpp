// File access through drive-letter drivers ("C:/dir/file"; a plain path means drive 'C').
#include <cstdlib>

#include "internal.h"

namespace {

std::vector<ui_fs_driver_t>& drivers() {
    static std::vector<ui_fs_driver_t> list;
    return list;
}

const ui_fs_driver_t* driver_for(char letter) {
    for (const auto& d : drivers())
        if (d.letter == letter) return &d;
    return nullptr;
}

}  // namespace

extern "C" {

void ui_fs_register(const ui_fs_driver_t* driver) {
    ui_fs_unregister(driver->letter);
    drivers().push_back(*driver);
}

void ui_fs_unregister(char letter) {
    auto& v = drivers();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const ui_fs_driver_t& d) { return d.letter == letter; }), v.end());
}

bool ui_fs_load(const char* path, uint8_t** data, uint32_t* size) {
    *data = nullptr;
    *size = 0;
    if (!path || !path[0]) return false;
    char letter = 'C';
    if (path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':') {
        letter = path[0];
        path += 2;
    }
    const ui_fs_driver_t* drv = driver_for(letter);
    if (!drv || !drv->open || !drv->read || !drv->close) {
        ui_log(UI_LOG_WARN, "fs: no driver for drive %c", letter);
        return false;
    }
    void* file = drv->open(path, UI_FS_MODE_READ, drv->context);
    if (!file) {
        ui_log(UI_LOG_WARN, "fs: cannot open %s", path);
        return false;
    }
    // Size by seeking to the end when the driver can, else read in chunks.
    std::vector<uint8_t> buf;
    bool ok = true;
    uint32_t end = 0;
    if (drv->seek && drv->tell && drv->seek(file, 0, UI_FS_SEEK_END, drv->context) &&
        drv->tell(file, &end, drv->context) && drv->seek(file, 0, UI_FS_SEEK_SET, drv->context)) {
        buf.resize(end);
        uint32_t got = 0;
        ok = end == 0 || (drv->read(file, buf.data(), end, &got, drv->context) && got == end);
    } else {
        uint8_t chunk[512];
        uint32_t got = 0;
        while ((ok = drv->read(file, chunk, sizeof chunk, &got, drv->context)) && got > 0)
            buf.insert(buf.end(), chunk, chunk + got);
    }
    drv->close(file, drv->context);
    if (!ok) {
        ui_log(UI_LOG_WARN, "fs: read error in %s", path);
        return false;
    }
    *data = static_cast<uint8_t*>(malloc(buf.size() ? buf.size() : 1));
    if (!*data) return false;
    memcpy(*data, buf.data(), buf.size());
    *size = uint32_t(buf.size());
    return true;
}

}  // extern "C"
