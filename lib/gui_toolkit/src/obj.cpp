// The object tree: creation from a class chain, deletion with children, flags, states, events.
#include <cstdlib>
#include <new>

#include "internal.h"

using namespace ui;

const ui_class_t ui_obj_class = {
    nullptr, "obj", 0, UI_SIZE_CONTENT, UI_SIZE_CONTENT, nullptr, nullptr, nullptr, nullptr, nullptr,
};

namespace ui {

namespace {

// Each class's data starts on an 8-byte boundary, whatever its base classes hold.
inline uint32_t padded(uint32_t size) {
    // Rounds up to a multiple of 8. Example: 5 gives 8, 8 stays 8, 13 gives 16.
    return (size + 7u) & ~7u;
}

// Sums the padded sizes of every class in the chain. Example: own class 12 bytes on a base of 4
// bytes gives 16 + 8 = 24.
uint32_t class_total_size(const ui_class_t* cls) {
    uint32_t size = 0;
    for(const ui_class_t* c = cls; c; c = c->base) size += padded(c->ext_size);
    return size;
}

// Recursing before the call runs base constructors first, so a derived constructor finds its
// base's data already set up.
void construct(const ui_class_t* cls, ui_obj_t* obj) {
    if(!cls) return;
    construct(cls->base, obj);
    if(cls->constructor) cls->constructor(obj);
}

// Capacity starts at 2 and doubles; if realloc fails the process aborts rather than losing the
// child.
void children_add(ui_obj_t* parent, ui_obj_t* child) {
    if(parent->child_count == parent->child_cap) {
        uint16_t cap = uint16_t(parent->child_cap ? parent->child_cap * 2 : 2);
        auto* c = static_cast<ui_obj_t**>(realloc(parent->children, cap * sizeof(ui_obj_t*)));
        if(!c) abort();
        parent->children = c;
        parent->child_cap = cap;
    }
    parent->children[parent->child_count++] = child;
}

// Styles whose selector names one of `states` (they may change when those states change).
uint64_t state_styles_mask(const ui_obj_t* obj, ui_state_t states) {
    // ORs the set_mask of every style whose selector shares any bit with `states`, so
    // style_changed is told only which properties may differ.
    uint64_t mask = 0;
    for(uint32_t i = 0; i < obj->style_count; i++)
        if(obj->styles[i].selector & states) mask |= obj->styles[i].style->set_mask;
    return mask;
}

// kDeleting is set first, so ui_obj_delete called on this object from a handler during teardown
// returns early. Children go last-to-first, so each removal takes the tail of the array without
// shifting.
void delete_recursive(ui_obj_t* obj) {
    obj->iflags |= kDeleting;
    while(obj->child_count) delete_recursive(obj->children[obj->child_count - 1]);
    // Sent after the children are gone but before the destructors, so handlers can still read
    // class data.
    obj_send(obj, UI_EVENT_DELETE, nullptr);
    anim_delete_for_var(obj);
    group_remove_deleted(obj);
    scroll_forget(obj);
    // Destructors run from the object's own class toward the base, the reverse of construct().
    for(const ui_class_t* c = obj->cls; c; c = c->base)
        if(c->destructor) c->destructor(obj);
    for(uint32_t i = 0; i < obj->style_count; i++)
        if(obj->styles[i].local) {
            auto* s = const_cast<ui_style_t*>(obj->styles[i].style);
            ui_style_reset(s);
            delete s;
        }
    free(obj->styles);
    free(obj->children);
    delete obj->extra;
    // Unlinks the object from its parent's child array, or from the display's root list if it has
    // no parent.
    if(obj->parent) {
        obj_children_remove(obj->parent, obj);
    } else if(obj->disp) {
        auto& r = obj->disp->roots;
        r.erase(std::remove(r.begin(), r.end(), obj), r.end());
    }
    // An explicit destructor call plus a raw delete matches the placement new over ::operator new
    // in obj_create_internal.
    obj->~ui_obj_t();
    ::operator delete(obj);
}

} // namespace

// Removes the first match and keeps the order of the rest; nothing happens if child is absent.
void obj_children_remove(ui_obj_t* parent, ui_obj_t* child) {
    for(uint32_t i = 0; i < parent->child_count; i++)
        if(parent->children[i] == child) {
            memmove(&parent->children[i], &parent->children[i + 1], (parent->child_count - i - 1) * sizeof(ui_obj_t*));
            parent->child_count--;
            return;
        }
}

// The extra block is created on first use, so objects without handlers carry none.
ObjExtra& obj_extra(ui_obj_t* obj) {
    if(!obj->extra) obj->extra = new ObjExtra;
    return *obj->extra;
}

// The most derived class with a nonzero default wins; 0 means unset. With none set, the result is
// UI_SIZE_CONTENT.
ui_coord_t class_default_width(const ui_class_t* cls) {
    for(; cls; cls = cls->base)
        if(cls->width_def) return cls->width_def;
    return UI_SIZE_CONTENT;
}

ui_coord_t class_default_height(const ui_class_t* cls) {
    for(; cls; cls = cls->base)
        if(cls->height_def) return cls->height_def;
    return UI_SIZE_CONTENT;
}

// One block holds the fixed head (kObjHead) and the class data, zeroed, so every class's data
// starts at zero. The object is linked into its parent or the display roots before the
// constructors run. The parent gets CHILD_CREATED only after construction and theming.
ui_obj_t* obj_create_internal(const ui_class_t* cls, ui_obj_t* parent, ui_display_t* disp) {
    uint32_t ext = class_total_size(cls);
    void* mem = ::operator new(kObjHead + ext);
    memset(mem, 0, kObjHead + ext);
    auto* obj = new(mem) ui_obj_t{};
    obj->cls = cls;
    obj->parent = parent;
    obj->disp = parent ? parent->disp : disp;
    obj->flags = UI_OBJ_FLAG_SCROLLABLE;
    obj->scrollbar_mode = UI_SCROLLBAR_MODE_AUTO;
    // A box with x2 < x1 marks "not laid out yet", so ui_obj_invalidate skips the object until
    // layout places it.
    obj->coords = ui_area_t{0, 0, -1, -1};
    obj->ext_size = uint16_t(ext);
    if(parent)
        children_add(parent, obj);
    else if(obj->disp)
        obj->disp->roots.push_back(obj);
    construct(cls, obj);
    theme_apply_one(obj);
    layout_request(obj);
    if(parent) obj_send(parent, UI_EVENT_CHILD_CREATED, obj);
    return obj;
}

// Class handlers run before user callbacks; each user callback gets its own user_data in the
// shared event.
void obj_send(ui_obj_t* obj, ui_event_code_t code, void* param) {
    ui_event_t e{code, obj, obj->disp, param, nullptr};
    for(const ui_class_t* c = obj->cls; c; c = c->base)
        if(c->event) c->event(obj, &e); // most derived class first
    if(!obj->extra || obj->extra->events.empty()) return;
    // By index over a list a handler may shorten (it may remove itself).
    auto& handlers = obj->extra->events;
    for(size_t i = 0; i < handlers.size();) {
        EventHandler h = handlers[i];
        if(h.filter != UI_EVENT_ALL && h.filter != code) {
            i++;
            continue;
        }
        e.user_data = h.user_data;
        h.cb(&e);
        // Step on unless the handler removed itself (the next one moved into its place).
        if(i < handlers.size() && handlers[i].cb == h.cb && handlers[i].user_data == h.user_data) i++;
    }
}

} // namespace ui

extern "C" {

// Without a parent, the object becomes a root on the default display, sized to the whole display.
// The result is null when there is no default display.
ui_obj_t* ui_obj_class_create(const ui_class_t* cls, ui_obj_t* parent) {
    if(!parent) {
        ui_display_t* disp = ui_display_get_default();
        if(!disp) return nullptr;
        ui_obj_t* screen = obj_create_internal(cls, nullptr, disp);
        ui_obj_set_size(screen, disp->width, disp->height);
        return screen;
    }
    return obj_create_internal(cls, parent, nullptr);
}

ui_obj_t* ui_obj_create(ui_obj_t* parent) {
    return ui_obj_class_create(&ui_obj_class, parent);
}

// The screen pointer is cleared before freeing so the display keeps no dangling screen. The parent
// is saved first because obj is freed by delete_recursive.
void ui_obj_delete(ui_obj_t* obj) {
    if(!obj || (obj->iflags & kDeleting)) return;
    ui_obj_invalidate(obj);
    ui_obj_t* parent = obj->parent;
    ui_display_t* disp = obj->disp;
    if(disp && disp->screen == obj) disp->screen = nullptr;
    delete_recursive(obj);
    if(parent) layout_children_changed(parent);
}

// Unlike delete, obj itself stays; only its children are removed, and obj is then re-laid out.
void ui_obj_clean(ui_obj_t* obj) {
    ui_obj_invalidate(obj);
    while(obj->child_count) delete_recursive(obj->children[obj->child_count - 1]);
    layout_children_changed(obj);
}

const ui_class_t* ui_obj_get_class(const ui_obj_t* obj) {
    return obj->cls;
}
// Exact class only; ui_obj_has_class also accepts base classes.
bool ui_obj_check_type(const ui_obj_t* obj, const ui_class_t* cls) {
    return obj && obj->cls == cls;
}

bool ui_obj_has_class(const ui_obj_t* obj, const ui_class_t* cls) {
    if(!obj) return false;
    for(const ui_class_t* c = obj->cls; c; c = c->base)
        if(c == cls) return true;
    return false;
}

// Example: own class 12 bytes on a base of 4 gives ext_size 24. The own class gets end = 24 - 16 =
// 8, the base gets end = 8 - 8 = 0. A class with no data, or not in the chain, gives null.
void* ui_obj_class_data(ui_obj_t* obj, const ui_class_t* cls) {
    if(!obj) return nullptr;
    // Data lies base class first; the object's own class (the usual look-up) ends the block.
    uint32_t end = obj->ext_size;
    for(const ui_class_t* c = obj->cls; c; c = c->base) {
        end -= padded(c->ext_size);
        if(c == cls) return c->ext_size ? obj_ext(obj) + end : nullptr;
    }
    return nullptr;
}

ui_obj_t* ui_obj_get_parent(const ui_obj_t* obj) {
    return obj->parent;
}

// The top-most ancestor, which for a screen is the object itself.
ui_obj_t* ui_obj_get_screen(const ui_obj_t* obj) {
    while(obj->parent) obj = obj->parent;
    return const_cast<ui_obj_t*>(obj);
}

ui_display_t* ui_obj_get_display(const ui_obj_t* obj) {
    return obj->disp;
}
uint32_t ui_obj_get_child_count(const ui_obj_t* obj) {
    return obj->child_count;
}

// A negative index counts from the end (-1 is the last child); out of range gives null.
ui_obj_t* ui_obj_get_child(const ui_obj_t* obj, int32_t index) {
    int32_t n = obj->child_count;
    if(index < 0) index += n;
    return index >= 0 && index < n ? obj->children[index] : nullptr;
}

// A root gives 0; -1 means the parent's array does not hold the object.
int32_t ui_obj_get_index(const ui_obj_t* obj) {
    if(!obj->parent) return 0;
    for(uint32_t i = 0; i < obj->parent->child_count; i++)
        if(obj->parent->children[i] == obj) return int32_t(i);
    return -1;
}

void ui_obj_set_user_data(ui_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}
void* ui_obj_get_user_data(const ui_obj_t* obj) {
    return obj->user_data;
}

// Returns early only when every bit is already set. Hiding invalidates first so the area the
// object covered is redrawn.
void ui_obj_add_flag(ui_obj_t* obj, uint32_t flags) {
    if((obj->flags & flags) == flags) return;
    if(flags & UI_OBJ_FLAG_HIDDEN) ui_obj_invalidate(obj);
    // Flags are stored in 16 bits; higher bits are dropped.
    obj->flags = uint16_t(obj->flags | flags);
    if(flags & (UI_OBJ_FLAG_HIDDEN | UI_OBJ_FLAG_IGNORE_LAYOUT) && obj->parent) layout_children_changed(obj->parent);
    if(flags & UI_OBJ_FLAG_OVERFLOW_VISIBLE) ui_obj_invalidate(obj);
}

// Returns early only when none of the bits is set.
void ui_obj_remove_flag(ui_obj_t* obj, uint32_t flags) {
    if(!(obj->flags & flags)) return;
    obj->flags = uint16_t(obj->flags & ~flags);
    if(flags & (UI_OBJ_FLAG_HIDDEN | UI_OBJ_FLAG_IGNORE_LAYOUT)) {
        // Shown again: placed afresh by its parent (its box may be stale).
        obj->iflags |= kPlaceDirty;
        if(obj->parent) layout_children_changed(obj->parent);
    }
    ui_obj_invalidate(obj);
}

bool ui_obj_has_flag(const ui_obj_t* obj, uint32_t flag) {
    return (obj->flags & flag) == flag;
}

// Only newly added bits select styles, so adding a state already held changes nothing.
void ui_obj_add_state(ui_obj_t* obj, ui_state_t state) {
    ui_state_t added = ui_state_t(state & ~obj->state);
    if(!added) return;
    obj->state = ui_state_t(obj->state | state);
    style_changed(obj, state_styles_mask(obj, added));
}

// Only the bits actually removed select the styles that may change.
void ui_obj_remove_state(ui_obj_t* obj, ui_state_t state) {
    ui_state_t removed = ui_state_t(state & obj->state);
    if(!removed) return;
    obj->state = ui_state_t(obj->state & ~state);
    style_changed(obj, state_styles_mask(obj, removed));
}

ui_state_t ui_obj_get_state(const ui_obj_t* obj) {
    return obj->state;
}
bool ui_obj_has_state(const ui_obj_t* obj, ui_state_t state) {
    return (obj->state & state) == state;
}

// Handlers are appended, so they run in the order added; the same pair may be added twice.
void ui_obj_add_event_cb(ui_obj_t* obj, ui_event_cb_t cb, ui_event_code_t filter, void* user_data) {
    obj_extra(obj).events.push_back({cb, filter, user_data});
}

// Removes only the first entry matching both cb and user_data.
bool ui_obj_remove_event_cb(ui_obj_t* obj, ui_event_cb_t cb, void* user_data) {
    if(!obj->extra) return false;
    auto& events = obj->extra->events;
    for(auto it = events.begin(); it != events.end(); ++it)
        if(it->cb == cb && it->user_data == user_data) {
            events.erase(it);
            return true;
        }
    return false;
}

void ui_obj_send_event(ui_obj_t* obj, ui_event_code_t code, void* param) {
    obj_send(obj, code, param);
}

ui_event_code_t ui_event_get_code(const ui_event_t* e) {
    return e->code;
}
ui_obj_t* ui_event_get_target(const ui_event_t* e) {
    return e->target;
}
ui_display_t* ui_event_get_display(const ui_event_t* e) {
    return e->disp;
}
void* ui_event_get_user_data(const ui_event_t* e) {
    return e->user_data;
}
void* ui_event_get_param(const ui_event_t* e) {
    return e->param;
}

// Children on an overflow-visible object are invalidated recursively, since their boxes may lie
// outside the parent's.
void ui_obj_invalidate(ui_obj_t* obj) {
    if(!obj || !obj->disp) return;
    if(obj->coords.x2 < obj->coords.x1) return; // not laid out yet: layout invalidates it
    display_invalidate(obj->disp, obj->coords);
    // Children drawn outside the box are part of what the object shows.
    if(obj->flags & UI_OBJ_FLAG_OVERFLOW_VISIBLE)
        for(uint32_t i = 0; i < obj->child_count; i++) ui_obj_invalidate(obj->children[i]);
}

// Layout is requested only when layout_size_unchanged reports a change.
void ui_obj_invalidate_size(ui_obj_t* obj) {
    ui_obj_invalidate(obj);
    if(!layout_size_unchanged(obj)) layout_request(obj);
}

} // extern "C"
