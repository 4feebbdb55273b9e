// Styles: property sets, local and added styles, and resolution by part and state.
#include "internal.h"

using namespace ui;

namespace {

constexpr bool kInherited[] = {
#define UI_STYLE_INHERIT(name, PROP, type, field, inherit) inherit,
    UI_STYLE_PROPS(UI_STYLE_INHERIT)
#undef UI_STYLE_INHERIT
};

constexpr ui_part_t selector_part(ui_selector_t s) { return s & 0xFF0000u; }
constexpr ui_state_t selector_state(ui_selector_t s) { return ui_state_t(s & 0xFFFFu); }

// More specific states win over less specific ones; among these the later ones (disabled over
// edited over focused) take precedence.
int state_precedence(ui_state_t s) {
    int p = 0;
    if (s & UI_STATE_FOCUSED) p += 1;
    if (s & UI_STATE_EDITED) p += 2;
    if (s & UI_STATE_DISABLED) p += 4;
    return p;
}

void objs_using(ui_obj_t* obj, const ui_style_t* style, std::vector<ui_obj_t*>& out) {
    for (auto& e : obj->styles)
        if (e.style == style) {
            out.push_back(obj);
            break;
        }
    for (ui_obj_t* child : obj->children) objs_using(child, style, out);
}

void invalidate_tree(ui_obj_t* obj) {
    ui_obj_invalidate(obj);
    obj_mark_layout_dirty(obj);
}

}  // namespace

namespace ui {

void style_bump_generation() {
    if (++globals().style_generation == 0) globals().style_generation = 1;
}

void style_changed(ui_obj_t* obj) {
    style_bump_generation();
    invalidate_tree(obj);
    obj_send(obj, UI_EVENT_STYLE_CHANGED, nullptr);
}

const Resolved& style_resolve(ui_obj_t* obj, ui_part_t part) {
    Resolved& r = obj->resolved[part_index(part)];
    uint32_t gen = globals().style_generation;
    if (r.generation == gen) return r;
    const Resolved* parent = obj->parent ? &style_resolve(obj->parent, UI_PART_MAIN) : nullptr;
    for (int p = 0; p < UI_STYLE_PROP_COUNT; p++) {
        const uint64_t bit = 1ull << p;
        // The most specific matching state wins; at equal state a local value beats an added
        // style, and a later added style beats an earlier one.
        const ui_style_value_t* best = nullptr;
        int best_key = -1;
        for (size_t i = 0; i < obj->styles.size(); i++) {
            const StyleEntry& e = obj->styles[i];
            if (!(e.style->set_mask & bit) || selector_part(e.selector) != part) continue;
            ui_state_t st = selector_state(e.selector);
            if ((st & obj->state) != st) continue;
            int key = state_precedence(st) * 2 + (e.local ? 1 : 0);
            if (key >= best_key) {
                best_key = key;
                best = &e.style->values[p];
            }
        }
        if (best)
            r.v[p] = *best;
        else if (kInherited[p] && parent && part == UI_PART_MAIN)
            r.v[p] = parent->v[p];
        else if (kInherited[p] && part != UI_PART_MAIN)
            r.v[p] = style_resolve(obj, UI_PART_MAIN).v[p];
        else if (p == UI_STYLE_WIDTH && part == UI_PART_MAIN)
            r.v[p].num = class_default_width(obj->cls);
        else if (p == UI_STYLE_HEIGHT && part == UI_PART_MAIN)
            r.v[p].num = class_default_height(obj->cls);
        else
            r.v[p] = ui_style_prop_default(ui_style_prop_t(p));
    }
    r.generation = gen;
    return r;
}

}  // namespace ui

extern "C" {

ui_style_value_t ui_style_prop_default(ui_style_prop_t prop) {
    ui_style_value_t v;
    v.num = 0;
    switch (prop) {
        case UI_STYLE_BG_COLOR:
        case UI_STYLE_TEXT_COLOR:
        case UI_STYLE_BG_GRAD_COLOR:
            v.color = ui_color_hex(0xFFFFFF);
            break;
        case UI_STYLE_TEXT_OPA:
        case UI_STYLE_IMAGE_OPA:
        case UI_STYLE_BORDER_OPA:
        case UI_STYLE_OPA:
            v.num = UI_OPA_COVER;
            break;
        case UI_STYLE_TEXT_FONT:
            v.ptr = &ui_font_tiny5_8;
            break;
        case UI_STYLE_MAX_WIDTH:
            v.num = kCoordMax;
            break;
        case UI_STYLE_WIDTH:
        case UI_STYLE_HEIGHT:
            v.num = UI_SIZE_CONTENT;
            break;
        default:
            break;
    }
    return v;
}

void ui_style_init(ui_style_t* style) { memset(style, 0, sizeof *style); }
void ui_style_reset(ui_style_t* style) { ui_style_init(style); }

void ui_style_set_prop(ui_style_t* style, ui_style_prop_t prop, ui_style_value_t value) {
    style->values[prop] = value;
    style->set_mask |= 1ull << prop;
    style_bump_generation();
}

bool ui_style_get_prop(const ui_style_t* style, ui_style_prop_t prop, ui_style_value_t* value) {
    if (!(style->set_mask & (1ull << prop))) return false;
    if (value) *value = style->values[prop];
    return true;
}

void ui_style_remove_prop(ui_style_t* style, ui_style_prop_t prop) {
    style->set_mask &= ~(1ull << prop);
    style_bump_generation();
}

void ui_style_report_change(ui_style_t* style) {
    std::vector<ui_obj_t*> users;
    for (ui_display_t* d : globals().displays)
        for (ui_obj_t* root : {d->layer_bottom, d->screen, d->layer_top, d->layer_sys})
            if (root) objs_using(root, style, users);
    for (ui_obj_t* o : users) style_changed(o);
}

void ui_obj_add_style(ui_obj_t* obj, const ui_style_t* style, ui_selector_t selector) {
    // Added styles go before local ones so local values keep their precedence when iterating.
    obj->styles.push_back({style, selector, false});
    style_changed(obj);
}

void ui_obj_remove_style(ui_obj_t* obj, const ui_style_t* style, ui_selector_t selector) {
    auto& s = obj->styles;
    s.erase(std::remove_if(s.begin(), s.end(),
                           [&](const StyleEntry& e) { return !e.local && e.style == style && e.selector == selector; }),
            s.end());
    style_changed(obj);
}

void ui_obj_remove_style_all(ui_obj_t* obj) {
    for (auto& e : obj->styles)
        if (e.local) delete e.style;
    obj->styles.clear();
    style_changed(obj);
}

void ui_obj_set_local_style_prop(ui_obj_t* obj, ui_style_prop_t prop, ui_style_value_t value, ui_selector_t selector) {
    ui_style_t* local = nullptr;
    for (auto& e : obj->styles)
        if (e.local && e.selector == selector) local = const_cast<ui_style_t*>(e.style);
    if (!local) {
        local = new ui_style_t;
        ui_style_init(local);
        obj->styles.push_back({local, selector, true});
    } else if ((local->set_mask & (1ull << prop)) && memcmp(&local->values[prop], &value, sizeof value) == 0) {
        return;  // unchanged: no redraw
    }
    ui_style_set_prop(local, prop, value);
    style_changed(obj);
}

ui_style_value_t ui_obj_get_style_prop(ui_obj_t* obj, ui_part_t part, ui_style_prop_t prop) {
    return style_resolve(obj, part).v[prop];
}

}  // extern "C"
