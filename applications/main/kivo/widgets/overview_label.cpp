/*
 * Builds a two-column label, WORK and REST, each a small title above a large time, and flashes the
 * columns when intervals are set. Both columns use one animation callback that mixes each text's
 * colour between the dim grey and its bright colour by an amount from 0 to 255. The Column struct
 * itself is the animation variable, so the destructor deletes animations by that address while the
 * class data still exists. set_intervals writes both times, then starts one flash per column, the
 * second delayed by a second.
 */
#include "overview_label.h"

#include "kivo_time_text.h"
#include "kivo_widget_i.h"

namespace {

constexpr uint32_t kDimmed = 0x3F444D;
constexpr uint32_t kAccents[OverviewLabelColumnIdxMax] = {0xFF0000, 0x13F562};
constexpr const char* kTitles[OverviewLabelColumnIdxMax] = {"WORK", "REST"};

// Column addresses are used as animation keys, so a Column lives only as long as the widget's
// class data.
struct Column {
    ui_obj_t* box;
    ui_obj_t* title;
    ui_obj_t* time;
    uint32_t accent;
};

struct OverviewLabelData {
    Column columns[OverviewLabelColumnIdxMax];
};

void overview_label_destructor(ui_obj_t* obj);

} // namespace

extern "C" const ui_class_t overview_label_class = {
    &widget_class,             // base
    "overview_label",          // name
    sizeof(OverviewLabelData), // ext_size
    0,                         // width_def: the widget's 100 %
    0,                         // height_def
    nullptr,                   // constructor
    overview_label_destructor, // destructor
    nullptr,                   // event
    nullptr,                   // draw
    nullptr,                   // content_size
};

namespace {

OverviewLabelData* data_of(OverviewLabel* label) {
    return kivo_widget_data<OverviewLabelData>(label, &overview_label_class);
}

ui_obj_t* column_label(ui_obj_t* parent, const ui_font_t* font) {
    ui_obj_t* label = ui_label_create(parent);
    ui_obj_set_style_text_font(label, font, UI_PART_MAIN);
    // Opacity stays at full cover; only the colour is animated.
    ui_obj_set_style_text_opa(label, UI_OPA_COVER, UI_PART_MAIN);
    return label;
}

// 0: both texts dimmed; 255: the title in its accent and the time white.
void highlight_exec(void* var, int32_t value) {
    auto* column = static_cast<Column*>(var);
    const ui_color_t dimmed = ui_color_hex(kDimmed);
    ui_obj_set_style_text_color(column->title, ui_color_mix(ui_color_hex(column->accent), dimmed, uint8_t(value)),
                                UI_PART_MAIN);
    ui_obj_set_style_text_color(column->time, ui_color_mix(ui_color_hex(0xFFFFFF), dimmed, uint8_t(value)),
                                UI_PART_MAIN);
}

void overview_label_destructor(ui_obj_t* obj) {
    auto* d = static_cast<OverviewLabelData*>(ui_obj_class_data(obj, &overview_label_class));
    // Any flash still running or waiting on its delay is removed here, or it would call
    // highlight_exec on a Column inside freed class data.
    for(Column& column : d->columns) ui_anim_delete(&column, highlight_exec);
}

} // namespace

OverviewLabel* overview_label_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&overview_label_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<OverviewLabelData*>(ui_obj_class_data(obj, &overview_label_class));
    ui_obj_set_flex_flow(obj, UI_FLEX_FLOW_ROW);
    for(int i = 0; i < OverviewLabelColumnIdxMax; i++) {
        Column& column = d->columns[i];
        column.accent = kAccents[i];
        column.box = kivo_box_create(obj);
        // Each column takes half the row width.
        ui_obj_set_size(column.box, UI_PCT(50), UI_SIZE_CONTENT); // equal, whatever their texts
        ui_obj_set_flex_flow(column.box, UI_FLEX_FLOW_COLUMN);
        ui_obj_set_flex_align(column.box, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
        ui_obj_set_style_pad_row(column.box, 1, UI_PART_MAIN);
        ui_obj_set_style_translate_y(column.box, 1, UI_PART_MAIN);
        column.title = column_label(column.box, kivo_font_small(obj));
        ui_label_set_text_static(column.title, kTitles[i]);
        column.time = column_label(column.box, kivo_font_large(obj));
        // Both columns start dimmed before any interval is set.
        highlight_exec(&column, 0);
    }
    return reinterpret_cast<OverviewLabel*>(widget);
}

void overview_label_free(OverviewLabel* label) {
    data_of(label);
    widget_free(reinterpret_cast<Widget*>(label));
}

Widget* overview_label_get_base(OverviewLabel* label) {
    data_of(label);
    return reinterpret_cast<Widget*>(label);
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_mn, uint32_t rest_mn) {
    OverviewLabelData* d = data_of(label);
    const uint32_t minutes[OverviewLabelColumnIdxMax] = {work_mn, rest_mn};
    for(uint32_t i = 0; i < OverviewLabelColumnIdxMax; i++) {
        Column& column = d->columns[i];
        char text[KIVO_TIME_TEXT_SIZE];
        kivo_time_text_minutes(text, minutes[i]);
        ui_label_set_text(column.time, text);

        // Each column in turn: up over 250 ms, held 750 ms, down over 250 ms.
        ui_anim_t anim;
        ui_anim_init(&anim);
        anim.var = &column;
        anim.exec_cb = highlight_exec;
        anim.start_value = 0;
        anim.end_value = 255;
        anim.duration = 250;
        // Column 0 starts at once and column 1 after 1000 ms. Column 0 rises over 0–250 ms, holds
        // until 1000 ms and fades over 1000–1250 ms, while column 1 rises over those same 250 ms.
        anim.delay = i * 1000;
        anim.reverse_delay = 750;
        anim.reverse_duration = 250;
        // The column drops back to dim at once, so column 1 stays dim during its one-second delay.
        highlight_exec(&column, 0);
        ui_anim_start(&anim);
    }
}
