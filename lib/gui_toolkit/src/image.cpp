// Image class: sources from files (binary format or PNG, with a small decoded-image cache) or
// from in-memory descriptors; the load-error placeholder; scaling and pivot.
#include <cstdlib>
#include <new>
#include <string>

#include "image_internal.h"
#include "widget_data.h"

using namespace ui;

namespace {

// 9 × 9 one-bit picture: a frame with a cross. Palette: transparent, white.
const uint8_t kPlaceholderData[] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // palette
    0xFF, 0x80, 0xC1, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88, 0x80, 0x94, 0x80, 0xA2, 0x80, 0xC1, 0x80, 0xFF, 0x80,
};
// 8 palette bytes for two colours plus 9 rows of 2 bytes give the 26 bytes decode_pixels requires
// for a 9 × 9 one-bit image.
const ui_image_dsc_t kPlaceholder = {
    {UI_IMAGE_HEADER_MAGIC, UI_COLOR_FORMAT_I1, 0, 9, 9, 2, 0}, sizeof kPlaceholderData, kPlaceholderData};

// Decoded files, most recently used last, bounded by the bytes of their pixels. An entry is
// used again only when the file still has the same size and contents (files are rewritten
// under the same name), so a changed file is decoded afresh.
struct CacheEntry {
    std::string path;
    // Size and hash let a cached entry be told apart from a rewritten file of the same name.
    uint32_t file_size;
    uint32_t file_hash;
    // Shared, so an evicted or cleared image stays alive while an object still shows it.
    std::shared_ptr<DecodedImage> image;
};

struct Cache {
    std::vector<CacheEntry> entries;
    size_t bytes = 0;
    size_t limit = UI_IMAGE_CACHE_DEFAULT_BYTES;

    // Evicts from the front, the least recently used, until the pixel bytes fit the limit.
    void trim() {
        while(bytes > limit && !entries.empty()) {
            bytes -= entries.front().image->pixels.size();
            entries.erase(entries.begin());
        }
    }
    void erase(size_t i) {
        bytes -= entries[i].image->pixels.size();
        entries.erase(entries.begin() + ptrdiff_t(i));
    }
};

Cache& cache() {
    static Cache c;
    return c;
}

// 32-bit FNV-1a hash of the whole file, used to spot changed contents.
uint32_t fnv1a(const uint8_t* data, uint32_t size) {
    uint32_t h = 2166136261u;
    for(uint32_t i = 0; i < size; i++) h = (h ^ data[i]) * 16777619u;
    return h;
}

std::shared_ptr<DecodedImage> load_file(const char* path) {
    uint8_t* data;
    uint32_t size;
    // The file is read even on a cache hit, because its size and hash decide whether the entry is
    // still valid.
    if(!ui_fs_load(path, &data, &size)) return nullptr;
    const uint32_t hash = fnv1a(data, size);
    Cache& c = cache();
    for(size_t i = 0; i < c.entries.size(); i++) {
        if(c.entries[i].path != path) continue;
        if(c.entries[i].file_size == size && c.entries[i].file_hash == hash) {
            free(data);
            // A hit moves the entry to the back, making it the most recently used.
            std::rotate(c.entries.begin() + ptrdiff_t(i), c.entries.begin() + ptrdiff_t(i) + 1, c.entries.end());
            return c.entries.back().image;
        }
        c.erase(i); // the file changed
        break;
    }
    auto img = std::make_shared<DecodedImage>();
    bool ok;
    // The decoder is chosen by how the path ends, comparing the lowercased path with the given
    // ending.
    if(path_has_extension(path, ".png"))
        ok = decode_png(data, size, *img);
    else if(path_has_extension(path, "bin"))
        ok = decode_bin(data, size, *img);
    else {
        ui_log(UI_LOG_WARN, "image: no decoder for %s", path);
        ok = false;
    }
    free(data);
    if(!ok) return nullptr;
    // An image bigger than the whole cache is returned but never cached; otherwise adding it may
    // evict older entries.
    if(img->pixels.size() <= c.limit) {
        c.entries.push_back({path, size, hash, img});
        c.bytes += img->pixels.size();
        c.trim();
    }
    return img;
}

ImageData* data_of(ui_obj_t* obj) {
    return static_cast<ImageData*>(ui_obj_class_data(obj, &ui_image_class));
}
ImageData* data_of(const ui_obj_t* obj) {
    return data_of(const_cast<ui_obj_t*>(obj));
}

void image_constructor(ui_obj_t* obj) {
    // Constructs ImageData in place in the object's class storage; the destructor below ends its
    // lifetime explicitly.
    new(data_of(obj)) ImageData();
}
void image_destructor(ui_obj_t* obj) {
    data_of(obj)->~ImageData();
}

// A descriptor source is viewed in place, a decoded one through its own view, and no source gives
// an empty view.
ImageView view_of(const ImageData* d) {
    if(d->dsc) {
        const ui_image_header_t& h = d->dsc->header;
        ImageView v;
        v.cf = ui_color_format_t(h.cf);
        v.w = h.w;
        v.h = h.h;
        // Stride 0 means packed rows.
        v.stride = h.stride ? h.stride : h.w * ui_color_format_bytes(v.cf);
        v.data = d->dsc->data;
        return v;
    }
    return d->decoded ? d->decoded->view : ImageView{};
}

bool set_descriptor(ui_obj_t* obj, ImageData* d, const ui_image_dsc_t* dsc) {
    const ui_image_header_t& h = dsc->header;
    auto cf = ui_color_format_t(h.cf);
    uint32_t bytes = ui_color_format_bytes(cf);
    uint32_t stride = h.stride ? h.stride : h.w * bytes;
    // A descriptor is drawn from the caller's memory only when its format needs no conversion, it
    // is not compressed, it is not ARGB8888 flagged premultiplied, and its data covers every row;
    // the last row needs only w times the pixel size, so w 10 of RGB888 with stride 32 and 4 rows
    // needs 126 bytes.
    bool flat = image_view_directly_drawable(cf) && !(h.flags & UI_IMAGE_FLAGS_COMPRESSED) &&
                !(cf == UI_COLOR_FORMAT_ARGB8888 && (h.flags & UI_IMAGE_FLAGS_PREMULTIPLIED));
    if(flat && dsc->data && h.w && h.h && stride >= h.w * bytes &&
       dsc->data_size >= stride * (h.h - 1u) + h.w * bytes) {
        // Only the pointer is stored, so the descriptor's data must stay valid while the image
        // shows it.
        d->dsc = dsc;
        return true;
    }
    // Anything else is converted into a decoded copy.
    auto img = std::make_shared<DecodedImage>();
    if(!dsc->data || !decode_pixels(h, dsc->data, dsc->data_size, *img)) return false;
    d->decoded = img;
    return true;
}

void show_placeholder(ImageData* d) {
    d->placeholder = true;
    auto img = std::make_shared<DecodedImage>();
    // The result is not checked; the placeholder header and data are fixed in this file.
    decode_pixels(kPlaceholder.header, kPlaceholder.data, kPlaceholder.data_size, *img);
    d->decoded = img;
}

void source_changed(ui_obj_t* obj) {
    // A new source may change the content size used by UI_SIZE_CONTENT layouts.
    ui_obj_invalidate_size(obj);
}

bool image_content_size(ui_obj_t* obj, ui_coord_t, ui_coord_t* w, ui_coord_t* h) {
    ImageView v = view_of(data_of(obj));
    *w = v.w;
    *h = v.h;
    return true;
}

void draw_image_obj(ui_obj_t* obj, ui_draw_ctx_t* ctx) {
    ImageData* d = data_of(obj);
    ImageView v = view_of(d);
    if(!v.data) return;
    const DrawCache& c = style_cache(obj);
    ImageDrawDsc dsc;
    dsc.opa = c.image_opa;
    if(!dsc.opa) return;
    dsc.recolor = c.image_recolor;
    dsc.recolor_opa = c.image_recolor_opa;
    dsc.scale_x = d->scale_x;
    dsc.scale_y = d->scale_y;
    dsc.pivot_x = d->pivot_x;
    dsc.pivot_y = d->pivot_y;
    // Only the left and top padding move the drawing area; draw_image applies scale and pivot
    // within it.
    ui_area_t area{obj->coords.x1 + c.pad_left, obj->coords.y1 + c.pad_top, obj->coords.x2, obj->coords.y2};
    draw_image(*ctx, area, v, dsc);
}

} // namespace

const ui_class_t ui_image_class = {
    &ui_obj_class,     "image",          sizeof(ImageData), UI_SIZE_CONTENT, UI_SIZE_CONTENT,
    image_constructor, image_destructor, nullptr,           draw_image_obj,  image_content_size,
};

namespace ui {

void image_cache_clear() {
    // Images still held by objects survive through their shared pointers.
    cache().entries.clear();
    cache().bytes = 0;
}

} // namespace ui

extern "C" {

ui_obj_t* ui_image_create(ui_obj_t* parent) {
    return ui_obj_class_create(&ui_image_class, parent);
}

bool ui_image_set_src_path(ui_obj_t* image, const char* path) {
    ImageData* d = data_of(image);
    if(!d) return false;
    // The old source is dropped before loading, so a failed load never leaves it showing, and a
    // null path just clears the image.
    d->decoded.reset();
    d->dsc = nullptr;
    d->placeholder = false;
    source_changed(image);
    if(!path) return true;
    d->decoded = load_file(path);
    if(!d->decoded) {
        ui_log(UI_LOG_WARN, "image: cannot load %s, showing the placeholder", path);
        show_placeholder(d);
        return false;
    }
    return true;
}

bool ui_image_set_src_dsc(ui_obj_t* image, const ui_image_dsc_t* dsc) {
    ImageData* d = data_of(image);
    if(!d) return false;
    d->decoded.reset();
    d->dsc = nullptr;
    d->placeholder = false;
    source_changed(image);
    if(!dsc) return true;
    // A wrong magic byte is rejected before the header is trusted; both failures show the
    // placeholder and return false.
    if(dsc->header.magic != UI_IMAGE_HEADER_MAGIC || !set_descriptor(image, d, dsc)) {
        ui_log(UI_LOG_WARN, "image: bad descriptor, showing the placeholder");
        show_placeholder(d);
        return false;
    }
    return true;
}

bool ui_image_is_placeholder(const ui_obj_t* image) {
    ImageData* d = data_of(image);
    return d && d->placeholder;
}

void ui_image_get_src_size(const ui_obj_t* image, ui_coord_t* w, ui_coord_t* h) {
    ImageView v = view_of(data_of(image));
    *w = v.w;
    *h = v.h;
}

void ui_image_set_scale(ui_obj_t* image, uint32_t scale) {
    ui_image_set_scale_x(image, scale);
    ui_image_set_scale_y(image, scale);
}

void ui_image_set_scale_x(ui_obj_t* image, uint32_t scale) {
    data_of(image)->scale_x = scale;
    ui_obj_invalidate(image);
}

void ui_image_set_scale_y(ui_obj_t* image, uint32_t scale) {
    data_of(image)->scale_y = scale;
    ui_obj_invalidate(image);
}

void ui_image_set_pivot(ui_obj_t* image, ui_coord_t x, ui_coord_t y) {
    ImageData* d = data_of(image);
    d->pivot_x = x;
    d->pivot_y = y;
    ui_obj_invalidate(image);
}

const ui_image_dsc_t* ui_image_placeholder(void) {
    return &kPlaceholder;
}

void ui_image_cache_drop(const char* path) {
    Cache& c = cache();
    // Walking backwards lets entries be erased without skipping any; a null path drops every
    // entry.
    for(size_t i = c.entries.size(); i-- > 0;)
        if(!path || c.entries[i].path == path) c.erase(i);
}

void ui_image_cache_set_size(size_t bytes) {
    cache().limit = bytes;
    // Lowering the limit evicts entries at once.
    cache().trim();
}

size_t ui_image_cache_get_usage(void) {
    return cache().bytes;
}

} // extern "C"
