// The object tree: creation from a class chain, deletion with children, flags, states, events.
#include <cstdlib>

#include "internal.h"

using namespace ui;

const ui_class_t ui_obj_class = {
    nullptr, "obj", 0, UI_SIZE_CONTENT, UI_SIZE_CONTENT, nullptr, nullptr, nullptr,
};

namespace ui {

uint32_t class_data_offset(const ui_class_t* cls) {
    uint32_t offset = 0;
    for (const ui_class_t* c = cls->base; c; c = c->base) offset += c->ext_size;
    return offset;
}

static uint32_t class_total_size(const ui_class_t* cls) { return class_data_offset(cls) + cls->ext_size; }

ui_coord_t class_default_width(const ui_class_t* cls) {
    for (; cls; cls = cls->base)
        if (cls->width_def) return cls->width_def;
    return UI_SIZE_CONTENT;
}

ui_coord_t class_default_height(const ui_class_t* cls) {
    for (; cls; cls = cls->base)
        if (cls->height_def) return cls->height_def;
    return UI_SIZE_CONTENT;
}

static void construct(const ui_class_t* cls, ui_obj_t* obj) {
    if (!cls) return;
    construct(cls->base, obj);
    if (cls->constructor) cls->constructor(obj);
}

void obj_mark_layout_dirty(ui_obj_t* obj) {
    if (obj && obj->disp) obj->disp->layout_dirty = true;
}

ui_obj_t* obj_create_internal(const ui_class_t* cls, ui_obj_t* parent, ui_display_t* disp) {
    auto* obj = new ui_obj_t;
    obj->cls = cls;
    obj->parent = parent;
    obj->disp = parent ? parent->disp : disp;
    obj->flags = UI_OBJ_FLAG_SCROLLABLE;
    uint32_t size = class_total_size(cls);
    if (size) obj->ext = static_cast<uint8_t*>(calloc(1, size));
    if (parent)
        parent->children.push_back(obj);
    else if (obj->disp)
        obj->disp->roots.push_back(obj);
    construct(cls, obj);
    if (obj->disp && obj->disp->theme && obj->disp->theme->apply) obj->disp->theme->apply(obj->disp->theme, obj);
    style_bump_generation();
    obj_mark_layout_dirty(obj);
    return obj;
}

void obj_send(ui_obj_t* obj, ui_event_code_t code, void* param) {
    ui_event_t e{code, obj, obj->disp, param, nullptr};
    for (const ui_class_t* c = obj->cls; c; c = c->base)
        if (c->event) c->event(obj, &e);  // most derived class first
    // Copy: a handler may remove itself.
    auto handlers = obj->events;
    for (const auto& h : handlers) {
        if (h.filter != UI_EVENT_ALL && h.filter != code) continue;
        e.user_data = h.user_data;
        h.cb(&e);
    }
}

static void delete_recursive(ui_obj_t* obj) {
    obj->deleting = true;
    while (!obj->children.empty()) {
        ui_obj_t* child = obj->children.back();
        delete_recursive(child);
    }
    obj_send(obj, UI_EVENT_DELETE, nullptr);
    anim_delete_for_var(obj);
    group_remove_deleted(obj);
    for (const ui_class_t* c = obj->cls; c; c = c->base)
        if (c->destructor) c->destructor(obj);
    for (auto& entry : obj->styles)
        if (entry.local) delete entry.style;
    auto& siblings = obj->parent ? obj->parent->children : obj->disp->roots;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), obj), siblings.end());
    free(obj->ext);
    delete obj;
}

}  // namespace ui

extern "C" {

ui_obj_t* ui_obj_class_create(const ui_class_t* cls, ui_obj_t* parent) {
    if (!parent) {
        ui_display_t* disp = ui_display_get_default();
        if (!disp) return nullptr;
        ui_obj_t* screen = obj_create_internal(cls, nullptr, disp);
        ui_obj_set_size(screen, disp->width, disp->height);
        return screen;
    }
    return obj_create_internal(cls, parent, nullptr);
}

ui_obj_t* ui_obj_create(ui_obj_t* parent) { return ui_obj_class_create(&ui_obj_class, parent); }

void ui_obj_delete(ui_obj_t* obj) {
    if (!obj || obj->deleting) return;
    ui_obj_invalidate(obj);
    obj_mark_layout_dirty(obj);
    ui_display_t* disp = obj->disp;
    if (disp && disp->screen == obj) disp->screen = nullptr;
    delete_recursive(obj);
}

void ui_obj_clean(ui_obj_t* obj) {
    ui_obj_invalidate(obj);
    obj_mark_layout_dirty(obj);
    while (!obj->children.empty()) delete_recursive(obj->children.back());
}

const ui_class_t* ui_obj_get_class(const ui_obj_t* obj) { return obj->cls; }
bool ui_obj_check_type(const ui_obj_t* obj, const ui_class_t* cls) { return obj && obj->cls == cls; }

bool ui_obj_has_class(const ui_obj_t* obj, const ui_class_t* cls) {
    if (!obj) return false;
    for (const ui_class_t* c = obj->cls; c; c = c->base)
        if (c == cls) return true;
    return false;
}

void* ui_obj_class_data(ui_obj_t* obj, const ui_class_t* cls) {
    if (!ui_obj_has_class(obj, cls) || !obj->ext) return nullptr;
    return obj->ext + class_data_offset(cls);
}

ui_obj_t* ui_obj_get_parent(const ui_obj_t* obj) { return obj->parent; }

ui_obj_t* ui_obj_get_screen(const ui_obj_t* obj) {
    while (obj->parent) obj = obj->parent;
    return const_cast<ui_obj_t*>(obj);
}

ui_display_t* ui_obj_get_display(const ui_obj_t* obj) { return obj->disp; }
uint32_t ui_obj_get_child_count(const ui_obj_t* obj) { return uint32_t(obj->children.size()); }

ui_obj_t* ui_obj_get_child(const ui_obj_t* obj, int32_t index) {
    int32_t n = int32_t(obj->children.size());
    if (index < 0) index += n;
    return index >= 0 && index < n ? obj->children[index] : nullptr;
}

int32_t ui_obj_get_index(const ui_obj_t* obj) {
    if (!obj->parent) return 0;
    auto& s = obj->parent->children;
    return int32_t(std::find(s.begin(), s.end(), obj) - s.begin());
}

void ui_obj_set_user_data(ui_obj_t* obj, void* user_data) { obj->user_data = user_data; }
void* ui_obj_get_user_data(const ui_obj_t* obj) { return obj->user_data; }

void ui_obj_add_flag(ui_obj_t* obj, uint32_t flags) {
    if ((obj->flags & flags) == flags) return;
    if (flags & UI_OBJ_FLAG_HIDDEN) ui_obj_invalidate(obj);
    obj->flags |= flags;
    obj_mark_layout_dirty(obj);
}

void ui_obj_remove_flag(ui_obj_t* obj, uint32_t flags) {
    if (!(obj->flags & flags)) return;
    obj->flags &= ~flags;
    obj_mark_layout_dirty(obj);
    ui_obj_invalidate(obj);
}

bool ui_obj_has_flag(const ui_obj_t* obj, uint32_t flag) { return (obj->flags & flag) == flag; }

void ui_obj_add_state(ui_obj_t* obj, ui_state_t state) {
    if ((obj->state & state) == state) return;
    obj->state |= state;
    style_changed(obj);
}

void ui_obj_remove_state(ui_obj_t* obj, ui_state_t state) {
    if (!(obj->state & state)) return;
    obj->state &= ~state;
    style_changed(obj);
}

ui_state_t ui_obj_get_state(const ui_obj_t* obj) { return obj->state; }
bool ui_obj_has_state(const ui_obj_t* obj, ui_state_t state) { return (obj->state & state) == state; }

void ui_obj_add_event_cb(ui_obj_t* obj, ui_event_cb_t cb, ui_event_code_t filter, void* user_data) {
    obj->events.push_back({cb, filter, user_data});
}

bool ui_obj_remove_event_cb(ui_obj_t* obj, ui_event_cb_t cb, void* user_data) {
    for (auto it = obj->events.begin(); it != obj->events.end(); ++it)
        if (it->cb == cb && it->user_data == user_data) {
            obj->events.erase(it);
            return true;
        }
    return false;
}

void ui_obj_send_event(ui_obj_t* obj, ui_event_code_t code, void* param) { obj_send(obj, code, param); }

ui_event_code_t ui_event_get_code(const ui_event_t* e) { return e->code; }
ui_obj_t* ui_event_get_target(const ui_event_t* e) { return e->target; }
ui_display_t* ui_event_get_display(const ui_event_t* e) { return e->disp; }
void* ui_event_get_user_data(const ui_event_t* e) { return e->user_data; }
void* ui_event_get_param(const ui_event_t* e) { return e->param; }

void ui_obj_invalidate(ui_obj_t* obj) {
    if (!obj || !obj->disp) return;
    if (obj->coords.x2 < obj->coords.x1) return;  // not laid out yet: layout invalidates it
    display_invalidate(obj->disp, obj->coords);
}

}  // extern "C"
