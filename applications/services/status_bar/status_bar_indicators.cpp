// The five indicators of the status bar: widgets holding their images (and, for the battery, the
// charge bar and figure), and what changes them.

#include "status_bar_i.h"

#include <modules/image.h>
#include <modules/label.h>

#include <core/check.h>

namespace {

// Indicators are as wide as the column and as high as what they hold.
constexpr ui_class_t indicator_class(const char* name, uint32_t ext_size) {
    // The fields are, in order: base class widget_class, the name, the size of the per-object
    // data, width 100 % and content height. The remaining callbacks are null, so the indicators
    // add no behaviour of their own to the widget class.
    return ui_class_t{&widget_class, name,    ext_size, UI_PCT(100), UI_SIZE_CONTENT,
                      nullptr,       nullptr, nullptr,  nullptr,     nullptr};
}

// Per-object data of the Bluetooth, Wi-Fi and USB indicators: their one picture.
struct SingleImageData {
    Image* image;
};

struct AudioData {
    Image* sound_on;
    Image* sound_off;
};

// The bar is a child of the outline, the charging mark a child of the bar, the error mark a child
// of the outline, and the label a direct child of the indicator, below the outline.
struct BatteryData {
    Image* outline;
    ui_obj_t* bar;
    Image* charging;
    Image* error;
    Label* label;
};

// Each indicator has its own class even where the data layout is shared. This lets data_of's type
// check refuse, say, a Wi-Fi handle passed to the USB setter.
const ui_class_t ble_indicator_class = indicator_class("ble_status_indicator", sizeof(SingleImageData));
const ui_class_t wifi_indicator_class = indicator_class("wifi_status_indicator", sizeof(SingleImageData));
const ui_class_t usb_indicator_class = indicator_class("usb_status_indicator", sizeof(SingleImageData));
const ui_class_t audio_indicator_class = indicator_class("audio_status_indicator", sizeof(AudioData));
const ui_class_t battery_indicator_class = indicator_class("battery_status_indicator", sizeof(BatteryData));

// The battery outline's picture is 8 × 18 (its file name says so); the bar fills its inside
// from the bottom.
constexpr ui_coord_t kBatteryWidth = 8;
constexpr ui_coord_t kBatteryHeight = 18;
// With the bar at 8 × 18, these paddings leave an inside of 8 − 2 − 2 = 4 wide by 18 − 3 − 2 = 13
// high for the fill.
constexpr int32_t kBarPadTop = 3;
constexpr int32_t kBarPadBottom = 2;
constexpr int32_t kBarPadSide = 2;

// Fails the check on a null handle or an object of any other class, so a wrong handle stops here
// instead of reading another class's data.
template <typename Data>
Data* data_of(void* indicator, const ui_class_t& cls) {
    quon_check(indicator);
    ui_obj_t* obj = widget_get_obj(static_cast<Widget*>(indicator));
    quon_check(ui_obj_check_type(obj, &cls));
    return static_cast<Data*>(ui_obj_class_data(obj, &cls));
}

// A widget whose children stack in a column, centred across.
Widget* indicator_widget_alloc(const ui_class_t& cls, Widget* parent) {
    // The flex settings make the children stack top to bottom and centre across the column's
    // width.
    Widget* widget = widget_alloc_class(&cls, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    ui_obj_set_flex_flow(obj, UI_FLEX_FLOW_COLUMN);
    ui_obj_set_flex_align(obj, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
    return widget;
}

Image* image_from(Widget* parent, const char* path) {
    Image* image = image_alloc(parent);
    // A missing file shows the load-error picture; the widget logs nothing more here.
    image_set_source(image, path);
    return image;
}

// The picture is created as the widget's only child, and its handle is stored in the widget's
// class data.
Widget* single_image_indicator_alloc(const ui_class_t& cls, Widget* parent, const char* path) {
    Widget* widget = indicator_widget_alloc(cls, parent);
    data_of<SingleImageData>(widget, cls)->image = image_from(widget, path);
    return widget;
}

} // namespace

// The handle is the widget itself, cast to the opaque indicator type.
BleStatusIndicator* ble_status_indicator_alloc(Widget* parent) {
    return reinterpret_cast<BleStatusIndicator*>(
        single_image_indicator_alloc(ble_indicator_class, parent, STATUS_BAR_IMAGE_BLE));
}

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent) {
    return reinterpret_cast<WifiStatusIndicator*>(
        single_image_indicator_alloc(wifi_indicator_class, parent, STATUS_BAR_IMAGE_WIFI));
}

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent) {
    return reinterpret_cast<UsbStatusIndicator*>(
        single_image_indicator_alloc(usb_indicator_class, parent, STATUS_BAR_IMAGE_USB));
}

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent) {
    Widget* widget = indicator_widget_alloc(audio_indicator_class, parent);
    AudioData* d = data_of<AudioData>(widget, audio_indicator_class);
    d->sound_on = image_from(widget, STATUS_BAR_IMAGE_SOUND_ON);
    d->sound_off = image_from(widget, STATUS_BAR_IMAGE_SOUND_OFF);
    // Only the sound-on picture shows until audio_status_indicator_set_sound_on is called.
    widget_set_visible(image_get_base(d->sound_off), false);
    return reinterpret_cast<AudioStatusIndicator*>(widget);
}

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent) {
    Widget* widget = indicator_widget_alloc(battery_indicator_class, parent);
    BatteryData* d = data_of<BatteryData>(widget, battery_indicator_class);
    d->outline = image_from(widget, STATUS_BAR_IMAGE_BATTERY);
    ui_obj_t* outline = widget_get_obj(image_get_base(d->outline));

    // The bar lies over the outline, as large as the picture, its padding keeping the fill
    // inside the outline's walls.
    d->bar = ui_bar_create(outline);
    ui_obj_set_size(d->bar, kBatteryWidth, kBatteryHeight);
    ui_obj_set_align(d->bar, UI_ALIGN_CENTER);
    // The range matches the 0–100 charge figure, so the value is used as given.
    ui_bar_set_range(d->bar, 0, 100);
    ui_obj_set_style_pad_top(d->bar, kBarPadTop, UI_PART_MAIN);
    ui_obj_set_style_pad_bottom(d->bar, kBarPadBottom, UI_PART_MAIN);
    ui_obj_set_style_pad_left(d->bar, kBarPadSide, UI_PART_MAIN);
    ui_obj_set_style_pad_right(d->bar, kBarPadSide, UI_PART_MAIN);
    ui_obj_set_style_bg_opa(d->bar, UI_OPA_COVER, UI_PART_INDICATOR);
    ui_obj_set_style_bg_color(d->bar, ui_color_hex(0xFFFFFF), UI_PART_INDICATOR);

    // The charging mark is a child of the bar, centred over the fill, and hidden until charging is
    // set.
    d->charging = image_alloc(reinterpret_cast<Widget*>(d->bar));
    image_set_source(d->charging, STATUS_BAR_IMAGE_BATTERY_CHARGING);
    widget_set_align(image_get_base(d->charging), AlignCenter);
    widget_set_visible(image_get_base(d->charging), false);

    // The error mark is a child of the outline and kept out of its layout. It stays hidden until
    // battery_status_indicator_set_error(true).
    d->error = image_alloc(image_get_base(d->outline));
    image_set_source(d->error, STATUS_BAR_IMAGE_BATTERY_ERROR);
    widget_set_ignore_layout(image_get_base(d->error), true);
    widget_set_align(image_get_base(d->error), AlignCenter);
    widget_set_visible(image_get_base(d->error), false);

    // The label follows the outline in the indicator's column, so it sits below the picture, one
    // pixel lower because of the top margin.
    d->label = label_alloc(widget);
    ui_obj_t* label = widget_get_obj(label_get_base(d->label));
    ui_obj_set_style_margin_top(label, 1, UI_PART_MAIN);
    ui_obj_set_style_pad_left(label, 1, UI_PART_MAIN);
    ui_obj_set_style_text_font(label, ui_display_get_theme(ui_obj_get_display(label))->font_small, UI_PART_MAIN);
    ui_obj_set_style_text_color(label, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    // Starts empty with the text "0", until status_bar_view_alloc sets the real charge.
    battery_status_indicator_set_charge(reinterpret_cast<BatteryStatusIndicator*>(widget), 0);
    return reinterpret_cast<BatteryStatusIndicator*>(widget);
}

void audio_status_indicator_set_sound_on(AudioStatusIndicator* indicator, bool sound_on) {
    AudioData* d = data_of<AudioData>(indicator, audio_indicator_class);
    widget_set_visible(image_get_base(d->sound_on), sound_on);
    widget_set_visible(image_get_base(d->sound_off), !sound_on);
}

bool audio_status_indicator_is_sound_on(AudioStatusIndicator* indicator) {
    return widget_is_visible(image_get_base(data_of<AudioData>(indicator, audio_indicator_class)->sound_on));
}

void usb_status_indicator_set_connected(UsbStatusIndicator* indicator, bool connected) {
    // The result is discarded, and the call is made only for its class check. The visibility then
    // applies to the whole indicator, not to its picture.
    data_of<SingleImageData>(indicator, usb_indicator_class);
    widget_set_visible(reinterpret_cast<Widget*>(indicator), connected);
}

void battery_status_indicator_set_charging(BatteryStatusIndicator* indicator, bool charging) {
    BatteryData* d = data_of<BatteryData>(indicator, battery_indicator_class);
    widget_set_visible(image_get_base(d->charging), charging);
}

bool battery_status_indicator_is_charging(BatteryStatusIndicator* indicator) {
    return widget_is_visible(image_get_base(data_of<BatteryData>(indicator, battery_indicator_class)->charging));
}

void battery_status_indicator_set_charge(BatteryStatusIndicator* indicator, uint8_t charge) {
    BatteryData* d = data_of<BatteryData>(indicator, battery_indicator_class);
    // The type allows 0–255, but any value above 100 fails the check.
    quon_check(charge <= 100);
    ui_bar_set_value(d->bar, charge);
    // The figure is written without a percent sign; for example, 57 becomes "57".
    label_set_text_fmt(d->label, "%u", static_cast<unsigned>(charge));
}

int32_t battery_status_indicator_get_charge(BatteryStatusIndicator* indicator) {
    return ui_bar_get_value(data_of<BatteryData>(indicator, battery_indicator_class)->bar);
}

const char* battery_status_indicator_get_text(BatteryStatusIndicator* indicator) {
    return label_get_text(data_of<BatteryData>(indicator, battery_indicator_class)->label);
}

void battery_status_indicator_set_error(BatteryStatusIndicator* indicator, bool error) {
    BatteryData* d = data_of<BatteryData>(indicator, battery_indicator_class);
    if(error) {
        ui_obj_add_flag(d->bar, UI_OBJ_FLAG_HIDDEN);
    } else {
        ui_obj_remove_flag(d->bar, UI_OBJ_FLAG_HIDDEN);
    }
    widget_set_visible(image_get_base(d->error), error);
}

// Accepts any widget, of whichever indicator class or none, because it checks only that the handle
// is a widget.
Widget* status_bar_indicator_get_base(void* indicator) {
    quon_check(indicator);
    Widget* widget = static_cast<Widget*>(indicator);
    quon_check(widget_is_widget(widget));
    return widget;
}
