// Flex layout: children in a row or a column with gaps, grow, and main/cross/track placement.
#include "layout_flex.h"

namespace ui {

namespace {

// One child as the flex pass sees it: its size and margins are mapped to the main axis (along the
// flow) and the cross axis, so a single placement routine serves both rows and columns.
struct Item {
    ui_obj_t* obj;
    ui_coord_t main, cross;                          // measured size
    ui_coord_t m_before, m_after, c_before, c_after; // margins
    uint8_t grow;
};

// The items of one layout pass; a small fixed buffer serves the usual lists without the heap.
class Items {
public:
    Item* begin() { return data_; }
    Item* end() { return data_ + n_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    // When all slots are taken, grow() doubles the capacity, so the first 16 items use buf_ and
    // later ones use spill_.
    void push_back(const Item& it) {
        if(n_ == cap_) grow();
        data_[n_++] = it;
    }

private:
    void grow() {
        spill_.resize(cap_ * 2);
        std::copy(data_, data_ + n_, spill_.begin());
        data_ = spill_.data();
        cap_ *= 2;
    }
    Item buf_[16];
    std::vector<Item> spill_;
    // data_ points at buf_ until the first grow(), then at spill_'s storage; n_ and cap_ always
    // count against whichever buffer data_ names.
    Item* data_ = buf_;
    size_t n_ = 0, cap_ = 16;
};

// Keeps child order and skips children rejected by layout_takes_part. Each child is measured
// against the content size with no forced size (-1, -1); its width or height becomes main or cross
// according to `row`.
void collect(ui_obj_t* obj, bool row, ui_coord_t cw, ui_coord_t ch, Items& items) {
    for(uint32_t i = 0; i < obj->child_count; i++) {
        ui_obj_t* child = obj->children[i];
        if(!layout_takes_part(child)) continue;
        Item it{};
        it.obj = child;
        ui_coord_t w, h;
        measure(child, cw, ch, -1, -1, &w, &h);
        it.main = row ? w : h;
        it.cross = row ? h : w;
        it.m_before = style_num(child, row ? UI_STYLE_MARGIN_LEFT : UI_STYLE_MARGIN_TOP);
        it.m_after = style_num(child, row ? UI_STYLE_MARGIN_RIGHT : UI_STYLE_MARGIN_BOTTOM);
        it.c_before = style_num(child, row ? UI_STYLE_MARGIN_TOP : UI_STYLE_MARGIN_LEFT);
        it.c_after = style_num(child, row ? UI_STYLE_MARGIN_BOTTOM : UI_STYLE_MARGIN_RIGHT);
        // The grow style is cut to 8 bits; 0 means the item keeps its measured main size.
        it.grow = uint8_t(style_num(child, UI_STYLE_FLEX_GROW));
        items.push_back(it);
    }
}

// In a row the column padding is the gap between items; in a column the row padding is.
ui_coord_t gap_of(ui_obj_t* obj, bool row) {
    return style_num(obj, row ? UI_STYLE_PAD_COLUMN : UI_STYLE_PAD_ROW);
}

} // namespace

// Grow is not applied here. Main is each item's size plus main margins, plus one gap between each
// pair of neighbours. Cross is the largest item including its cross margins. Example: a row of
// items 30 and 50 wide, margins 0, gap 10, gives w = 90.
void flex_content_size(ui_obj_t* obj, ui_flex_flow_t flow, ui_coord_t avail_w, ui_coord_t avail_h, ui_coord_t* w,
                       ui_coord_t* h) {
    bool row = flow == UI_FLEX_FLOW_ROW;
    Items items;
    collect(obj, row, avail_w, avail_h, items);
    ui_coord_t main = 0, cross = 0;
    for(const Item& it : items) {
        main += it.main + it.m_before + it.m_after;
        cross = std::max(cross, it.cross + it.c_before + it.c_after);
    }
    // The guard matters because size() - 1 would wrap around for an empty list.
    if(!items.empty()) main += gap_of(obj, row) * ui_coord_t(items.size() - 1);
    *w = row ? main : cross;
    *h = row ? cross : main;
}

void flex_place(ui_obj_t* obj, ui_flex_flow_t flow, const ui_area_t& content) {
    bool row = flow == UI_FLEX_FLOW_ROW;
    ui_coord_t cw = area_w(content), ch = area_h(content);
    ui_coord_t avail_main = row ? cw : ch, avail_cross = row ? ch : cw;
    Items items;
    collect(obj, row, cw, ch, items);
    // Returning here keeps every later `items.size() - 1` from wrapping and every division by n
    // away from zero.
    if(items.empty()) return;
    ui_coord_t gap = gap_of(obj, row);
    auto main_place = ui_flex_align_t(style_num(obj, UI_STYLE_FLEX_MAIN_PLACE));
    auto cross_place = ui_flex_align_t(style_num(obj, UI_STYLE_FLEX_CROSS_PLACE));
    auto track_place = ui_flex_align_t(style_num(obj, UI_STYLE_FLEX_TRACK_PLACE));

    // `used` counts the gaps, all main margins and the main sizes of non-growing items only,
    // because growing items take whatever space is left.
    ui_coord_t used = gap * ui_coord_t(items.size() - 1);
    uint32_t total_grow = 0;
    for(const Item& it : items) {
        used += it.m_before + it.m_after + (it.grow ? 0 : it.main);
        total_grow += it.grow;
    }
    // Growing items share the free space in proportion to their grow values.
    if(total_grow) {
        // Clamped at 0, so growing items get size 0 rather than a negative size when fixed items
        // already overflow.
        ui_coord_t free_space = std::max<ui_coord_t>(avail_main - used, 0);
        ui_coord_t given = 0;
        uint32_t grow_seen = 0;
        for(Item& it : items) {
            if(!it.grow) continue;
            grow_seen += it.grow;
            // Shares are cumulative (floor of free * grow_seen / total minus what was already
            // given), so they sum to exactly free_space. Example: 100 free among grows 1, 1, 1
            // gives 33, 33 and 34.
            ui_coord_t share = ui_coord_t(int64_t(free_space) * grow_seen / total_grow) - given;
            given += share;
            ui_coord_t w, h;
            // Re-measured with the share forced on the main axis, so the cross size can follow the
            // new main size.
            measure(it.obj, cw, ch, row ? share : -1, row ? -1 : share, &w, &h);
            it.main = share;
            it.cross = row ? h : w;
        }
    }
    ui_coord_t total = gap * ui_coord_t(items.size() - 1);
    ui_coord_t track = 0;
    for(const Item& it : items) {
        total += it.main + it.m_before + it.m_after;
        track = std::max(track, it.cross + it.c_before + it.c_after);
    }
    // If the items overflow, remaining is 0 or negative; main placement is then skipped and items
    // start at 0.
    ui_coord_t remaining = avail_main - total;
    ui_coord_t n = ui_coord_t(items.size());
    ui_coord_t offset = 0, extra = 0;
    if(remaining > 0) {
        switch(main_place) {
        case UI_FLEX_ALIGN_START: break;
        case UI_FLEX_ALIGN_END: offset = remaining; break;
        case UI_FLEX_ALIGN_CENTER: offset = remaining / 2; break;
        case UI_FLEX_ALIGN_SPACE_EVENLY:
            // Space evenly uses n + 1 equal spaces. Example: remaining 40 with n = 3 gives extra
            // 10 and offset 10.
            extra = remaining / (n + 1);
            offset = extra;
            break;
        case UI_FLEX_ALIGN_SPACE_AROUND:
            // Space around gives each item `extra`, half before and half after it. Example:
            // remaining 40 with n = 4 gives extra 10 and offset 5.
            extra = remaining / n;
            offset = extra / 2;
            break;
        // A single item under space between stays at the start.
        case UI_FLEX_ALIGN_SPACE_BETWEEN: extra = n > 1 ? remaining / (n - 1) : 0; break;
        }
    }
    // The single track is placed across the content box, then each item within the track.
    ui_coord_t track_offset = 0;
    // Only END and CENTER move the track; any other value leaves it at 0. The offset goes negative
    // when the track is larger than the content box.
    if(track_place == UI_FLEX_ALIGN_END)
        track_offset = avail_cross - track;
    else if(track_place == UI_FLEX_ALIGN_CENTER)
        track_offset = (avail_cross - track) / 2;
    ui_coord_t pos = offset;
    for(const Item& it : items) {
        pos += it.m_before;
        ui_coord_t item_cross = it.cross + it.c_before + it.c_after;
        // Each item sits within the track by cross_place; START leaves it at the track's start
        // plus its own cross margin.
        ui_coord_t cpos = track_offset + it.c_before;
        if(cross_place == UI_FLEX_ALIGN_END)
            cpos += track - item_cross;
        else if(cross_place == UI_FLEX_ALIGN_CENTER)
            cpos += (track - item_cross) / 2;
        // The styled X/Y act as extra offsets on top of the flex position.
        ui_coord_t x = content.x1 + (row ? pos : cpos) + style_num(it.obj, UI_STYLE_X);
        ui_coord_t y = content.y1 + (row ? cpos : pos) + style_num(it.obj, UI_STYLE_Y);
        // Main and cross are mapped back to width and height according to the flow.
        place(it.obj, x, y, row ? it.main : it.cross, row ? it.cross : it.main);
        // extra is also added after the last item; nothing reads pos after the loop.
        pos += it.main + it.m_after + gap + extra;
    }
}

} // namespace ui

extern "C" {

void ui_obj_set_flex_flow(ui_obj_t* obj, ui_flex_flow_t flow) {
    ui_obj_set_style_flex_flow(obj, flow, UI_PART_MAIN);
}

// All three placements are stored as styles on the main part; flex_place reads them back on each
// pass.
void ui_obj_set_flex_align(ui_obj_t* obj, ui_flex_align_t main_place, ui_flex_align_t cross_place,
                           ui_flex_align_t track_place) {
    ui_obj_set_style_flex_main_place(obj, main_place, UI_PART_MAIN);
    ui_obj_set_style_flex_cross_place(obj, cross_place, UI_PART_MAIN);
    ui_obj_set_style_flex_track_place(obj, track_place, UI_PART_MAIN);
}

void ui_obj_set_flex_grow(ui_obj_t* obj, uint8_t grow) {
    ui_obj_set_style_flex_grow(obj, grow, UI_PART_MAIN);
}

} // extern "C"
