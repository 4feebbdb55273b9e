// The Lottie service's request handlers and the frame update, all in the service's thread.

#include "lottie_i.h"

#include <storage.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <string>

#define TAG "LottieSrv"

namespace {

void frame_update(LottieServiceTask* task) {
    // A timer that was due when its task was freed may still fire on the loop's current pass.
    // Likewise a timer of the previous source may fire once after SetSource: nothing is drawn
    // between a new source and its Start.
    if(task->freed || !task->running) return;
    const uint32_t now = quon_get_tick();
    task->current_frame =
        lottie_frame_advance(task->current_frame, now - task->last_frame_time, task->fps, task->max_frame);
    task->last_frame_time = now;
    const uint32_t index = lottie_frame_index(task->current_frame, task->max_frame);
    rlottie::Surface surface(task->canvas_buf.data(), static_cast<size_t>(task->info.canvas_width),
                             static_cast<size_t>(task->info.canvas_height),
                             static_cast<size_t>(task->info.canvas_width) * 4U);
    // renderSync clears the surface and returns once the frame is drawn.
    task->animation->renderSync(index, surface);
    task->callback(reinterpret_cast<const uint8_t*>(task->canvas_buf.data()), task->callback_context);
}

void frame_timer_callback(void* context) {
    frame_update(static_cast<LottieServiceTask*>(context));
}

void task_delete(void* context) {
    delete static_cast<LottieServiceTask*>(context);
}

// Reads the whole file into `data`; false when it cannot be opened or read, or is larger than
// the service takes.
bool read_file(const char* path, std::string* data) {
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        QUON_LOG_E(TAG, "Failed to open %s", path);
    } else {
        const uint64_t size = storage_file_size(file);
        if(size > LOTTIE_FILE_SIZE_MAX) {
            QUON_LOG_E(TAG, "%s is too large: %llu bytes, at most %u", path, static_cast<unsigned long long>(size),
                       LOTTIE_FILE_SIZE_MAX);
        } else {
            data->resize(static_cast<size_t>(size));
            ok = storage_file_read(file, data->data(), data->size()) == data->size();
            if(!ok) QUON_LOG_E(TAG, "Failed to read %s", path);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    quon_record_close(RECORD_STORAGE);
    return ok;
}

// Slot overrides: rlottie has no slots; properties are set by key path instead (see README).
bool color_of(const cJSON* value, rlottie::Color* color) {
    if(!cJSON_IsArray(value) || cJSON_GetArraySize(value) != 3) return false;
    float rgb[3];
    for(int i = 0; i < 3; i++) {
        const cJSON* item = cJSON_GetArrayItem(value, i);
        if(!cJSON_IsNumber(item) || item->valuedouble < 0.0 || item->valuedouble > 1.0) return false;
        rgb[i] = static_cast<float>(item->valuedouble);
    }
    *color = rlottie::Color(rgb[0], rgb[1], rgb[2]);
    return true;
}

bool number_of(const cJSON* value, double min, double max, float* number) {
    if(!cJSON_IsNumber(value) || !(value->valuedouble >= min && value->valuedouble <= max)) return false;
    *number = static_cast<float>(value->valuedouble);
    return true;
}

// Checks (apply false) or applies (apply true) one key path's properties.
bool apply_properties(rlottie::Animation* animation, const std::string& keypath, const cJSON* properties, bool apply) {
    if(!cJSON_IsObject(properties) || properties->child == nullptr) return false;
    for(const cJSON* property = properties->child; property; property = property->next) {
        const std::string name = property->string;
        rlottie::Color color;
        float number = 0.0f;
        if(name == "fill_color" || name == "stroke_color") {
            if(!color_of(property, &color)) return false;
            if(!apply) continue;
            if(name == "fill_color")
                animation->setValue<rlottie::Property::FillColor>(keypath, color);
            else
                animation->setValue<rlottie::Property::StrokeColor>(keypath, color);
        } else if(name == "fill_opacity" || name == "stroke_opacity" || name == "opacity") {
            if(!number_of(property, 0.0, 100.0, &number)) return false;
            if(!apply) continue;
            if(name == "fill_opacity")
                animation->setValue<rlottie::Property::FillOpacity>(keypath, number);
            else if(name == "stroke_opacity")
                animation->setValue<rlottie::Property::StrokeOpacity>(keypath, number);
            else
                animation->setValue<rlottie::Property::TrOpacity>(keypath, number);
        } else if(name == "stroke_width") {
            if(!number_of(property, 0.0, 1000.0, &number)) return false;
            if(apply) animation->setValue<rlottie::Property::StrokeWidth>(keypath, number);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

double lottie_frame_advance(double current, uint32_t elapsed_ms, double fps, double max_frame) {
    double next = current + static_cast<double>(elapsed_ms) / 1000.0 * fps;
    const double frames = max_frame + 1.0;
    if(next >= frames) next = std::fmod(next, frames);
    return next;
}

uint32_t lottie_frame_index(double current, double max_frame) {
    const double index = std::round(current);
    return static_cast<uint32_t>(index > max_frame ? max_frame : index);
}

uint32_t lottie_frame_period(double fps) {
    const auto period = static_cast<uint32_t>(1000.0 / fps);
    return period > 0 ? period : 1;
}

LottieServiceTask* lottie_handle_alloc(LottieService* service, LottieServiceTaskCallback callback, void* context) {
    auto* task = new LottieServiceTask{};
    task->owner = service;
    task->timer =
        quon_event_loop_timer_alloc(service->event_loop, frame_timer_callback, QuonEventLoopTimerTypePeriodic, task);
    task->first_frame =
        quon_event_loop_timer_alloc(service->event_loop, frame_timer_callback, QuonEventLoopTimerTypeOnce, task);
    task->callback = callback;
    task->callback_context = context;
    return task;
}

void lottie_handle_free(LottieServiceTask* task) {
    // The loop applies timer requests on its next pass, and a timer already due may still fire
    // on this one: the task stays (marked freed, drawing nothing and calling nobody) until the
    // next pass has freed its timers.
    task->freed = true;
    task->animation.reset();
    task->canvas_buf = std::vector<uint32_t>();
    quon_event_loop_timer_free(task->timer);
    quon_event_loop_timer_free(task->first_frame);
    quon_event_loop_pend_callback(task->owner->event_loop, task_delete, task);
}

bool lottie_task_load(LottieServiceTask* task, const char* json, size_t size) {
    // No key and no cache: the document lives exactly as long as the task holds it.
    std::unique_ptr<rlottie::Animation> animation =
        rlottie::Animation::loadFromData(std::string(json, size), std::string(), std::string(), false);
    if(!animation) {
        QUON_LOG_E(TAG, "Not a Lottie animation");
        return false;
    }
    size_t width = 0, height = 0;
    animation->size(width, height);
    const size_t frames = animation->totalFrame();
    // rlottie's duration() counts frame gaps ((frames - 1) / rate), so the rate is taken as
    // the file states it: frames / duration in the usual sense.
    const double fps = animation->frameRate();
    if(width == 0 || height == 0 || width > LOTTIE_SIDE_MAX || height > LOTTIE_SIDE_MAX) {
        QUON_LOG_E(TAG, "Unsupported size %zux%zu, at most %dx%d", width, height, LOTTIE_SIDE_MAX, LOTTIE_SIDE_MAX);
        return false;
    }
    if(frames == 0 || !(fps > 0.0) || fps > LOTTIE_FPS_MAX) {
        QUON_LOG_E(TAG, "Unsupported timing: %zu frames at %.3f fps", frames, fps);
        return false;
    }
    // A new source stops the old one's frames before its buffer changes size.
    quon_event_loop_timer_stop(task->timer);
    quon_event_loop_timer_stop(task->first_frame);
    task->running = false;
    task->animation = std::move(animation);
    task->max_frame = static_cast<double>(frames) - 1.0;
    task->fps = fps;
    task->current_frame = 0.0;
    task->info.canvas_width = static_cast<int32_t>(width);
    task->info.canvas_height = static_cast<int32_t>(height);
    task->info.canvas_buf_size = static_cast<uint32_t>(width * height * 4U);
    task->canvas_buf.assign(width * height, 0U);
    return true;
}

bool lottie_handle_set_source(LottieServiceTask* task, const char* path) {
    std::string data;
    if(!read_file(path, &data)) return false;
    if(!lottie_task_load(task, data.data(), data.size())) {
        QUON_LOG_E(TAG, "Failed to load %s", path);
        return false;
    }
    return true;
}

bool lottie_handle_override_slot(LottieServiceTask* task, const char* slot_json) {
    if(!task->animation) return false;
    cJSON* root = cJSON_Parse(slot_json);
    bool ok = cJSON_IsObject(root) && root->child != nullptr;
    // All or nothing: every entry is checked before any is applied.
    for(const cJSON* entry = ok ? root->child : nullptr; entry && ok; entry = entry->next)
        ok = apply_properties(task->animation.get(), entry->string, entry, false);
    for(const cJSON* entry = ok ? root->child : nullptr; entry; entry = entry->next)
        apply_properties(task->animation.get(), entry->string, entry, true);
    cJSON_Delete(root);
    return ok;
}

bool lottie_handle_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    if(task->canvas_buf.empty()) return false;
    *info = task->info;
    return true;
}

bool lottie_handle_start(LottieServiceTask* task) {
    if(task->canvas_buf.empty()) return false;
    task->last_frame_time = quon_get_tick();
    task->running = true;
    if(std::ceil(task->max_frame) > 0) {
        quon_event_loop_timer_start(task->timer, lottie_frame_period(task->fps));
    } else {
        quon_event_loop_timer_stop(task->timer);
    }
    // Drawn on the loop's next pass, after the caller has its answer.
    quon_event_loop_timer_start(task->first_frame, 0);
    return true;
}
