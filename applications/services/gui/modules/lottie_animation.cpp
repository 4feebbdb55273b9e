#include "lottie_animation.h"

#include <lottie.h>

#include <core/check.h>
#include <core/record.h>

#include <cstdlib>
#include <cstring>

namespace {

struct LottieAnimationData {
    ui_obj_t* canvas; // the toolkit canvas showing canvas_buf
    LottieService* service;
    LottieServiceTask* task;
    uint8_t* canvas_buf;
    uint32_t canvas_buf_size;
};

void lottie_animation_destructor(ui_obj_t* obj);

} // namespace

extern "C" const ui_class_t lottie_animation_class = {
    &widget_class,               // base
    "lottie_animation",          // name
    sizeof(LottieAnimationData), // ext_size
    UI_SIZE_CONTENT,             // width_def
    UI_SIZE_CONTENT,             // height_def
    nullptr,                     // constructor
    lottie_animation_destructor, // destructor
    nullptr,                     // event
    nullptr,                     // draw
    nullptr,                     // content_size
};

namespace {

LottieAnimationData* data_of(LottieAnimation* animation) {
    quon_check(animation);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(animation));
    quon_check(ui_obj_has_class(obj, &lottie_animation_class));
    return static_cast<LottieAnimationData*>(ui_obj_class_data(obj, &lottie_animation_class));
}

void lottie_animation_destructor(ui_obj_t* obj) {
    auto* d = static_cast<LottieAnimationData*>(ui_obj_class_data(obj, &lottie_animation_class));
    // The service thread may be waiting for the lock this thread holds to deliver a frame; it
    // gives up within 16 ms and then handles the free, after which no frame comes.
    if(d->task) lottie_service_task_free(d->task);
    if(d->service) quon_record_close(RECORD_LOTTIE);
    std::free(d->canvas_buf);
    *d = LottieAnimationData{};
}

// Lottie service thread. The frame has the size of canvas_buf: a new source changes both only
// while no frame is on its way (the service stops the old frames before it answers SetSource,
// and Start follows the resize).
void frame_callback(const uint8_t* frame, void* context) {
    ui_obj_t* obj = static_cast<ui_obj_t*>(context);
    if(!ui_lock_timeout(16)) return;
    auto* d = static_cast<LottieAnimationData*>(ui_obj_class_data(obj, &lottie_animation_class));
    if(d->canvas_buf) {
        std::memcpy(d->canvas_buf, frame, d->canvas_buf_size);
        ui_obj_invalidate(d->canvas);
    }
    ui_unlock();
}

} // namespace

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&lottie_animation_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<LottieAnimationData*>(ui_obj_class_data(obj, &lottie_animation_class));
    d->canvas = ui_canvas_create(obj);
    d->service = static_cast<LottieService*>(quon_record_open(RECORD_LOTTIE));
    d->task = lottie_service_task_alloc(d->service, frame_callback, obj);
    return reinterpret_cast<LottieAnimation*>(widget);
}

void lottie_animation_free(LottieAnimation* animation) {
    data_of(animation);
    widget_free(reinterpret_cast<Widget*>(animation));
}

Widget* lottie_animation_get_base(LottieAnimation* animation) {
    data_of(animation);
    return reinterpret_cast<Widget*>(animation);
}

bool lottie_animation_set_source(LottieAnimation* animation, const char* path) {
    LottieAnimationData* d = data_of(animation);
    quon_check(path);
    if(!lottie_service_task_set_source(d->task, path)) return false;
    LottieServiceTaskInfo info;
    if(!lottie_service_task_get_info(d->task, &info)) return false;
    if(info.canvas_buf_size != d->canvas_buf_size) {
        auto* buffer = static_cast<uint8_t*>(std::realloc(d->canvas_buf, info.canvas_buf_size));
        quon_check(buffer);
        d->canvas_buf = buffer;
        d->canvas_buf_size = info.canvas_buf_size;
    }
    std::memset(d->canvas_buf, 0, d->canvas_buf_size);
    ui_canvas_set_buffer(d->canvas, d->canvas_buf, info.canvas_width, info.canvas_height,
                         UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED);
    return lottie_service_task_start(d->task);
}

bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_json) {
    LottieAnimationData* d = data_of(animation);
    quon_check(slot_json);
    return lottie_service_task_override_slot(d->task, slot_json);
}
