/*
 * Supplies the helpers the toolkit tests share: a hand-driven millisecond clock with a timer pump,
 * an in-memory file store exposed through the toolkit's file-system driver callbacks on drives 'C'
 * and 'M', a display whose flush reports ready at once, libpng-based PNG encoding and decoding of
 * draw buffers, host file reading and writing, and a builder for binary image files. The clock
 * hooks and advance() share the global fake_ms, so library waits and timers only move when a test
 * moves them. The file callbacks share the one map from memfs(); each open callback allocates a
 * handle that only its matching close callback frees. memfs_register() has to run before any path
 * on 'C' or 'M' can be loaded.
 */
#include "test_support.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace test {

// Shared by the hooks below and advance(); tests may also set it directly.
uint32_t fake_ms = 0;

ui_hooks_t fake_hooks() {
    ui_hooks_t h{};
    h.tick_get = [](void*) { return fake_ms; };
    // Delays advance the fake clock instead of sleeping, so a library wait returns at once with
    // time moved on.
    h.delay = [](uint32_t ms, void*) { fake_ms += ms; };
    return h;
}

// Steps in slices of at most 8 ms, calling the handler after each: advance(20) moves the clock by
// 8, 8 and 4 and runs the handler three times; advance(0) runs it not at all.
void advance(uint32_t ms) {
    for(uint32_t t = 0; t < ms; t += 8) {
        fake_ms += std::min<uint32_t>(8, ms - t);
        ui_timer_handler();
    }
}

std::map<std::string, std::vector<uint8_t>>& memfs() {
    // A function-local static, so the map exists on first use regardless of static initialisation
    // order.
    static std::map<std::string, std::vector<uint8_t>> files;
    return files;
}

namespace {

// Open-file handle: points into the map's vector, which stays valid because std::map nodes do not
// move when other entries are added.
struct OpenFile {
    std::vector<uint8_t>* data;
    uint32_t pos;
};

void* fs_open(const char* path, ui_fs_mode_t mode, void*) {
    auto it = memfs().find(path);
    if(it == memfs().end()) {
        // A missing file opened for reading fails; one opened with the write bit is created empty.
        if(!(mode & UI_FS_MODE_WRITE)) return nullptr;
        it = memfs().emplace(path, std::vector<uint8_t>()).first; // writing creates the file
    }
    // Every open starts at position 0 and an existing file's bytes are kept, so writing overwrites
    // from the start.
    return new OpenFile{&it->second, 0};
}
bool fs_write(void* f, const void* buf, uint32_t size, uint32_t* written, void*) {
    auto* of = static_cast<OpenFile*>(f);
    // Writing past the end grows the vector to pos + size first; e.g. pos 10, size 4 on a 12-byte
    // file resizes it to 14.
    if(of->data->size() < of->pos + size) of->data->resize(of->pos + size);
    memcpy(of->data->data() + of->pos, buf, size);
    of->pos += size;
    *written = size;
    return true;
}
// A directory lists the names of the files directly in it.
struct OpenDir {
    // Names collected when the directory is opened; files added later do not appear in this
    // listing.
    std::vector<std::string> names;
    size_t next = 0;
};
void* fs_dir_open(const char* path, void*) {
    std::string prefix = std::string(path) + "/";
    auto* d = new OpenDir;
    // Map order is sorted by path, so entries come out alphabetically.
    for(const auto& [name, data] : memfs())
        if(name.compare(0, prefix.size(), prefix) == 0 && name.find('/', prefix.size()) == std::string::npos)
            d->names.push_back(name.substr(prefix.size()));
    // A directory with no files cannot be opened; the caller gets nullptr as for a missing one.
    if(d->names.empty()) {
        delete d;
        return nullptr;
    }
    return d;
}
bool fs_dir_read(void* dir, char* name, uint32_t size, void*) {
    auto* d = static_cast<OpenDir*>(dir);
    if(d->next >= d->names.size()) return false;
    // snprintf truncates a long name to size - 1 characters and always terminates it.
    snprintf(name, size, "%s", d->names[d->next++].c_str());
    return true;
}
bool fs_dir_close(void* dir, void*) {
    delete static_cast<OpenDir*>(dir);
    return true;
}
bool fs_close(void* f, void*) {
    delete static_cast<OpenFile*>(f);
    return true;
}
bool fs_read(void* f, void* buf, uint32_t size, uint32_t* read, void*) {
    auto* of = static_cast<OpenFile*>(f);
    // Reads at most the bytes left: 10 requested with 3 left gives 3; at the end it reads 0 and
    // still reports success.
    uint32_t n = std::min<uint32_t>(size, uint32_t(of->data->size()) - of->pos);
    memcpy(buf, of->data->data() + of->pos, n);
    of->pos += n;
    *read = n;
    return true;
}
bool fs_seek(void* f, uint32_t pos, ui_fs_whence_t whence, void*) {
    auto* of = static_cast<OpenFile*>(f);
    uint32_t size = uint32_t(of->data->size());
    // SET and CUR clamp to the file size, so a seek never lands past the end.
    if(whence == UI_FS_SEEK_SET) of->pos = std::min(pos, size);
    if(whence == UI_FS_SEEK_CUR) of->pos = std::min(of->pos + pos, size);
    // END counts pos back from the end: size 10 with pos 3 lands at 7; a pos larger than the file
    // lands at 0.
    if(whence == UI_FS_SEEK_END) of->pos = pos > size ? 0 : size - pos;
    return true;
}
bool fs_tell(void* f, uint32_t* pos, void*) {
    *pos = static_cast<OpenFile*>(f)->pos;
    return true;
}

// Counts each flush on the TestDisplay passed as context at creation, then reports the flush done
// at once so rendering never waits.
void flush_ready(ui_display_t* disp, const ui_area_t*, uint8_t*, void* context) {
    static_cast<TestDisplay*>(context)->flushes++;
    ui_display_flush_ready(disp);
}

} // namespace

void memfs_register() {
    for(char letter : {'C', 'M'}) {
        // Drive 'M' reads only: no writing, no directories.
        ui_fs_driver_t d{letter, fs_open, fs_close, fs_read, fs_seek, fs_tell, nullptr};
        // Only drive 'C' gets write and directory support.
        if(letter == 'C') {
            d.write = fs_write;
            d.dir_open = fs_dir_open;
            d.dir_read = fs_dir_read;
            d.dir_close = fs_dir_close;
        }
        ui_fs_register(&d);
    }
}

void TestDisplay::create(int w, int h, ui_color_format_t cf) {
    // Sized w × h × bytes per pixel and filled with 0xAA, so bytes never drawn are easy to tell
    // from drawn black or white.
    buf.assign(size_t(w) * h * ui_color_format_bytes(cf), 0xAA);
    // Passes this as the flush context, which is how flush_ready reaches the flushes counter.
    disp = ui_display_create(w, h, cf, buf.data(), flush_ready, this);
}

std::vector<uint8_t> encode_png(const uint8_t* buf, int w, int h, ui_color_format_t cf, int scale) {
    std::vector<uint8_t> rgb(size_t(w) * scale * h * scale * 3);
    for(int y = 0; y < h * scale; y++)
        for(int x = 0; x < w * scale; x++) {
            // Nearest-neighbour enlargement: each source pixel becomes a scale × scale block; with
            // scale 2, output (3, 5) reads source (1, 2).
            size_t src = size_t(y / scale) * w + size_t(x / scale);
            uint8_t* o = &rgb[(size_t(y) * w * scale + x) * 3];
            if(cf == UI_COLOR_FORMAT_L8) {
                o[0] = o[1] = o[2] = buf[src];
            } else {
                o[0] = buf[src * 3 + 2];
                o[1] = buf[src * 3 + 1];
                o[2] = buf[src * 3 + 0];
            }
        }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w * scale);
    image.height = uint32_t(h * scale);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // A call with a null buffer only reports the encoded size, used to allocate out before the
    // real write.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    // On failure an empty vector is returned; otherwise out is trimmed to the size actually
    // written.
    if(!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if(!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose runs even after a short write; the result is true only when every byte was written
    // and the close succeeded.
    return fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "rb");
    if(!f) return false;
    // data is cleared only once the file has opened, so a failed open leaves the caller's vector
    // as it was; an empty file gives true with no bytes.
    data.clear();
    uint8_t chunk[4096];
    size_t n;
    while((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    return true;
}

bool decode_png_rgba(const std::vector<uint8_t>& png, int* w, int* h, std::vector<uint8_t>& rgba) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    // Set after the header is read so libpng converts whatever the file holds into 4-byte RGBA.
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE gives width × height × 4 for this format.
    rgba.resize(PNG_IMAGE_SIZE(image));
    if(!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
    *w = int(image.width);
    *h = int(image.height);
    return true;
}

std::vector<uint8_t> make_bin(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, const std::vector<uint8_t>& payload,
                              uint16_t flags) {
    // Header of 12 bytes: a fixed first byte, the colour format, then flags, width, height and
    // stride as little-endian 16-bit values, then two zero bytes; e.g. width 300 is stored as
    // 0x2C, 0x01.
    const uint8_t header[12] = {0x19,
                                cf,
                                uint8_t(flags),
                                uint8_t(flags >> 8),
                                uint8_t(w),
                                uint8_t(w >> 8),
                                uint8_t(h),
                                uint8_t(h >> 8),
                                uint8_t(stride),
                                uint8_t(stride >> 8),
                                0,
                                0};
    // Sized once and filled in place (growing a 12-byte vector by insert trips GCC 12's
    // array-bounds warning in Release builds).
    std::vector<uint8_t> f(sizeof header + payload.size());
    memcpy(f.data(), header, sizeof header);
    // An empty payload gives a header-only file.
    if(!payload.empty()) memcpy(f.data() + sizeof header, payload.data(), payload.size());
    return f;
}

} // namespace test
