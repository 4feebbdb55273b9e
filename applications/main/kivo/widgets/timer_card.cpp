/*
 * A card for the back display, built as a column of three rows. The first is two ornament images
 * around "ACTIVE". The second is a black rounded box whose image takes the front display's own
 * draw buffer as its source, shown at twice its size. The third is the time with "LEFT".
 * Allocation requires the default display to be 72 x 16 RGB888 and hooks the card onto that
 * display's refresh-ready event, which invalidates the copy on every second refresh. The
 * destructor removes that hook. The setters reach the rows through the card's class data and
 * toggle them by opacity, so the layout never moves.
 */
#include "timer_card.h"

#include "kivo_time_text.h"
#include "kivo_widget_i.h"

namespace {

constexpr ui_coord_t kFrontWidth = 72;
constexpr ui_coord_t kFrontHeight = 16;
constexpr const char* kIndicatorLeft = "/ext/apps_assets/kivo/images/active_indicator_left_28x7.bin";
constexpr const char* kIndicatorRight = "/ext/apps_assets/kivo/images/active_indicator_right_28x7.bin";

// Lives in the object's class extension (ext_size in timer_card_class), so it is freed with the
// object.
struct TimerCardData {
    ui_display_t* front; // the display the mirror copies
    // Kept in the card's data so the image's descriptor lives exactly as long as the card.
    ui_image_dsc_t mirror_dsc;
    ui_obj_t* header_left;
    ui_obj_t* header_label;
    ui_obj_t* header_right;
    ui_obj_t* mirror;
    ui_obj_t* time_row;
    ui_obj_t* time_label;
    // Its parity picks which front refreshes redraw the mirror. The count starts from the class
    // data's initial value.
    uint32_t refresh_count;
};

void timer_card_destructor(ui_obj_t* obj);

} // namespace

extern "C" const ui_class_t timer_card_class = {
    &widget_class,         // base
    "timer_card",          // name
    sizeof(TimerCardData), // ext_size
    UI_SIZE_CONTENT,       // width_def
    UI_SIZE_CONTENT,       // height_def
    nullptr,               // constructor
    timer_card_destructor, // destructor
    nullptr,               // event
    nullptr,               // draw
    nullptr,               // content_size
};

namespace {

TimerCardData* data_of(TimerCard* card) {
    return kivo_widget_data<TimerCardData>(card, &timer_card_class);
}

// Every second finished refresh of the front display redraws the copy: half the front's rate
// is smooth enough for a mirror and halves the back display's work.
void front_refresh_ready(ui_event_t* e) {
    auto* obj = static_cast<ui_obj_t*>(ui_event_get_user_data(e));
    auto* d = static_cast<TimerCardData*>(ui_obj_class_data(obj, &timer_card_class));
    // Counts 0, 2, 4... invalidate and 1, 3... skip. Wrapping at 2^32, an even number, keeps the
    // alternation.
    if(d->refresh_count++ % 2 == 0) ui_obj_invalidate(d->mirror);
}

void timer_card_destructor(ui_obj_t* obj) {
    auto* d = static_cast<TimerCardData*>(ui_obj_class_data(obj, &timer_card_class));
    // It removes the callback and object pair registered in timer_card_alloc, so the front display
    // never calls into a freed card.
    if(d->front) ui_display_remove_event_cb(d->front, front_refresh_ready, obj);
    d->front = nullptr;
}

ui_obj_t* black_label(ui_obj_t* parent, const char* text) {
    ui_obj_t* label = ui_label_create(parent);
    // The static variant keeps the pointer, so only long-lived strings may be passed.
    ui_label_set_text_static(label, text);
    ui_obj_set_style_text_color(label, ui_color_hex(0x000000), UI_PART_MAIN);
    ui_obj_set_style_text_opa(label, UI_OPA_COVER, UI_PART_MAIN);
    return label;
}

void make_header(ui_obj_t* card, TimerCardData* d) {
    ui_obj_t* row = kivo_box_create(card);
    ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(row, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
    ui_obj_set_style_pad_column(row, 4, UI_PART_MAIN);
    d->header_left = ui_image_create(row);
    ui_image_set_src_path(d->header_left, kIndicatorLeft);
    d->header_label = black_label(row, "ACTIVE");
    ui_obj_set_style_text_font(d->header_label, kivo_font_small(card), UI_PART_MAIN);
    d->header_right = ui_image_create(row);
    ui_image_set_src_path(d->header_right, kIndicatorRight);
}

void make_mirror(ui_obj_t* card, TimerCardData* d) {
    ui_obj_t* box = kivo_box_create(card);
    ui_obj_set_style_bg_color(box, ui_color_hex(0x000000), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(box, UI_OPA_COVER, UI_PART_MAIN);
    ui_obj_set_style_radius(box, 6, UI_PART_MAIN);
    ui_obj_set_style_clip_corner(box, true, UI_PART_MAIN);
    // One pixel of padding on each side makes the box 144 + 2 = 146 wide, the width the time row
    // copies.
    ui_obj_set_style_pad_left(box, 1, UI_PART_MAIN);
    ui_obj_set_style_pad_right(box, 1, UI_PART_MAIN);
    ui_obj_set_style_pad_top(box, 2, UI_PART_MAIN);
    ui_obj_set_style_pad_bottom(box, 2, UI_PART_MAIN);

    // The front draw buffer itself as the source: the copy costs no memory and is always the
    // front's latest frame.
    d->mirror_dsc.header.magic = UI_IMAGE_HEADER_MAGIC;
    d->mirror_dsc.header.cf = UI_COLOR_FORMAT_RGB888;
    d->mirror_dsc.header.w = kFrontWidth;
    d->mirror_dsc.header.h = kFrontHeight;
    // 72 * 3 = 216 bytes per row and 3456 bytes in all, which matches the front buffer's size only
    // because alloc checked the display.
    d->mirror_dsc.header.stride = kFrontWidth * 3;
    d->mirror_dsc.data_size = uint32_t(kFrontWidth * kFrontHeight * 3);
    d->mirror_dsc.data = ui_display_get_buffer(d->front);
    d->mirror = ui_image_create(box);
    ui_image_set_src_dsc(d->mirror, &d->mirror_dsc);
    ui_obj_set_size(d->mirror, kFrontWidth * 2, kFrontHeight * 2);
    ui_obj_set_align(d->mirror, UI_ALIGN_TOP_LEFT);
    // With the pivot at the top-left corner, scaling grows the picture right and down, keeping it
    // aligned with the box's corner.
    ui_image_set_pivot(d->mirror, 0, 0);
    // 512 is 2.0 at the toolkit's scale of 256 per 1.0. The y scale of 513 is about 2.004, so 16
    // rows span just over 32 pixels.
    ui_image_set_scale_x(d->mirror, 512);
    // A touch over 2.0 so the last source row reaches the box's bottom edge.
    ui_image_set_scale_y(d->mirror, 513);
}

void make_time_row(ui_obj_t* card, TimerCardData* d) {
    d->time_row = kivo_box_create(card);
    // As wide as the mirror's box, so "LEFT" ends under its right edge.
    ui_obj_set_width(d->time_row, kFrontWidth * 2 + 2);
    ui_obj_set_flex_flow(d->time_row, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(d->time_row, UI_FLEX_ALIGN_END, UI_FLEX_ALIGN_END, UI_FLEX_ALIGN_END);
    ui_obj_set_style_pad_column(d->time_row, 2, UI_PART_MAIN);
    // The negative margins pull the row closer to the mirror box and to the card's lower edge.
    ui_obj_set_style_margin_top(d->time_row, -2, UI_PART_MAIN);
    ui_obj_set_style_margin_bottom(d->time_row, -2, UI_PART_MAIN);
    d->time_label = black_label(d->time_row, "00:00");
    ui_obj_t* left = black_label(d->time_row, "LEFT");
    ui_obj_set_style_text_font(left, kivo_font_small(card), UI_PART_MAIN);
    ui_obj_set_style_translate_y(left, -2, UI_PART_MAIN);
}

} // namespace

TimerCard* timer_card_alloc(Widget* parent) {
    // The theme role is registered once, on the first allocation only, through the static's
    // initialiser.
    static const bool registered = (gui_theme_register_class(&timer_card_class, GuiThemeRoleTimerCard), true);
    (void)registered;
    ui_display_t* front = ui_display_get_default();
    quon_check(front);
    // The mirror descriptor hard-codes this size and format, so any other default display stops
    // here.
    quon_check(ui_display_get_width(front) == kFrontWidth && ui_display_get_height(front) == kFrontHeight &&
               ui_display_get_color_format(front) == UI_COLOR_FORMAT_RGB888);

    Widget* widget = widget_alloc_class(&timer_card_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<TimerCardData*>(ui_obj_class_data(obj, &timer_card_class));
    d->front = front;
    ui_obj_set_flex_flow(obj, UI_FLEX_FLOW_COLUMN);
    ui_obj_set_flex_align(obj, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
    ui_obj_set_align(obj, UI_ALIGN_CENTER);
    make_header(obj, d);
    make_mirror(obj, d);
    make_time_row(obj, d);
    // The callback is added last, after d->mirror exists, because the first refresh-ready event
    // invalidates it.
    ui_display_add_event_cb(front, front_refresh_ready, UI_EVENT_REFR_READY, obj);
    return reinterpret_cast<TimerCard*>(widget);
}

void timer_card_free(TimerCard* card) {
    data_of(card);
    widget_free(reinterpret_cast<Widget*>(card));
}

Widget* timer_card_get_base(TimerCard* card) {
    data_of(card);
    return reinterpret_cast<Widget*>(card);
}

void timer_card_show_header(TimerCard* card, bool show) {
    TimerCardData* d = data_of(card);
    // Opacity, not the hidden flag, so the header keeps its place and the card does not shift.
    const ui_opa_t opa = show ? UI_OPA_COVER : UI_OPA_TRANSP;
    ui_obj_set_style_text_opa(d->header_label, opa, UI_PART_MAIN);
    ui_obj_set_style_image_opa(d->header_left, opa, UI_PART_MAIN);
    ui_obj_set_style_image_opa(d->header_right, opa, UI_PART_MAIN);
}

void timer_card_show_time(TimerCard* card, bool show) {
    TimerCardData* d = data_of(card);
    // Each label of the row sets its own text opacity, so the row's would not reach them.
    for(uint32_t i = 0; i < ui_obj_get_child_count(d->time_row); i++)
        ui_obj_set_style_text_opa(ui_obj_get_child(d->time_row, int32_t(i)), show ? UI_OPA_COVER : UI_OPA_TRANSP,
                                  UI_PART_MAIN);
}

void timer_card_set_time(TimerCard* card, uint32_t time_s) {
    TimerCardData* d = data_of(card);
    // The label copies the text, so a stack buffer sized by KIVO_TIME_TEXT_SIZE is enough.
    char text[KIVO_TIME_TEXT_SIZE];
    kivo_time_text_card(text, time_s);
    ui_label_set_text(d->time_label, text);
}
