// libFuzzer target for the asset files the card may hold: the first byte chooses the reader,
// the rest is the file. Even: a ".bin" image through the toolkit's file driver, decoder and
// renderer (image on a display, refreshed). Odd: an ".anim" file through its header rules and
// the frame player, each frame shown on a canvas of the header's size and format. The corpus
// replay test runs the same code without libFuzzer (ASSET_FUZZ_NO_MAIN).
#include "../anim_image_file.h"
#include "../anim_image_player.h"

#include <gui_toolkit/gui_toolkit.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

/// Reads one input as above; true when the file was read as a picture or animation.
bool asset_fuzz_run(const uint8_t* data, size_t size);

namespace {

const uint8_t* g_file = nullptr;
size_t g_file_size = 0;

struct OpenFile {
    size_t position;
};

void* fs_open(const char*, ui_fs_mode_t mode, void*) {
    if(mode != UI_FS_MODE_READ) return nullptr;
    return new OpenFile{0};
}
bool fs_close(void* file, void*) {
    delete static_cast<OpenFile*>(file);
    return true;
}
bool fs_read(void* file, void* buf, uint32_t size, uint32_t* read, void*) {
    auto* f = static_cast<OpenFile*>(file);
    const size_t n = std::min<size_t>(size, g_file_size - f->position);
    if(n) memcpy(buf, g_file + f->position, n);
    f->position += n;
    *read = uint32_t(n);
    return true;
}
bool fs_seek(void* file, uint32_t pos, ui_fs_whence_t whence, void*) {
    auto* f = static_cast<OpenFile*>(file);
    const size_t base = whence == UI_FS_SEEK_SET ? 0 : whence == UI_FS_SEEK_CUR ? f->position : g_file_size;
    const size_t target = whence == UI_FS_SEEK_END ? (pos > base ? 0 : base - pos) : base + pos;
    if(target > g_file_size) return false;
    f->position = target;
    return true;
}
bool fs_tell(void* file, uint32_t* pos, void*) {
    *pos = uint32_t(static_cast<OpenFile*>(file)->position);
    return true;
}

void flush_ready(ui_display_t* disp, const ui_area_t*, uint8_t*, void*) {
    ui_display_flush_ready(disp);
}

struct Scene {
    std::vector<uint8_t> front = std::vector<uint8_t>(72 * 16 * 3);
    std::vector<uint8_t> back = std::vector<uint8_t>(160 * 80);
    ui_display_t* front_display = nullptr;
    ui_display_t* back_display = nullptr;

    Scene() {
        ui_init(nullptr);
        ui_fs_driver_t driver{'C', fs_open, fs_close, fs_read, fs_seek, fs_tell, nullptr};
        ui_fs_register(&driver);
        front_display = ui_display_create(72, 16, UI_COLOR_FORMAT_RGB888, front.data(), flush_ready, nullptr);
        back_display = ui_display_create(160, 80, UI_COLOR_FORMAT_L8, back.data(), flush_ready, nullptr);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

bool fuzz_bin(Scene& s) {
    ui_image_cache_drop(nullptr);
    bool loaded = true;
    for(ui_display_t* disp : {s.front_display, s.back_display}) {
        ui_obj_t* image = ui_image_create(ui_display_get_screen_active(disp));
        loaded = ui_image_set_src_path(image, "/ext/apps_assets/fuzz/images/fuzz.bin") && loaded;
        ui_display_refresh_now(disp);
        ui_obj_delete(image);
    }
    return loaded;
}

struct MemoryReader {
    uint64_t position = 0;

    static bool seek(uint64_t offset, void* context) {
        if(offset > g_file_size) return false;
        static_cast<MemoryReader*>(context)->position = offset;
        return true;
    }
    static uint32_t read(void* buffer, uint32_t size, void* context) {
        auto* self = static_cast<MemoryReader*>(context);
        const uint64_t n = std::min<uint64_t>(size, g_file_size - self->position);
        if(n) memcpy(buffer, g_file + self->position, n);
        self->position += n;
        return uint32_t(n);
    }
};

bool fuzz_anim(Scene& s) {
    if(g_file_size < ANIM_IMAGE_FILE_HEADER_SIZE) return false;
    AnimImageFileHeader header;
    anim_image_file_header_parse(g_file, &header);
    if(!anim_image_file_header_validate(&header, g_file_size)) return false;
    const uint32_t frame_size = anim_image_file_frame_size(&header);
    std::vector<uint8_t> frame(frame_size);
    ui_display_t* disp = header.bytes_per_pixel == 3 ? s.front_display : s.back_display;
    ui_obj_t* canvas = ui_canvas_create(ui_display_get_screen_active(disp));
    ui_canvas_set_buffer(canvas, frame.data(), ui_coord_t(header.width), ui_coord_t(header.height),
                         header.bytes_per_pixel == 3 ? UI_COLOR_FORMAT_RGB888 : UI_COLOR_FORMAT_L8);

    MemoryReader memory;
    const AnimImageReader reader{MemoryReader::seek, MemoryReader::read, &memory};
    AnimImagePlayer player;
    anim_image_player_reset(&player, header.frame_count, frame_size);
    // A range from the header's own bytes (begin from fps, length from the frame count) and a
    // waiting one after it, played for a bounded number of ticks.
    const uint32_t begin = header.fps % (header.frame_count + 1);
    anim_image_player_set_range(&player, begin, begin + header.frame_count / 2, header.fps & 1, false);
    anim_image_player_set_range(&player, 0, header.frame_count, false, true);
    const uint32_t ticks = std::min<uint32_t>(header.frame_count * 2 + 2, 64);
    for(uint32_t i = 0; i < ticks; i++) {
        const AnimImageTickResult r = anim_image_player_tick(&player, &reader, frame.data());
        if(r.frame_read) {
            ui_obj_invalidate(canvas);
            ui_display_refresh_now(disp);
        }
        if(r.pause) break;
    }
    ui_obj_delete(canvas);
    return true;
}

} // namespace

bool asset_fuzz_run(const uint8_t* data, size_t size) {
    if(size < 1) return false;
    Scene& s = scene();
    g_file = data + 1;
    g_file_size = size - 1;
    return (data[0] & 1) ? fuzz_anim(s) : fuzz_bin(s);
}

#ifndef ASSET_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    asset_fuzz_run(data, size);
    return 0;
}
#endif
