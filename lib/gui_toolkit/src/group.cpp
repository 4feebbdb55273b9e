// Focus groups: ordered objects, one focused (focused state), optional edit mode (edited state).
#include "internal.h"

// objs holds members in focus order; focused is an index into objs or -1 when none is focused;
// editing also decides whether each newly focused object gets the edited state.
struct ui_group_t {
    std::vector<ui_obj_t*> objs;
    int32_t focused = -1;
    bool wrap = true;
    bool editing = false;
};

namespace {

// The old object loses its focused and edited states and gets DEFOCUSED before the new one is
// marked, notified and scrolled into view; refocusing the same index does nothing, and -1 only
// clears focus.
void set_focus(ui_group_t* g, int32_t index) {
    if(index == g->focused) return;
    if(g->focused >= 0) {
        ui_obj_t* old = g->objs[size_t(g->focused)];
        ui_obj_remove_state(old, UI_STATE_FOCUSED | UI_STATE_EDITED);
        ui_obj_send_event(old, UI_EVENT_DEFOCUSED, nullptr);
    }
    g->focused = index;
    if(index < 0) return;
    ui_obj_t* obj = g->objs[size_t(index)];
    ui_obj_add_state(obj, g->editing ? ui_state_t(UI_STATE_FOCUSED | UI_STATE_EDITED) : ui_state_t(UI_STATE_FOCUSED));
    ui_obj_send_event(obj, UI_EVENT_FOCUSED, nullptr);
    ui_obj_scroll_to_view(obj);
}

void move_focus(ui_group_t* g, int32_t delta) {
    int32_t n = int32_t(g->objs.size());
    if(n == 0) return;
    int32_t next = g->focused + delta;
    if(next < 0 || next >= n) {
        if(!g->wrap) return;
        // With wrap, stepping past either end comes round: with 4 objects, next from index 3 gives
        // 0 and previous from 0 gives 3.
        next = (next + n) % n;
    }
    set_focus(g, next);
}

} // namespace

namespace ui {

void group_remove_deleted(ui_obj_t* obj) {
    if(ui_obj_get_group(obj)) ui_group_remove_obj(obj);
}

} // namespace ui

extern "C" {

ui_group_t* ui_group_create(void) {
    return new ui_group_t;
}

void ui_group_delete(ui_group_t* group) {
    if(!group) return;
    // Members are only detached; their focused and edited states are left as they are.
    for(ui_obj_t* obj : group->objs) ui::obj_extra(obj).group = nullptr;
    delete group;
}

void ui_group_add_obj(ui_group_t* group, ui_obj_t* obj) {
    // Adding to the same group again does nothing, adding from another group moves the object, and
    // the first object added to an unfocused group gets focus.
    if(ui_obj_get_group(obj) == group) return;
    if(ui_obj_get_group(obj)) ui_group_remove_obj(obj);
    ui::obj_extra(obj).group = group;
    group->objs.push_back(obj);
    if(group->focused < 0) set_focus(group, 0);
}

void ui_group_remove_obj(ui_obj_t* obj) {
    ui_group_t* g = ui_obj_get_group(obj);
    if(!g) return;
    auto it = std::find(g->objs.begin(), g->objs.end(), obj);
    auto index = int32_t(it - g->objs.begin());
    if(index == g->focused) {
        // An object being deleted keeps its states, since they no longer matter.
        if(!(obj->iflags & ui::kDeleting)) ui_obj_remove_state(obj, UI_STATE_FOCUSED | UI_STATE_EDITED);
        // Clearing focused before erasing keeps set_focus from touching the removed object; focus
        // passes to the object that takes its index, or to the new last one, so removing index 2
        // of 3 focuses index 1.
        g->focused = -1;
        g->objs.erase(it);
        ui::obj_extra(obj).group = nullptr;
        if(!g->objs.empty()) set_focus(g, std::min(index, int32_t(g->objs.size()) - 1));
        return;
    }
    // Keeps focused on the same object when an earlier one is removed.
    if(index < g->focused) g->focused--;
    g->objs.erase(it);
    ui::obj_extra(obj).group = nullptr;
}

void ui_group_set_wrap(ui_group_t* group, bool wrap) {
    group->wrap = wrap;
}

void ui_group_focus_obj(ui_obj_t* obj) {
    ui_group_t* g = ui_obj_get_group(obj);
    if(!g) return;
    auto index = int32_t(std::find(g->objs.begin(), g->objs.end(), obj) - g->objs.begin());
    set_focus(g, index);
}

void ui_group_focus_next(ui_group_t* group) {
    move_focus(group, 1);
}
void ui_group_focus_prev(ui_group_t* group) {
    move_focus(group, -1);
}

ui_obj_t* ui_group_get_focused(const ui_group_t* group) {
    return group->focused >= 0 ? group->objs[size_t(group->focused)] : nullptr;
}

uint32_t ui_group_get_obj_count(const ui_group_t* group) {
    return uint32_t(group->objs.size());
}

void ui_group_set_editing(ui_group_t* group, bool editing) {
    // The flag is kept for later focus changes as well as applied to the object focused now.
    group->editing = editing;
    ui_obj_t* obj = ui_group_get_focused(group);
    if(!obj) return;
    if(editing)
        ui_obj_add_state(obj, UI_STATE_EDITED);
    else
        ui_obj_remove_state(obj, UI_STATE_EDITED);
}

bool ui_group_get_editing(const ui_group_t* group) {
    return group->editing;
}
ui_group_t* ui_obj_get_group(const ui_obj_t* obj) {
    return obj->extra ? obj->extra->group : nullptr;
}

} // extern "C"
