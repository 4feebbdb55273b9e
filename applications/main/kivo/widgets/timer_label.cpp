#include "timer_label.h"

#include "kivo_time_text.h"
#include "kivo_widget_i.h"

namespace {

struct TimerLabelData {
    ui_obj_t* main;
    ui_obj_t* seconds;
    ui_obj_t* left;
};

} // namespace

extern "C" const ui_class_t timer_label_class = {
    &widget_class,          // base
    "timer_label",          // name
    sizeof(TimerLabelData), // ext_size
    UI_SIZE_CONTENT,        // width_def
    UI_SIZE_CONTENT,        // height_def
    nullptr,                // constructor
    nullptr,                // destructor
    nullptr,                // event
    nullptr,                // draw
    nullptr,                // content_size
};

namespace {

TimerLabelData* data_of(TimerLabel* label) {
    return kivo_widget_data<TimerLabelData>(label, &timer_label_class);
}

ui_obj_t* white_label(ui_obj_t* parent, const ui_font_t* font) {
    ui_obj_t* label = ui_label_create(parent);
    ui_obj_set_style_text_color(label, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    ui_obj_set_style_text_opa(label, UI_OPA_COVER, UI_PART_MAIN);
    ui_obj_set_style_text_font(label, font, UI_PART_MAIN);
    return label;
}

void blink_opa(void* var, int32_t value) {
    ui_obj_set_style_opa(static_cast<ui_obj_t*>(var), ui_opa_t(value), UI_PART_MAIN);
}

void start_blink(ui_obj_t* obj) {
    ui_anim_t anim;
    ui_anim_init(&anim);
    anim.var = obj;
    anim.exec_cb = blink_opa;
    anim.start_value = UI_OPA_COVER;
    anim.end_value = UI_OPA_TRANSP;
    anim.duration = 166;
    anim.reverse_duration = 166;
    anim.delay = 500;
    anim.repeat_count = 3;
    ui_anim_start(&anim);
}

// Below an hour minutes and seconds; from an hour hours and minutes with the seconds in small
// numerals beside them, condensed from ten hours so "10:00" keeps to the regular width.
void show_time(TimerLabelData* d, uint32_t time_s) {
    KivoTimeTextLabel text;
    kivo_time_text_label(&text, time_s);
    ui_label_set_text(d->main, text.main);
    ui_obj_set_style_text_font(
        d->main, gui_font_get(text.condensed ? "ark_numerals_condensed_10" : "ark_numerals_regular_10"), UI_PART_MAIN);
    ui_label_set_text(d->seconds, text.seconds);
    kivo_obj_set_hidden(d->seconds, !text.show_seconds);
}

} // namespace

TimerLabel* timer_label_alloc(Widget* parent) {
    static const bool registered = (gui_theme_register_class(&timer_label_class, GuiThemeRoleTimerLabel), true);
    (void)registered;
    Widget* widget = widget_alloc_class(&timer_label_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<TimerLabelData*>(ui_obj_class_data(obj, &timer_label_class));
    ui_obj_set_flex_flow(obj, UI_FLEX_FLOW_COLUMN);

    ui_obj_t* row = kivo_box_create(obj);
    ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
    ui_obj_set_style_pad_column(row, 1, UI_PART_MAIN);
    d->main = white_label(row, gui_font_get("ark_numerals_regular_10"));
    d->seconds = white_label(row, gui_font_get("ark_numerals_small_10"));
    kivo_obj_set_hidden(d->seconds, true);
    d->left = white_label(obj, kivo_font_small(obj));
    ui_label_set_text_static(d->left, "LEFT");
    // One row up: the small font's capitals end on the row above the progress bar's.
    ui_obj_set_style_margin_top(d->left, -1, UI_PART_MAIN);
    show_time(d, 0); // no blink for the blank start
    return reinterpret_cast<TimerLabel*>(widget);
}

void timer_label_free(TimerLabel* label) {
    data_of(label);
    widget_free(reinterpret_cast<Widget*>(label));
}

Widget* timer_label_get_base(TimerLabel* label) {
    data_of(label);
    return reinterpret_cast<Widget*>(label);
}

void timer_label_set_time(TimerLabel* label, uint32_t time_s) {
    TimerLabelData* d = data_of(label);
    ui_obj_t* obj = kivo_obj(label);
    show_time(d, time_s);
    if(time_s == 0) {
        start_blink(obj);
    } else if(ui_anim_delete(obj, blink_opa)) {
        // Time added while it blinked: shown steadily again.
        blink_opa(obj, UI_OPA_COVER);
    }
}
