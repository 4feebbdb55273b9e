/*
 * Plays an animation stored in a file into a canvas widget. Allocation creates the canvas, a
 * paused, endlessly repeating toolkit timer and a storage file object. anim_image_set_source opens
 * the file, checks its header, sizes the canvas buffer, sets the timer period from the frame rate
 * and resets the player to loop over every frame. On each timer tick the player reads the next
 * frame through seek and read callbacks on the open file, and the canvas is redrawn. The range,
 * loop, start, stop and rewind calls do nothing until a source has loaded.
 */
#include "anim_image.h"

#include "anim_image_file.h"
#include "anim_image_player.h"

#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdlib>

#define TAG "AnimImage"

namespace {

// Per-object state kept in the toolkit object's class area of ext_size bytes; canvas_buf grows to
// fit a larger source and never shrinks.
struct AnimImageData {
    ui_obj_t* canvas;      // shows the frame buffer
    ui_obj_t* placeholder; // the load-error picture, made when first needed
    ui_timer_t* timer;
    uint8_t* canvas_buf;
    uint32_t canvas_buf_size;
    Storage* storage;
    File* file;
    uint32_t frame_rate;
    AnimImagePlayer player;
    bool is_loaded;
};

void anim_image_destructor(ui_obj_t* obj);

} // namespace

// Derives from widget_class, so the generic widget calls accept it; the destructor is the only
// hook it adds.
extern "C" const ui_class_t anim_image_class = {
    &widget_class,         // base
    "anim_image",          // name
    sizeof(AnimImageData), // ext_size
    UI_SIZE_CONTENT,       // width_def
    UI_SIZE_CONTENT,       // height_def
    nullptr,               // constructor
    anim_image_destructor, // destructor
    nullptr,               // event
    nullptr,               // draw
    nullptr,               // content_size
};

namespace {

// Fails a check for null or for a widget of another class; free and get_base call it only for this
// check.
AnimImageData* data_of(AnimImage* anim) {
    quon_check(anim);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(anim));
    quon_check(ui_obj_has_class(obj, &anim_image_class));
    return static_cast<AnimImageData*>(ui_obj_class_data(obj, &anim_image_class));
}

// The timer is deleted first, so no tick can read the file or buffer after they are released; the
// struct is then reset to empty.
void anim_image_destructor(ui_obj_t* obj) {
    auto* d = static_cast<AnimImageData*>(ui_obj_class_data(obj, &anim_image_class));
    if(d->timer) ui_timer_delete(d->timer);
    if(d->file) storage_file_free(d->file); // closes it
    if(d->storage) quon_record_close(RECORD_STORAGE);
    free(d->canvas_buf);
    *d = AnimImageData{};
}

bool file_seek(uint64_t offset, void* context) {
    // The storage seek takes a 32-bit offset, so a larger offset is refused rather than truncated.
    if(offset > UINT32_MAX) return false;
    return storage_file_seek(static_cast<File*>(context), uint32_t(offset), true);
}

uint32_t file_read(void* buffer, uint32_t size, void* context) {
    return uint32_t(storage_file_read(static_cast<File*>(context), buffer, size));
}

void tick(AnimImageData* d) {
    const AnimImageReader reader{file_seek, file_read, d->file};
    // The player writes into canvas_buf; the canvas is invalidated only when a frame was read, and
    // the timer is paused when the player asks, such as at the end of a range that does not loop.
    const AnimImageTickResult result = anim_image_player_tick(&d->player, &reader, d->canvas_buf);
    if(result.frame_read) ui_obj_invalidate(d->canvas);
    if(result.pause) ui_timer_pause(d->timer);
}

void timer_callback(ui_timer_t* timer) {
    tick(static_cast<AnimImageData*>(ui_timer_get_user_data(timer)));
}

// The placeholder is created on the first failure and reused afterwards; the canvas and the
// placeholder are never shown together.
void show_placeholder(ui_obj_t* obj, AnimImageData* d, bool show) {
    if(show && !d->placeholder) {
        d->placeholder = ui_image_create(obj);
        ui_image_set_src_dsc(d->placeholder, ui_image_placeholder());
    }
    if(d->placeholder) {
        if(show)
            ui_obj_remove_flag(d->placeholder, UI_OBJ_FLAG_HIDDEN);
        else
            ui_obj_add_flag(d->placeholder, UI_OBJ_FLAG_HIDDEN);
    }
    if(show)
        ui_obj_add_flag(d->canvas, UI_OBJ_FLAG_HIDDEN);
    else
        ui_obj_remove_flag(d->canvas, UI_OBJ_FLAG_HIDDEN);
}

// Steps 2 to 4 of loading: the header read from the open file and checked against its size.
bool load_header(AnimImageData* d, const char* path, AnimImageFileHeader* header) {
    // The same file object is reused for every source, and the caller closes it after a failure.
    if(!storage_file_open(d->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        QUON_LOG_E(TAG, "Failed to open file %s", path);
        return false;
    }
    uint8_t bytes[ANIM_IMAGE_FILE_HEADER_SIZE];
    // A file shorter than the header gives a short read and is rejected.
    if(storage_file_read(d->file, bytes, sizeof(bytes)) != sizeof(bytes)) {
        QUON_LOG_E(TAG, "Failed to read file header");
        return false;
    }
    anim_image_file_header_parse(bytes, header);
    // Checking against the real file size rejects a header that promises more frames than the file
    // holds, before any frame is read.
    if(!anim_image_file_header_validate(header, storage_file_size(d->file))) {
        QUON_LOG_E(TAG, "Corrupt or invalid file");
        return false;
    }
    return true;
}

void set_range(AnimImageData* d, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    const bool now = anim_image_player_set_range(&d->player, begin, end, loop, wait_end);
    // The timer is resumed in every case, so setting a range also restarts a stopped animation.
    ui_timer_resume(d->timer);
    if(now) {
        // The range's first frame at once; the next one a full period later.
        ui_timer_reset(d->timer);
        tick(d);
    }
}

} // namespace

AnimImage* anim_image_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&anim_image_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<AnimImageData*>(ui_obj_class_data(obj, &anim_image_class));
    d->canvas = ui_canvas_create(obj);
    d->timer = ui_timer_create(timer_callback, 1000, d);
    ui_timer_pause(d->timer);
    ui_timer_set_repeat_count(d->timer, UI_TIMER_REPEAT_INFINITE);
    d->storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    d->file = storage_file_alloc(d->storage);
    return reinterpret_cast<AnimImage*>(widget);
}

void anim_image_free(AnimImage* anim) {
    data_of(anim);
    widget_free(reinterpret_cast<Widget*>(anim));
}

Widget* anim_image_get_base(AnimImage* anim) {
    data_of(anim);
    return reinterpret_cast<Widget*>(anim);
}

bool anim_image_set_source(AnimImage* anim, const char* path) {
    AnimImageData* d = data_of(anim);
    quon_check(path);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(anim));
    d->is_loaded = false;
    ui_timer_pause(d->timer);
    // The previous source must be closed before the file object is opened again.
    if(storage_file_is_open(d->file)) storage_file_close(d->file);

    AnimImageFileHeader header;
    if(!load_header(d, path, &header)) {
        // The open may have succeeded before the header check failed, so close it here; is_loaded
        // stays false and later calls are ignored.
        if(storage_file_is_open(d->file)) storage_file_close(d->file);
        show_placeholder(obj, d, true);
        return false;
    }
    d->is_loaded = true;
    const uint32_t frame_size = anim_image_file_frame_size(&header);
    d->frame_rate = header.fps;
    // Example: a 72 × 16 RGB888 source needs 3456 bytes; a smaller L8 source loaded later keeps
    // that buffer.
    if(frame_size > d->canvas_buf_size) {
        auto* grown = static_cast<uint8_t*>(realloc(d->canvas_buf, frame_size));
        quon_check(grown);
        d->canvas_buf = grown;
        d->canvas_buf_size = frame_size;
    }
    // A bytes_per_pixel of 3 selects RGB888; any other value selects L8.
    ui_canvas_set_buffer(d->canvas, d->canvas_buf, ui_coord_t(header.width), ui_coord_t(header.height),
                         header.bytes_per_pixel == 3 ? UI_COLOR_FORMAT_RGB888 : UI_COLOR_FORMAT_L8);
    ui_timer_set_period(d->timer, anim_image_file_period_ms(header.fps));
    show_placeholder(obj, d, false);
    anim_image_player_reset(&d->player, header.frame_count, frame_size);
    set_range(d, 0, header.frame_count - 1, true, false);
    return true;
}

bool anim_image_is_loaded(AnimImage* anim) {
    return data_of(anim)->is_loaded;
}

void anim_image_set_range(AnimImage* anim, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    AnimImageData* d = data_of(anim);
    // This check runs before is_loaded, so an end below begin is fatal even when nothing is
    // loaded.
    quon_check(end >= begin);
    if(!d->is_loaded) return;
    set_range(d, begin, end, loop, wait_end);
}

void anim_image_set_loop(AnimImage* anim, bool loop) {
    AnimImageData* d = data_of(anim);
    if(!d->is_loaded) return;
    anim_image_player_set_loop(&d->player, loop);
}

void anim_image_start(AnimImage* anim) {
    AnimImageData* d = data_of(anim);
    // Resumes without an immediate tick: the next frame comes one full period later.
    if(d->is_loaded) ui_timer_resume(d->timer);
}

void anim_image_stop(AnimImage* anim) {
    AnimImageData* d = data_of(anim);
    if(d->is_loaded) ui_timer_pause(d->timer);
}

void anim_image_rewind(AnimImage* anim) {
    AnimImageData* d = data_of(anim);
    if(d->is_loaded) anim_image_player_rewind(&d->player);
}
