// Styles: sparse property sets, local and added styles, resolution by part and state, the cache
// of drawing values, and change handling proportional to what changed.
#include <cstdlib>

#include "internal.h"

using namespace ui;

namespace ui {

namespace {

// Builds a mask with the prop_bit of each listed property OR-ed in; listing a property twice
// leaves the mask as if listed once.
constexpr uint64_t mask_of(std::initializer_list<ui_style_prop_t> props) {
    uint64_t m = 0;
    for(auto p : props) m |= prop_bit(p);
    return m;
}

// Bit i is set when the i-th entry of UI_STYLE_PROPS is marked inherited, counting by position in
// the list, so the mask agrees with prop_bit only while that order matches the property numbering.
constexpr uint64_t inherited_mask() {
    uint64_t m = 0;
    int i = 0;
#define UI_STYLE_INHERIT(name, PROP, type, field, inherit) m |= uint64_t(inherit ? 1 : 0) << i++;
    UI_STYLE_PROPS(UI_STYLE_INHERIT)
#undef UI_STYLE_INHERIT
    return m;
}

// The part sits in bits 16 to 23 and the state in the low 16 bits: a selector of 0x010002 gives
// part 0x010000 and state 0x0002.
constexpr ui_part_t selector_part(ui_selector_t s) {
    return s & 0xFF0000u;
}
constexpr ui_state_t selector_state(ui_selector_t s) {
    return ui_state_t(s & 0xFFFFu);
}

// More specific states win over less specific ones; among these the later ones (disabled over
// edited over focused) take precedence.
inline int state_precedence(ui_state_t s) {
    // Summing weights 1, 2 and 4 means disabled alone (4) outranks focused plus edited (3), and a
    // state with no flags scores 0.
    return ((s & UI_STATE_FOCUSED) ? 1 : 0) + ((s & UI_STATE_EDITED) ? 2 : 0) + ((s & UI_STATE_DISABLED) ? 4 : 0);
}

// The values array is packed in property order, so a property's index is the number of set
// properties below it: with set_mask 0b1011, property 3 masks to 0b0011 and gets index 2. For an
// unset property the same count is where it would be inserted.
inline uint32_t slot(const ui_style_t* style, ui_style_prop_t prop) {
    return uint32_t(__builtin_popcountll(style->set_mask & (prop_bit(prop) - 1)));
}

// The object's own value of a property, from its styles; null when none of them sets it.
const ui_style_value_t* own_value(const ui_obj_t* obj, ui_part_t part, ui_style_prop_t prop) {
    // An entry counts only if it sets the property, targets this part and its state bits are all
    // present in the object's state; a selector with state 0 always qualifies.
    const uint64_t bit = prop_bit(prop);
    const ui_style_value_t* best = nullptr;
    int best_key = -1;
    for(uint32_t i = 0; i < obj->style_count; i++) {
        const StyleEntry& e = obj->styles[i];
        if(!(e.style->set_mask & bit) || selector_part(e.selector) != part) continue;
        ui_state_t st = selector_state(e.selector);
        if((st & obj->state) != st) continue;
        // At equal state a local value beats an added style, a later added style an earlier.
        int key = state_precedence(st) * 2 + e.local;
        // Using >= lets the later of two equal keys win. Example: an added style on FOCUSED scores
        // 2, a local value with state 0 scores 1, so a focused object shows the added style's
        // value.
        if(key >= best_key) {
            best_key = key;
            best = &e.style->values[slot(e.style, prop)];
        }
    }
    return best;
}

// Overloads picked by the cache field's type, so the cache macros need no code per type; 16-bit
// fields clamp, so a num of 40000 is stored as 32767.
inline void store(int16_t& f, ui_style_value_t v) {
    f = int16_t(std::clamp<int32_t>(v.num, INT16_MIN, INT16_MAX));
}
inline void store(uint8_t& f, ui_style_value_t v) {
    f = uint8_t(v.num);
}
inline void store(ui_color_t& f, ui_style_value_t v) {
    f = v.color;
}
inline void store(const ui_font_t*& f, ui_style_value_t v) {
    f = static_cast<const ui_font_t*>(v.ptr);
}

// The cases come from UI_CACHED_PROPS; any other property falls to default and leaves the cache
// untouched.
void cache_store(DrawCache& c, ui_style_prop_t prop, ui_style_value_t v) {
    switch(prop) {
#define UI_CACHE_STORE(PROP, field, type, kind)                                                                        \
    case UI_STYLE_##PROP: store(c.field, v); break;
        UI_CACHED_PROPS(UI_CACHE_STORE)
#undef UI_CACHE_STORE
    default: break;
    }
}

// One sweep over the object's styles for all cached properties; inherited ones not set here
// come from the parent's cache, which holds what the parent resolved.
void cache_fill(ui_obj_t* obj) {
    // These arrays start uninitialised; an entry is read only once its bit in found is set.
    const ui_style_value_t* best[UI_STYLE_PROP_COUNT];
    int8_t best_key[UI_STYLE_PROP_COUNT];
    uint64_t found = 0; // which entries of best[] are set
    for(uint32_t i = 0; i < obj->style_count; i++) {
        const StyleEntry& e = obj->styles[i];
        // Only the main part is cached; other parts are resolved through style_get on each call.
        if(selector_part(e.selector) != UI_PART_MAIN) continue;
        ui_state_t st = selector_state(e.selector);
        if((st & obj->state) != st) continue;
        const int8_t key = int8_t(state_precedence(st) * 2 + e.local);
        uint64_t m = e.style->set_mask & kCachedProps;
        // Visits each cached property this style sets, lowest first: ctz gives its index and m &=
        // m - 1 clears that bit.
        while(m) {
            auto p = ui_style_prop_t(__builtin_ctzll(m));
            m &= m - 1;
            // The same key rule as own_value, including the later-wins tie, so the cache holds
            // what style_get would return for a property set on the object.
            if(!(found & prop_bit(p)) || key >= best_key[p]) {
                found |= prop_bit(p);
                best_key[p] = key;
                best[p] = &e.style->values[slot(e.style, p)];
            }
        }
    }
    // style_cache fills the parent first when its cache is stale, so filling climbs toward the
    // root before any inherited value is copied down.
    const DrawCache* parent = obj->parent ? &style_cache(obj->parent) : nullptr;
    DrawCache& c = obj->cache;
// For each cached property: the object's own best value, else the parent's cached field when the
// property is inherited, else the property's default.
#define UI_CACHE_FILL(PROP, field, type, kind)                                                                         \
    if(found & prop_bit(UI_STYLE_##PROP))                                                                              \
        store(c.field, *best[UI_STYLE_##PROP]);                                                                        \
    else if(parent && (kInheritedProps & prop_bit(UI_STYLE_##PROP)))                                                   \
        c.field = parent->field;                                                                                       \
    else                                                                                                               \
        store(c.field, ui_style_prop_default(UI_STYLE_##PROP));
    UI_CACHED_PROPS(UI_CACHE_FILL)
#undef UI_CACHE_FILL
    obj->iflags |= kCacheValid;
    globals().cache_fills++;
}

// Clears the flag on every descendant but not on obj itself; callers clear obj's own flag.
void drop_caches(ui_obj_t* obj) {
    for(uint32_t i = 0; i < obj->child_count; i++) {
        ui_obj_t* c = obj->children[i];
        c->iflags &= uint16_t(~kCacheValid);
        drop_caches(c);
    }
}

// Queues a layout for obj and each descendant, recursing depth first.
void request_layout_tree(ui_obj_t* obj) {
    layout_request(obj);
    for(uint32_t i = 0; i < obj->child_count; i++) request_layout_tree(obj->children[i]);
}

// The slot is computed before the membership test because for a new property it is the insertion
// point that keeps values in property order.
void style_value_set(ui_style_t* style, ui_style_prop_t prop, ui_style_value_t value) {
    uint32_t i = slot(style, prop);
    if(style->set_mask & prop_bit(prop)) {
        style->values[i] = value;
        return;
    }
    // Capacity grows 1, 2, 4, 8 and is capped at the number of properties, which a style can never
    // exceed since each property occupies one slot; allocation failure aborts.
    if(style->count == style->capacity) {
        uint8_t cap = uint8_t(style->capacity ? std::min(style->capacity * 2, int(UI_STYLE_PROP_COUNT)) : 1);
        auto* v = static_cast<ui_style_value_t*>(realloc(style->values, cap * sizeof(ui_style_value_t)));
        if(!v) abort();
        style->values = v;
        style->capacity = cap;
    }
    // Shifts the tail up by one: with properties 1 and 5 stored, adding 3 gives slot 1 and moves
    // the value of 5 from index 1 to 2.
    memmove(&style->values[i + 1], &style->values[i], (style->count - i) * sizeof(ui_style_value_t));
    style->values[i] = value;
    style->count++;
    // The bit is set last, after the value is in place, so slot() for later properties counts it.
    style->set_mask |= prop_bit(prop);
}

// Compares the union member each property uses: colours bytewise, the font by pointer, the rest by
// num.
bool style_value_equal(ui_style_prop_t prop, ui_style_value_t a, ui_style_value_t b) {
    switch(prop) {
    case UI_STYLE_BG_COLOR:
    case UI_STYLE_BG_GRAD_COLOR:
    case UI_STYLE_BORDER_COLOR:
    case UI_STYLE_TEXT_COLOR:
    case UI_STYLE_IMAGE_RECOLOR: return memcmp(&a.color, &b.color, sizeof a.color) == 0;
    case UI_STYLE_TEXT_FONT: return a.ptr == b.ptr;
    default: return a.num == b.num;
    }
}

// A local style sized by what it holds.
ui_style_t* local_style(ui_obj_t* obj, ui_selector_t selector, bool create) {
    // Reuses the local entry whose selector matches exactly, so each selector gets one local style
    // per object.
    for(uint32_t i = 0; i < obj->style_count; i++)
        if(obj->styles[i].local && obj->styles[i].selector == selector)
            return const_cast<ui_style_t*>(obj->styles[i].style);
    if(!create) return nullptr;
    auto* s = new ui_style_t;
    ui_style_init(s);
    // The new style is empty, so the style_changed run by ui_obj_add_style returns at once; the
    // entry it appends is the last one.
    ui_obj_add_style(obj, s, selector);
    StyleEntry& e = obj->styles[obj->style_count - 1];
    // Marked local and never theme, even when created while a theme applies, so
    // style_remove_theme_entries keeps it and ui_obj_remove_style_all frees it.
    e.local = 1;
    e.theme = 0;
    return s;
}

// True only while theme->apply runs, so ui_obj_add_style flags entries added then as theme
// entries.
bool g_applying_theme = false;

bool uses_style(const ui_obj_t* obj, const ui_style_t* style) {
    for(uint32_t i = 0; i < obj->style_count; i++)
        if(obj->styles[i].style == style) return true;
    return false;
}

// A using object loses its cache; for an inherited property all its descendants are dropped too,
// so the walk below stops there. Otherwise the children are still searched, since they may use the
// style as well.
void drop_users_caches_in_tree(ui_obj_t* obj, const ui_style_t* style, bool inherited) {
    if(uses_style(obj, style)) {
        obj->iflags &= uint16_t(~kCacheValid);
        if(inherited) {
            drop_caches(obj); // the descendants took the value from this object's cache
            return;
        }
    }
    for(uint32_t i = 0; i < obj->child_count; i++) drop_users_caches_in_tree(obj->children[i], style, inherited);
}

// Values of a shared style changed (the properties in `mask`): the objects using it, and their
// descendants when a property is inherited, resolve their drawing values again when next drawn.
// Every other object keeps its cache.
void drop_users_caches(const ui_style_t* style, uint64_t mask) {
    // Nothing cached depends on uncached properties, so there is nothing to drop.
    if(!(mask & kCachedProps)) return;
    const bool inherited = mask & kInheritedProps;
    for(ui_display_t* d : globals().displays)
        for(ui_obj_t* root : d->roots) drop_users_caches_in_tree(root, style, inherited);
}

} // namespace

// Computed once at static initialisation from the property table.
const uint64_t kInheritedProps = inherited_mask();
// Properties whose change requires a new layout; the font and text spacing are here because they
// change the size of text.
const uint64_t kLayoutProps = mask_of({UI_STYLE_PAD_LEFT,
                                       UI_STYLE_PAD_RIGHT,
                                       UI_STYLE_PAD_TOP,
                                       UI_STYLE_PAD_BOTTOM,
                                       UI_STYLE_PAD_ROW,
                                       UI_STYLE_PAD_COLUMN,
                                       UI_STYLE_MARGIN_LEFT,
                                       UI_STYLE_MARGIN_RIGHT,
                                       UI_STYLE_MARGIN_TOP,
                                       UI_STYLE_MARGIN_BOTTOM,
                                       UI_STYLE_WIDTH,
                                       UI_STYLE_HEIGHT,
                                       UI_STYLE_MAX_WIDTH,
                                       UI_STYLE_X,
                                       UI_STYLE_Y,
                                       UI_STYLE_ALIGN,
                                       UI_STYLE_TRANSLATE_X,
                                       UI_STYLE_TRANSLATE_Y,
                                       UI_STYLE_FLEX_FLOW,
                                       UI_STYLE_FLEX_MAIN_PLACE,
                                       UI_STYLE_FLEX_CROSS_PLACE,
                                       UI_STYLE_FLEX_TRACK_PLACE,
                                       UI_STYLE_FLEX_GROW,
                                       UI_STYLE_TEXT_FONT,
                                       UI_STYLE_TEXT_LINE_SPACE,
                                       UI_STYLE_TEXT_LETTER_SPACE});
// Built from the same UI_CACHED_PROPS list as cache_store and cache_fill, so the mask and the
// cache fields agree.
const uint64_t kCachedProps = [] {
    uint64_t m = 0;
#define UI_CACHE_MASK(PROP, field, type, kind) m |= prop_bit(UI_STYLE_##PROP);
    UI_CACHED_PROPS(UI_CACHE_MASK)
#undef UI_CACHE_MASK
    return m;
}();

// Resolves without the cache on every call. Order: the object's own value for this part; for
// inherited properties its main part, then each ancestor's main part; main-part width and height
// fall back to the class default; anything else gets the property default. Example: an unset
// inherited text colour on a scrollbar part goes to the main part, then up the parents, and ends
// at white.
ui_style_value_t style_get(const ui_obj_t* obj, ui_part_t part, ui_style_prop_t prop) {
    if(const ui_style_value_t* v = own_value(obj, part, prop)) return *v;
    if(kInheritedProps & prop_bit(prop)) {
        if(part != UI_PART_MAIN) return style_get(obj, UI_PART_MAIN, prop);
        for(const ui_obj_t* p = obj->parent; p; p = p->parent)
            if(const ui_style_value_t* v = own_value(p, UI_PART_MAIN, prop)) return *v;
    } else if(part == UI_PART_MAIN && prop == UI_STYLE_WIDTH) {
        ui_style_value_t v;
        v.num = class_default_width(obj->cls);
        return v;
    } else if(part == UI_PART_MAIN && prop == UI_STYLE_HEIGHT) {
        ui_style_value_t v;
        v.num = class_default_height(obj->cls);
        return v;
    }
    return ui_style_prop_default(prop);
}

const DrawCache& style_cache(ui_obj_t* obj) {
    if(!(obj->iflags & kCacheValid)) cache_fill(obj);
    return obj->cache;
}

// A zero mask does nothing at all, not even a redraw or an event.
void style_changed(ui_obj_t* obj, uint64_t mask) {
    if(!mask) return;
    ui_obj_invalidate(obj);
    obj->iflags &= uint16_t(~kCacheValid);
    if(mask & kInheritedProps) drop_caches(obj);
    if(mask & kLayoutProps) {
        // A property that is both inherited and layout-affecting requests layout for the whole
        // subtree; other layout properties only for this object.
        if(mask & kInheritedProps & kLayoutProps)
            request_layout_tree(obj); // fonts and text spacing size the labels below
        else
            layout_request(obj);
    }
    // Sent after the caches are cleared, so handlers that call style_cache see the new values.
    obj_send(obj, UI_EVENT_STYLE_CHANGED, nullptr);
}

// Compacts the entries in place, keeping their order; the mask is the union of what the removed
// styles set. Theme styles are not freed here.
void style_remove_theme_entries(ui_obj_t* obj) {
    uint64_t mask = 0;
    uint32_t n = 0;
    for(uint32_t i = 0; i < obj->style_count; i++) {
        if(obj->styles[i].theme) {
            mask |= obj->styles[i].style->set_mask;
            continue;
        }
        obj->styles[n++] = obj->styles[i];
    }
    obj->style_count = uint8_t(n);
    style_changed(obj, mask);
}

void theme_apply_one(ui_obj_t* obj) {
    // With no display, no theme or no apply callback, nothing is applied.
    ui_theme_t* theme = obj->disp ? obj->disp->theme : nullptr;
    if(!theme || !theme->apply) return;
    g_applying_theme = true;
    theme->apply(theme, obj);
    g_applying_theme = false;
}

} // namespace ui

extern "C" {

// Zero for every property except those listed: white colours, full opacity, the built-in font, the
// largest coordinate as maximum width and content sizing for width and height.
ui_style_value_t ui_style_prop_default(ui_style_prop_t prop) {
    ui_style_value_t v;
    memset(&v, 0, sizeof v);
    switch(prop) {
    case UI_STYLE_BG_COLOR:
    case UI_STYLE_TEXT_COLOR:
    case UI_STYLE_BG_GRAD_COLOR: v.color = ui_color_hex(0xFFFFFF); break;
    case UI_STYLE_TEXT_OPA:
    case UI_STYLE_IMAGE_OPA:
    case UI_STYLE_BORDER_OPA:
    case UI_STYLE_OPA: v.num = UI_OPA_COVER; break;
    case UI_STYLE_TEXT_FONT: v.ptr = &ui_font_tiny5_8; break;
    case UI_STYLE_MAX_WIDTH: v.num = kCoordMax; break;
    case UI_STYLE_WIDTH:
    case UI_STYLE_HEIGHT: v.num = UI_SIZE_CONTENT; break;
    default: break;
    }
    return v;
}

void ui_style_init(ui_style_t* style) {
    memset(style, 0, sizeof *style);
}

// Frees the value array and zeroes the style, which can then be filled again.
void ui_style_reset(ui_style_t* style) {
    free(style->values);
    ui_style_init(style);
}

// Only the caches of objects using the style are dropped; for their redraw and layout,
// ui_style_report_change runs style_changed on each of them.
void ui_style_set_prop(ui_style_t* style, ui_style_prop_t prop, ui_style_value_t value) {
    style_value_set(style, prop, value);
    drop_users_caches(style, prop_bit(prop));
}

// value may be null to test whether the property is set.
bool ui_style_get_prop(const ui_style_t* style, ui_style_prop_t prop, ui_style_value_t* value) {
    if(!(style->set_mask & prop_bit(prop))) return false;
    if(value) *value = style->values[slot(style, prop)];
    return true;
}

void ui_style_remove_prop(ui_style_t* style, ui_style_prop_t prop) {
    if(!(style->set_mask & prop_bit(prop))) return;
    uint32_t i = slot(style, prop);
    // Closes the gap left by the removed value; capacity is kept.
    memmove(&style->values[i], &style->values[i + 1], (style->count - i - 1) * sizeof(ui_style_value_t));
    style->count--;
    style->set_mask &= ~prop_bit(prop);
    drop_users_caches(style, prop_bit(prop));
}

// An object is reported once even when several of its entries use the style, with the style's
// whole set mask; the walk continues into every child.
static void report_in_tree(ui_obj_t* obj, const ui_style_t* style) {
    for(uint32_t i = 0; i < obj->style_count; i++)
        if(obj->styles[i].style == style) {
            style_changed(obj, style->set_mask);
            break;
        }
    for(uint32_t i = 0; i < obj->child_count; i++) report_in_tree(obj->children[i], style);
}

void ui_style_report_change(ui_style_t* style) {
    for(ui_display_t* d : globals().displays)
        for(ui_obj_t* root : d->roots) report_in_tree(root, style);
}

// The object stores only the pointer, so a shared style must outlive its entries. Capacity starts
// at 2 and doubles.
void ui_obj_add_style(ui_obj_t* obj, const ui_style_t* style, ui_selector_t selector) {
    if(obj->style_count == obj->style_cap) {
        uint8_t cap = uint8_t(obj->style_cap ? obj->style_cap * 2 : 2);
        auto* s = static_cast<StyleEntry*>(realloc(obj->styles, cap * sizeof(StyleEntry)));
        if(!s) abort();
        obj->styles = s;
        obj->style_cap = cap;
    }
    // Appended as not local, with the theme flag taken from g_applying_theme.
    obj->styles[obj->style_count++] = StyleEntry{style, selector, 0, uint8_t(g_applying_theme ? 1 : 0)};
    style_changed(obj, style->set_mask);
}

// Removes every non-local entry with this style and selector, duplicates included; when nothing
// matches the mask stays zero and style_changed does nothing.
void ui_obj_remove_style(ui_obj_t* obj, const ui_style_t* style, ui_selector_t selector) {
    uint32_t n = 0;
    uint64_t mask = 0;
    for(uint32_t i = 0; i < obj->style_count; i++) {
        const StyleEntry& e = obj->styles[i];
        if(!e.local && e.style == style && e.selector == selector) {
            mask |= style->set_mask;
            continue;
        }
        obj->styles[n++] = e;
    }
    obj->style_count = uint8_t(n);
    style_changed(obj, mask);
}

// Local styles are owned by the object and freed here along with their values; shared styles are
// only unlinked.
void ui_obj_remove_style_all(ui_obj_t* obj) {
    uint64_t mask = 0;
    for(uint32_t i = 0; i < obj->style_count; i++) {
        StyleEntry& e = obj->styles[i];
        mask |= e.style->set_mask;
        if(e.local) {
            ui_style_t* s = const_cast<ui_style_t*>(e.style);
            ui_style_reset(s);
            delete s;
        }
    }
    obj->style_count = 0;
    style_changed(obj, mask);
}

// Creates the local style on first use; an equal value returns before any redraw or event.
void ui_obj_set_local_style_prop(ui_obj_t* obj, ui_style_prop_t prop, ui_style_value_t value, ui_selector_t selector) {
    ui_style_t* local = local_style(obj, selector, true);
    ui_style_value_t old;
    if(ui_style_get_prop(local, prop, &old) && style_value_equal(prop, old, value)) return; // unchanged
    style_value_set(local, prop, value);
    const uint64_t bit = prop_bit(prop);
    // A plain drawing value of the main part in the default state (an animated opacity or
    // colour): update the cached value in place and redraw the object, nothing else.
    if(selector == UI_PART_MAIN && (bit & kCachedProps) && !(bit & (kInheritedProps | kLayoutProps)) &&
       (obj->iflags & kCacheValid)) {
        // The value is read back through style_get, so a higher-precedence entry still wins: if a
        // FOCUSED style sets the same opacity and the object is focused, the cache keeps that
        // value, not the new local one.
        cache_store(obj->cache, prop, style_get(obj, UI_PART_MAIN, prop));
        ui_obj_invalidate(obj);
        obj_send(obj, UI_EVENT_STYLE_CHANGED, nullptr);
        return;
    }
    style_changed(obj, bit);
}

ui_style_value_t ui_obj_get_style_prop(ui_obj_t* obj, ui_part_t part, ui_style_prop_t prop) {
    return style_get(obj, part, prop);
}

// Parents are themed before their children; each object's removal and re-add go through
// style_changed.
void ui_theme_apply(ui_obj_t* obj) {
    style_remove_theme_entries(obj);
    theme_apply_one(obj);
    for(uint32_t i = 0; i < obj->child_count; i++) ui_theme_apply(obj->children[i]);
}

} // extern "C"
