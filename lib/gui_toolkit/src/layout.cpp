// Geometry: sizes (pixels, percent, content), alignment, translation and the flex layout, kept
// up to date incrementally. Each object remembers its last measurements; a change marks the
// object, the ancestors whose size follows their content, and the path to the root, and the
// next layout pass visits only the marked parts of the tree.
#include "internal.h"
#include "layout_flex.h"

using namespace ui;

namespace ui {

namespace {

// Measurement keys are stored as int16. Any negative value becomes -1 ("none"), and large values
// saturate, so kCoordMax is stored as 32767.
int16_t key16(ui_coord_t v) {
    return int16_t(std::clamp<ui_coord_t>(v, -1, INT16_MAX));
}

// True when either axis is sized by content. In that case a change among the children can change
// this object's own size.
bool size_depends_on_children(const ui_obj_t* obj) {
    return UI_COORD_IS_CONTENT(style_num(obj, UI_STYLE_WIDTH)) || UI_COORD_IS_CONTENT(style_num(obj, UI_STYLE_HEIGHT));
}

// Bounding size of the visible children placed inside the box, for objects whose class has no
// content size of its own. X/Y is counted only on the axis where the child is anchored to the left
// or top edge. For example, a TOP_LEFT child 50 wide at X=10 needs 60, while a centred child
// ignores X. Children with outside alignments are skipped because they sit beyond the box.
void children_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t avail_h, ui_coord_t* w, ui_coord_t* h) {
    auto flow = ui_flex_flow_t(style_num(obj, UI_STYLE_FLEX_FLOW));
    if(flow != UI_FLEX_FLOW_NONE) {
        flex_content_size(obj, flow, avail_w, avail_h, w, h);
        return;
    }
    *w = *h = 0;
    for(uint32_t i = 0; i < obj->child_count; i++) {
        ui_obj_t* child = obj->children[i];
        if(child->flags & UI_OBJ_FLAG_HIDDEN) continue;
        auto align = ui_align_t(style_num(child, UI_STYLE_ALIGN));
        if(align >= UI_ALIGN_OUT_TOP_LEFT) continue;
        ui_coord_t cw, ch;
        // -1 for both forced sizes: the child uses its own width and height styles.
        measure(child, avail_w, avail_h, -1, -1, &cw, &ch);
        bool left = align == UI_ALIGN_DEFAULT || align == UI_ALIGN_TOP_LEFT || align == UI_ALIGN_BOTTOM_LEFT ||
                    align == UI_ALIGN_LEFT_MID;
        bool top = align == UI_ALIGN_DEFAULT || align == UI_ALIGN_TOP_LEFT || align == UI_ALIGN_TOP_MID ||
                   align == UI_ALIGN_TOP_RIGHT;
        *w = std::max(*w, cw + (left ? style_num(child, UI_STYLE_X) : 0));
        *h = std::max(*h, ch + (top ? style_num(child, UI_STYLE_Y) : 0));
    }
}

// Width and height come from the forced values, the styles, or percentages of the parent content
// size. Content-sized axes (-1) are measured from the class or the children and padding is added.
// Example: width CONTENT, max width 100, padding 5+5, text 120 wide gives min(130, 100) = 100. The
// max width caps only the width, and negative results become 0.
void compute_size(ui_obj_t* obj, ui_coord_t parent_cw, ui_coord_t parent_ch, ui_coord_t forced_w, ui_coord_t forced_h,
                  ui_coord_t* out_w, ui_coord_t* out_h) {
    const DrawCache& c = style_cache(obj);
    ui_coord_t pad_h = c.pad_left + c.pad_right;
    ui_coord_t pad_v = c.pad_top + c.pad_bottom;
    ui_coord_t max_w = style_num(obj, UI_STYLE_MAX_WIDTH);
    if(UI_COORD_IS_PCT(max_w)) max_w = resolve_len(max_w, parent_cw);
    ui_coord_t w = forced_w >= 0 ? forced_w : resolve_len(style_num(obj, UI_STYLE_WIDTH), parent_cw);
    ui_coord_t h = forced_h >= 0 ? forced_h : resolve_len(style_num(obj, UI_STYLE_HEIGHT), parent_ch);
    if(w >= 0) w = std::min(w, max_w);
    if(w < 0 || h < 0) {
        // Room for the content, inside the padding. When the width is not yet known, the room is
        // the max width minus padding, or unbounded.
        ui_coord_t avail_w = w >= 0 ? w - pad_h : (max_w < kCoordMax ? max_w - pad_h : kCoordMax);
        ui_coord_t cw = 0, ch = 0;
        // A class content size takes precedence. The children are measured only when no class in
        // the chain supplies one, and each axis still unknown is passed as -1.
        if(!class_content_size(obj, avail_w, &cw, &ch))
            children_content_size(obj, w >= 0 ? w - pad_h : -1, h >= 0 ? h - pad_v : -1, &cw, &ch);
        if(w < 0) w = std::min(cw + pad_h, max_w);
        if(h < 0) h = ch + pad_v;
    }
    *out_w = std::max<ui_coord_t>(w, 0);
    *out_h = std::max<ui_coord_t>(h, 0);
}

// Positions the child relative to the parent's content box, or to its outer box for outside
// alignments, then adds the child's X/Y. Example: CENTER in a content box 100 wide with a child 41
// wide gives ax = 29, because integer division truncates. A child larger than the box gets a
// negative offset.
void align_child(ui_obj_t* parent, const ui_area_t& content, ui_coord_t w, ui_coord_t h, ui_obj_t* child, ui_coord_t* x,
                 ui_coord_t* y) {
    ui_coord_t cw = area_w(content), ch = area_h(content);
    const ui_area_t& box = parent->coords;
    ui_coord_t bw = area_w(box), bh = area_h(box);
    ui_coord_t ox = style_num(child, UI_STYLE_X), oy = style_num(child, UI_STYLE_Y);
    ui_coord_t ax = 0, ay = 0;
    bool outside = false;
    switch(ui_align_t(style_num(child, UI_STYLE_ALIGN))) {
    case UI_ALIGN_DEFAULT:
    case UI_ALIGN_TOP_LEFT: break;
    case UI_ALIGN_TOP_MID: ax = (cw - w) / 2; break;
    case UI_ALIGN_TOP_RIGHT: ax = cw - w; break;
    case UI_ALIGN_BOTTOM_LEFT: ay = ch - h; break;
    case UI_ALIGN_BOTTOM_MID:
        ax = (cw - w) / 2;
        ay = ch - h;
        break;
    case UI_ALIGN_BOTTOM_RIGHT:
        ax = cw - w;
        ay = ch - h;
        break;
    case UI_ALIGN_LEFT_MID: ay = (ch - h) / 2; break;
    case UI_ALIGN_RIGHT_MID:
        ax = cw - w;
        ay = (ch - h) / 2;
        break;
    case UI_ALIGN_CENTER:
        ax = (cw - w) / 2;
        ay = (ch - h) / 2;
        break;
    // Outside alignments touch the parent's outer box.
    case UI_ALIGN_OUT_TOP_LEFT:
        outside = true;
        ay = -h;
        break;
    case UI_ALIGN_OUT_TOP_MID:
        outside = true;
        ax = (bw - w) / 2;
        ay = -h;
        break;
    case UI_ALIGN_OUT_TOP_RIGHT:
        outside = true;
        ax = bw - w;
        ay = -h;
        break;
    case UI_ALIGN_OUT_BOTTOM_LEFT:
        outside = true;
        ay = bh;
        break;
    case UI_ALIGN_OUT_BOTTOM_MID:
        outside = true;
        ax = (bw - w) / 2;
        ay = bh;
        break;
    case UI_ALIGN_OUT_BOTTOM_RIGHT:
        outside = true;
        ax = bw - w;
        ay = bh;
        break;
    case UI_ALIGN_OUT_LEFT_TOP:
        outside = true;
        ax = -w;
        break;
    case UI_ALIGN_OUT_LEFT_MID:
        outside = true;
        ax = -w;
        ay = (bh - h) / 2;
        break;
    case UI_ALIGN_OUT_LEFT_BOTTOM:
        outside = true;
        ax = -w;
        ay = bh - h;
        break;
    case UI_ALIGN_OUT_RIGHT_TOP:
        outside = true;
        ax = bw;
        break;
    case UI_ALIGN_OUT_RIGHT_MID:
        outside = true;
        ax = bw;
        ay = (bh - h) / 2;
        break;
    case UI_ALIGN_OUT_RIGHT_BOTTOM:
        outside = true;
        ax = bw;
        ay = bh - h;
        break;
    }
    if(outside) {
        *x = box.x1 + ax + ox;
        *y = box.y1 + ay + oy;
    } else {
        *x = content.x1 + ax + ox;
        *y = content.y1 + ay + oy;
    }
}

// Sets kChildDirty from `from` up to the root. It stops at the first ancestor already marked,
// since that ancestor's own ancestors were marked when it was. A null start marks nothing.
void mark_path(ui_obj_t* from) {
    for(ui_obj_t* a = from; a && !(a->iflags & kChildDirty); a = a->parent) a->iflags |= kChildDirty;
}

} // namespace

// The nearest class in the chain that has a content_size callback decides, including when that
// callback returns false.
bool class_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t* w, ui_coord_t* h) {
    for(const ui_class_t* c = obj->cls; c; c = c->base)
        if(c->content_size) return c->content_size(obj, avail_w, w, h);
    return false;
}

// A percentage of an unknown or zero parent length gives 0; for example, 50% of 300 gives 150.
// CONTENT gives -1, which tells compute_size to measure.
ui_coord_t resolve_len(ui_coord_t len, ui_coord_t parent_len) {
    if(UI_COORD_IS_PCT(len)) return parent_len > 0 ? parent_len * UI_COORD_PCT_VALUE(len) / 100 : 0;
    if(UI_COORD_IS_CONTENT(len)) return -1;
    return len;
}

bool layout_takes_part(const ui_obj_t* child) {
    return !(child->flags & (UI_OBJ_FLAG_HIDDEN | UI_OBJ_FLAG_IGNORE_LAYOUT));
}

ui_area_t content_box(ui_obj_t* obj) {
    const DrawCache& c = style_cache(obj);
    return ui_area_t{obj->coords.x1 + c.pad_left, obj->coords.y1 + c.pad_top, obj->coords.x2 - c.pad_right,
                     obj->coords.y2 - c.pad_bottom};
}

// Keeps a cache of two results keyed by the clamped constraints. On a miss it computes the size
// and replaces whichever entry was not stored last; slot 0 is used first while it is empty.
// kMeasureNewest1 records which slot was written last.
void measure(ui_obj_t* obj, ui_coord_t parent_cw, ui_coord_t parent_ch, ui_coord_t forced_w, ui_coord_t forced_h,
             ui_coord_t* out_w, ui_coord_t* out_h) {
    const MeasureEntry key{key16(parent_cw), key16(parent_ch), key16(forced_w), key16(forced_h), 0, 0};
    for(int i = 0; i < 2; i++) {
        const MeasureEntry& e = obj->measure[i];
        if((obj->iflags & (i ? kMeasureValid1 : kMeasureValid0)) && e.pcw == key.pcw && e.pch == key.pch &&
           e.fw == key.fw && e.fh == key.fh) {
            *out_w = e.w;
            *out_h = e.h;
            return;
        }
    }
    compute_size(obj, parent_cw, parent_ch, forced_w, forced_h, out_w, out_h);
    // Replace the older entry.
    int slot = (obj->iflags & kMeasureNewest1) ? 0 : 1;
    if(!(obj->iflags & kMeasureValid0)) slot = 0;
    MeasureEntry& e = obj->measure[slot];
    e = key;
    e.w = key16(*out_w);
    e.h = key16(*out_h);
    obj->iflags |= slot ? kMeasureValid1 : kMeasureValid0;
    obj->iflags = uint16_t(slot ? obj->iflags | kMeasureNewest1 : obj->iflags & ~kMeasureNewest1);
}

// Returns false when the object was never measured or never placed, so the caller runs a full
// layout. Otherwise every stored constraint set is recomputed against its stored result.
bool layout_size_unchanged(ui_obj_t* obj) {
    uint16_t valid = obj->iflags & (kMeasureValid0 | kMeasureValid1);
    if(!valid || obj->coords.x2 < obj->coords.x1) return false;
    for(int i = 0; i < 2; i++) {
        if(!(valid & (i ? kMeasureValid1 : kMeasureValid0))) continue;
        MeasureEntry& e = obj->measure[i];
        ui_coord_t w, h;
        compute_size(obj, e.pcw, e.pch, e.fw, e.fh, &w, &h);
        if(w != e.w || h != e.h) return false;
    }
    return true;
}

// Moves a whole subtree by the same offset, without any layout or invalidation inside it.
void shift_coords(ui_obj_t* obj, ui_coord_t dx, ui_coord_t dy) {
    obj->coords.x1 += dx;
    obj->coords.x2 += dx;
    obj->coords.y1 += dy;
    obj->coords.y2 += dy;
    for(uint32_t i = 0; i < obj->child_count; i++) shift_coords(obj->children[i], dx, dy);
}

// Translation is added after alignment, so it moves the object without affecting its parent's size
// or its siblings.
void place(ui_obj_t* obj, ui_coord_t x, ui_coord_t y, ui_coord_t w, ui_coord_t h) {
    x += style_num(obj, UI_STYLE_TRANSLATE_X);
    y += style_num(obj, UI_STYLE_TRANSLATE_Y);
    ui_area_t next{x, y, x + w - 1, y + h - 1};
    ui_area_t& cur = obj->coords;
    const bool moved = !area_equal(cur, next);
    const bool dirty = obj->iflags & (kPlaceDirty | kChildDirty);
    // Nothing moved and nothing below is marked, so the subtree is already correct.
    if(!moved && !dirty) return;
    const bool placed_before = cur.x2 >= cur.x1;
    const bool same_size = area_w(cur) == w && area_h(cur) == h;
    if(moved) {
        // The old area is invalidated before the coordinates change, and the new area after.
        ui_obj_invalidate(obj);
        // A pure move, where the size and the inner layout are unchanged: shifting the subtree
        // avoids placing every descendant again.
        if(!dirty && same_size && placed_before) {
            // Only moved: the whole subtree moves with it, nothing inside changes.
            shift_coords(obj, next.x1 - cur.x1, next.y1 - cur.y1);
            ui_obj_invalidate(obj);
            return;
        }
        cur = next;
        ui_obj_invalidate(obj);
        if(!same_size || !placed_before) obj_send(obj, UI_EVENT_SIZE_CHANGED, nullptr);
    }
    // The flags are cleared before the children are placed. Any mark made meanwhile, for example
    // by a size-change handler, therefore survives for the next pass.
    obj->iflags &= uint16_t(~(kPlaceDirty | kChildDirty));
    // The content box, shifted by the scroll position.
    ui_area_t content = content_box(obj);
    // Children are placed at their scrolled positions.
    ui_coord_t sx = obj_scroll_x(obj), sy = obj_scroll_y(obj);
    content.x1 -= sx;
    content.x2 -= sx;
    content.y1 -= sy;
    content.y2 -= sy;
    auto flow = ui_flex_flow_t(style_num(obj, UI_STYLE_FLEX_FLOW));
    // Flex places its participating children itself. The loop below aligns only the
    // hidden-from-layout ones, that is, those ignoring layout.
    if(flow != UI_FLEX_FLOW_NONE) flex_place(obj, flow, content);
    for(uint32_t i = 0; i < obj->child_count; i++) {
        ui_obj_t* child = obj->children[i];
        if(child->flags & UI_OBJ_FLAG_HIDDEN) continue;
        if(flow != UI_FLEX_FLOW_NONE && layout_takes_part(child)) continue;
        ui_coord_t cw, ch, cx, cy;
        measure(child, area_w(content), area_h(content), -1, -1, &cw, &ch);
        align_child(obj, content, cw, ch, child, &cx, &cy);
        place(child, cx, cy, cw, ch);
    }
}

// The object's size may have changed, so both cached measurements are dropped. A root has no
// parent to re-place it, so the display is marked instead.
void layout_request(ui_obj_t* obj) {
    obj->iflags = uint16_t((obj->iflags & ~(kMeasureValid0 | kMeasureValid1)) | kPlaceDirty);
    if(obj->parent)
        layout_children_changed(obj->parent);
    else if(obj->disp)
        obj->disp->layout_dirty = true;
}

// Example: a label changes inside a content-sized row that sits in a fixed-size panel. The row
// loses its measurements and is marked; the panel is marked and stops the loop. Then kChildDirty
// marks the path above the panel so the next pass reaches it.
void layout_children_changed(ui_obj_t* parent) {
    ui_obj_t* q = parent;
    // Up through the ancestors whose size follows their content: each is measured again and
    // places its children again; the first one with a size of its own stops the change.
    while(q) {
        q->iflags |= kPlaceDirty;
        if(!q->parent || !size_depends_on_children(q)) break;
        q->iflags &= uint16_t(~(kMeasureValid0 | kMeasureValid1));
        q = q->parent;
    }
    // When the loop ends at a root, q->parent is null and no path is marked.
    if(q) mark_path(q->parent);
    if(parent->disp) parent->disp->layout_dirty = true;
}

// Each pass measures the dirty roots against the display size and places them at their X/Y.
// Changes still pending after four passes leave layout_dirty set for the next update.
void layout_update_display(ui_display_t* disp) {
    // Size-change handlers may change styles again; a few passes settle them.
    for(int pass = 0; pass < 4 && disp->layout_dirty; pass++) {
        disp->layout_dirty = false;
        for(ui_obj_t* root : {disp->layer_bottom, disp->screen, disp->layer_top, disp->layer_sys}) {
            // Skips a root only when it is clean and has been placed before. A root never placed
            // (x2 < x1) is always laid out.
            if(!root || !(root->iflags & (kPlaceDirty | kChildDirty) || root->coords.x2 < root->coords.x1)) continue;
            ui_coord_t w, h;
            measure(root, disp->width, disp->height, -1, -1, &w, &h);
            place(root, style_num(root, UI_STYLE_X), style_num(root, UI_STYLE_Y), w, h);
        }
    }
}

} // namespace ui

extern "C" {

// The geometry setters only write styles. The style change then requests layout, and the geometry
// updates on the next layout pass.
void ui_obj_set_pos(ui_obj_t* obj, ui_coord_t x, ui_coord_t y) {
    ui_obj_set_style_x(obj, x, UI_PART_MAIN);
    ui_obj_set_style_y(obj, y, UI_PART_MAIN);
}
void ui_obj_set_x(ui_obj_t* obj, ui_coord_t x) {
    ui_obj_set_style_x(obj, x, UI_PART_MAIN);
}
void ui_obj_set_y(ui_obj_t* obj, ui_coord_t y) {
    ui_obj_set_style_y(obj, y, UI_PART_MAIN);
}
void ui_obj_set_size(ui_obj_t* obj, ui_coord_t w, ui_coord_t h) {
    ui_obj_set_style_width(obj, w, UI_PART_MAIN);
    ui_obj_set_style_height(obj, h, UI_PART_MAIN);
}
void ui_obj_set_width(ui_obj_t* obj, ui_coord_t w) {
    ui_obj_set_style_width(obj, w, UI_PART_MAIN);
}
void ui_obj_set_height(ui_obj_t* obj, ui_coord_t h) {
    ui_obj_set_style_height(obj, h, UI_PART_MAIN);
}
void ui_obj_set_align(ui_obj_t* obj, ui_align_t align) {
    ui_obj_set_style_align(obj, align, UI_PART_MAIN);
}
// The X/Y offsets are added after the anchor point that the alignment chooses.
void ui_obj_align(ui_obj_t* obj, ui_align_t align, ui_coord_t x, ui_coord_t y) {
    ui_obj_set_style_align(obj, align, UI_PART_MAIN);
    ui_obj_set_pos(obj, x, y);
}
void ui_obj_center(ui_obj_t* obj) {
    ui_obj_align(obj, UI_ALIGN_CENTER, 0, 0);
}

void ui_obj_update_layout(ui_obj_t* obj) {
    if(obj->disp) layout_update_display(obj->disp);
}

// Every getter first brings the layout of the whole display up to date. Positions are relative to
// the parent's outer box, not its content box; a root's position is in display coordinates.
ui_coord_t ui_obj_get_x(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    return obj->parent ? obj->coords.x1 - obj->parent->coords.x1 : obj->coords.x1;
}
ui_coord_t ui_obj_get_y(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    return obj->parent ? obj->coords.y1 - obj->parent->coords.y1 : obj->coords.y1;
}
ui_coord_t ui_obj_get_width(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    return area_w(obj->coords);
}
ui_coord_t ui_obj_get_height(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    return area_h(obj->coords);
}
// The width after layout, minus the cached left and right padding.
ui_coord_t ui_obj_get_content_width(ui_obj_t* obj) {
    const DrawCache& c = style_cache(obj);
    return ui_obj_get_width(obj) - c.pad_left - c.pad_right;
}
ui_coord_t ui_obj_get_content_height(ui_obj_t* obj) {
    const DrawCache& c = style_cache(obj);
    return ui_obj_get_height(obj) - c.pad_top - c.pad_bottom;
}
void ui_obj_get_coords(ui_obj_t* obj, ui_area_t* area) {
    ui_obj_update_layout(obj);
    *area = obj->coords;
}

} // extern "C"
