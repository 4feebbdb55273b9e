/*
 * Lays out the view as a column of two rows. The header holds a growing "DONE" label, a tick image
 * and the count; the bar row holds a gradient done bar, a one-pixel separator, the next slot and a
 * filler. Setting progress updates the count and forces a layout to measure the bar row. It stores
 * the row width, one interval's segment and the done end in the class data, then starts two
 * animations keyed on the view's own object. The grow callback reads those stored values to size
 * the done and next bars, and the blink callback mixes the next slot's colour.
 */
#include "progress_view.h"

#include "kivo_widget_i.h"

#include <algorithm>

namespace {

constexpr const char* kTickImage = "/ext/apps_assets/kivo/images/tick_red_6x5.bin";
// The filler's colour and the dark end of the next slot's blink.
constexpr uint32_t kNextIdle = 0x333333;
// The bright end of the blink and the next slot's colour at creation.
constexpr uint32_t kNextLit = 0x6F6F6F;

struct ProgressViewData {
    ui_obj_t* count;
    // Its width is measured after layout and used as the full span of all intervals.
    ui_obj_t* bars; // row 2
    ui_obj_t* done_bar;
    ui_obj_t* next_bar;
    // Copied from the measured row so the grow callback can tell whether the run is complete.
    int32_t bars_width;
    // Pixels per interval, width divided by total with the remainder dropped.
    int32_t seg;
    // Pixel where the completed share ends: done times width over total.
    int32_t end;
};

} // namespace

extern "C" const ui_class_t progress_view_class = {
    &widget_class,            // base
    "progress_view",          // name
    sizeof(ProgressViewData), // ext_size
    0,                        // width_def: the widget's 100 %
    0,                        // height_def
    nullptr,                  // constructor
    nullptr,                  // destructor
    nullptr,                  // event
    nullptr,                  // draw
    nullptr,                  // content_size
};

namespace {

ProgressViewData* data_of(ProgressView* view) {
    return kivo_widget_data<ProgressViewData>(view, &progress_view_class);
}

// The animation callbacks get only the raw object, so they reach the data through the class
// directly.
ProgressViewData* data_of_obj(ui_obj_t* obj) {
    return static_cast<ProgressViewData*>(ui_obj_class_data(obj, &progress_view_class));
}

ui_obj_t* white_label(ui_obj_t* parent, const ui_font_t* font, const char* text) {
    ui_obj_t* label = ui_label_create(parent);
    ui_label_set_text(label, text);
    ui_obj_set_style_text_color(label, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    ui_obj_set_style_text_opa(label, UI_OPA_COVER, UI_PART_MAIN);
    ui_obj_set_style_text_font(label, font, UI_PART_MAIN);
    return label;
}

// Starts at width 0; the grow, the separator's fixed pixel or flex grow give each box its real
// width.
ui_obj_t* bar_box(ui_obj_t* parent, uint32_t color, ui_coord_t height) {
    ui_obj_t* box = kivo_box_create(parent);
    ui_obj_set_size(box, 0, height);
    ui_obj_set_style_bg_color(box, ui_color_hex(color), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(box, UI_OPA_COVER, UI_PART_MAIN);
    return box;
}

void make_header(ui_obj_t* obj, ProgressViewData* d) {
    ui_obj_t* row = kivo_box_create(obj);
    ui_obj_set_width(row, UI_PCT(100));
    ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(row, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
    ui_obj_set_style_pad_column(row, 2, UI_PART_MAIN);
    // The growing "DONE" label pushes the tick and the count to the right edge.
    ui_obj_t* done = white_label(row, kivo_font_small(obj), "DONE");
    ui_obj_set_flex_grow(done, 1);
    ui_obj_t* tick = ui_image_create(row);
    ui_image_set_src_path(tick, kTickImage);
    // The count is the header's third child, after "DONE" and the tick.
    d->count = white_label(row, gui_font_get("somybmp_7"), "0/0");
    ui_obj_set_style_margin_right(d->count, -1, UI_PART_MAIN);
}

void make_bars(ui_obj_t* obj, ProgressViewData* d) {
    d->bars = kivo_box_create(obj);
    ui_obj_set_size(d->bars, UI_PCT(100), 6);
    ui_obj_set_flex_flow(d->bars, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(d->bars, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
    // The bar row's children are, in order, the done bar, the separator, the next slot and the
    // filler. The done and next bars are 4 pixels tall, centred in the 6-pixel row, while the
    // separator spans the full row.
    d->done_bar = bar_box(d->bars, 0x910000, 4);
    ui_obj_set_style_bg_grad_color(d->done_bar, ui_color_make(255, 32, 32), UI_PART_MAIN);
    ui_obj_set_style_bg_grad_dir(d->done_bar, UI_GRAD_HOR, UI_PART_MAIN);
    ui_obj_t* separator = bar_box(d->bars, 0xFF7778, UI_PCT(100));
    ui_obj_set_width(separator, 1);
    d->next_bar = bar_box(d->bars, kNextLit, 4);
    ui_obj_t* filler = bar_box(d->bars, kNextIdle, 4);
    // The filler takes whatever width is left, so the row's remainder shows as dark slots.
    ui_obj_set_flex_grow(filler, 1);
}

// One step of the grow: the completed bar reaches v (less the separator's pixel), the next
// interval's slot follows it up to one segment past the end.
void grow_exec(void* var, int32_t value) {
    auto* obj = static_cast<ui_obj_t*>(var);
    ProgressViewData* d = data_of_obj(obj);
    // One pixel goes to the separator. A start value below 1, such as -seg when nothing is done,
    // leaves the done bar at width 0.
    const int32_t done_width = std::max<int32_t>(0, value - 1);
    ui_obj_set_width(d->done_bar, done_width);
    // Only while intervals remain. The expression equals end + seg - done_width, so the slot
    // reaches one segment past end. With width 68 and 1 of 3 done, seg and end are 22: at the end
    // value the done bar is 21 wide and the slot 23. A complete run's slot is zeroed in
    // progress_view_set_progress instead.
    if(d->end < d->bars_width)
        ui_obj_set_width(d->next_bar, std::max<int32_t>(0, 2 * d->end - (d->end - d->seg) - done_width));
}

// A value of 0 gives the idle colour and 255 the lit one.
void blink_exec(void* var, int32_t value) {
    ProgressViewData* d = data_of_obj(static_cast<ui_obj_t*>(var));
    ui_obj_set_style_bg_color(
        d->next_bar, ui_color_mix(ui_color_hex(kNextLit), ui_color_hex(kNextIdle), uint8_t(value)), UI_PART_MAIN);
}

} // namespace

ProgressView* progress_view_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&progress_view_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = data_of_obj(obj);
    ui_obj_set_flex_flow(obj, UI_FLEX_FLOW_COLUMN);
    // Two pixels of padding on each side make the bar row 68 wide on the 72-pixel display.
    ui_obj_set_style_pad_left(obj, 2, UI_PART_MAIN);
    ui_obj_set_style_pad_right(obj, 2, UI_PART_MAIN);
    ui_obj_set_style_pad_top(obj, 1, UI_PART_MAIN);
    ui_obj_set_style_pad_bottom(obj, 1, UI_PART_MAIN);
    ui_obj_set_style_pad_row(obj, 1, UI_PART_MAIN);
    make_header(obj, d);
    make_bars(obj, d);
    return reinterpret_cast<ProgressView*>(widget);
}

void progress_view_free(ProgressView* view) {
    data_of(view);
    widget_free(reinterpret_cast<Widget*>(view));
}

Widget* progress_view_get_base(ProgressView* view) {
    data_of(view);
    return reinterpret_cast<Widget*>(view);
}

void progress_view_set_progress(ProgressView* view, uint32_t done, uint32_t total) {
    ProgressViewData* d = data_of(view);
    quon_check(done <= total);
    ui_obj_t* obj = kivo_obj(view);
    ui_label_set_text_fmt(d->count, "%lu/%lu", static_cast<unsigned long>(done), static_cast<unsigned long>(total));
    // The layout is brought up to date before the width is read, so the measured width of the bar
    // row is current.
    ui_obj_update_layout(obj);
    const int32_t w = ui_obj_get_width(d->bars);
    d->bars_width = w;
    d->seg = total ? w / int32_t(total) : 0;
    // The product is taken in 64 bits so done times width cannot overflow. A total of 0 sets both
    // values to 0 instead of dividing. With width 68 and 2 of 3 done, seg is 22 and end is 136 / 3
    // = 45.
    d->end = total ? int32_t(int64_t(done) * w / int64_t(total)) : 0;
    // grow_exec leaves the next slot alone once end reaches the width, so it is emptied here.
    if(d->end >= w) ui_obj_set_width(d->next_bar, 0);

    ui_anim_t grow;
    ui_anim_init(&grow);
    grow.var = obj;
    grow.exec_cb = grow_exec;
    // The done bar grows by one segment, ending at the new share.
    grow.start_value = d->end - d->seg;
    grow.end_value = d->end;
    grow.duration = 500;
    grow.delay = 500;
    // Overshoots past the end and settles; a little less when the run is complete.
    kivo_anim_set_bezier(&grow, 378, 0, 307, done < total ? 1822 : 1433);
    grow_exec(obj, grow.start_value); // the bars wait in their start place during the delay
    ui_anim_start(&grow);

    // Any blink from an earlier call is stopped, so calls do not stack blinks and a completed run
    // stops blinking.
    ui_anim_delete(obj, blink_exec);
    if(done < total) {
        blink_exec(obj, 0); // the slot waits dark for its first blink
        ui_anim_t blink;
        ui_anim_init(&blink);
        blink.var = obj;
        blink.exec_cb = blink_exec;
        blink.start_value = 0;
        blink.end_value = 255;
        blink.duration = 1000;
        blink.reverse_duration = 1000;
        blink.delay = 700;
        blink.repeat_count = UI_ANIM_REPEAT_INFINITE;
        blink.path = UI_ANIM_PATH_EASE_IN_OUT;
        ui_anim_start(&blink);
    }
}
