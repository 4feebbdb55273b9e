/*
 * Builds the pause overlay as a widget whose class data holds a snapshot image, a centred row with
 * the pause icon and a "PAUSED" label, and a flash animation. Allocation creates all three parts
 * and leaves the widget hidden. Showing stops any earlier animations and captures the display into
 * the snapshot. It then starts an endless icon blink and a delayed slide that unhides the row, and
 * plays the flash once. Hiding stops the blink and fades the whole overlay out, hiding it when the
 * fade completes. Each animation is keyed on an object and its exec callback, which is how
 * stop_animations finds them again.
 */
#include "pause_overlay.h"

#include "kivo_widget_i.h"

#include <modules/anim_image.h>
#include <modules/snap_image.h>

namespace {

constexpr const char* kPauseIcon = "/ext/apps_assets/kivo/images/pause_5x5.bin";
constexpr const char* kFlash = "/ext/apps_assets/kivo/animations/transition_pause_72x16.anim";

// Parts kept so that pause_overlay_show can restart their animations and recapture the picture;
// all are created in pause_overlay_alloc.
struct PauseOverlayData {
    SnapImage* snapshot;
    ui_obj_t* row;
    ui_obj_t* icon;
    AnimImage* flash;
};

} // namespace

// ext_size reserves a PauseOverlayData inside every object of this class, which data_of and the
// alloc function read back.
extern "C" const ui_class_t pause_overlay_class = {
    &widget_class,            // base
    "pause_overlay",          // name
    sizeof(PauseOverlayData), // ext_size
    0,                        // width_def: the widget's 100 %
    0,                        // height_def
    nullptr,                  // constructor
    nullptr,                  // destructor
    nullptr,                  // event
    nullptr,                  // draw
    nullptr,                  // content_size
};

namespace {

PauseOverlayData* data_of(PauseOverlay* overlay) {
    return kivo_widget_data<PauseOverlayData>(overlay, &pause_overlay_class);
}

// Exec callback for the icon blink; the animation's int32 value is narrowed to an opacity.
void icon_opa(void* var, int32_t value) {
    ui_obj_set_style_image_opa(static_cast<ui_obj_t*>(var), ui_opa_t(value), UI_PART_MAIN);
}

void row_y(void* var, int32_t value) {
    ui_obj_set_style_translate_y(static_cast<ui_obj_t*>(var), value, UI_PART_MAIN);
}

// Start callback of the slide: the row stays hidden through the slide's delay and only appears
// when the movement begins.
void row_appears(ui_anim_t* anim) {
    kivo_obj_set_hidden(static_cast<ui_obj_t*>(anim->var), false);
}

void overlay_opa(void* var, int32_t value) {
    ui_obj_set_style_opa(static_cast<ui_obj_t*>(var), ui_opa_t(value), UI_PART_MAIN);
}

// Completed callback of the fade: once opacity reaches transparent, the whole overlay is hidden.
void faded_out(ui_anim_t* anim) {
    kivo_obj_set_hidden(static_cast<ui_obj_t*>(anim->var), true);
}

// Each deletion names the same object and callback pair that the animation was started with. This
// includes the fade, so a fade left over from a hide cannot finish after a new show and hide the
// overlay again.
void stop_animations(ui_obj_t* obj, PauseOverlayData* d) {
    ui_anim_delete(d->icon, icon_opa);
    ui_anim_delete(d->row, row_y);
    ui_anim_delete(obj, overlay_opa);
}

} // namespace

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&pause_overlay_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<PauseOverlayData*>(ui_obj_class_data(obj, &pause_overlay_class));
    // Ignoring the parent's layout and pinning the overlay at 0,0 keeps it over the parent's
    // top-left corner, whatever flex flow the parent uses.
    widget_set_ignore_layout(widget, true);
    ui_obj_set_pos(obj, 0, 0);

    // The snapshot is the first child and the row the second. The dim strength of 160 takes white
    // to 255 - 160 = 95, so a frozen white pixel reads 0x5F5F5F.
    d->snapshot = snap_image_alloc(widget);
    snap_image_set_effect(d->snapshot, SnapImageEffectBlur, 255);
    snap_image_set_effect(d->snapshot, SnapImageEffectDim, 160);

    d->row = kivo_box_create(obj);
    ui_obj_set_flex_flow(d->row, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(d->row, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
    ui_obj_set_style_pad_column(d->row, 4, UI_PART_MAIN);
    ui_obj_align(d->row, UI_ALIGN_CENTER, 0, 0);
    // The row's resting offset is -1; the slide in pause_overlay_show ends at this same value.
    ui_obj_set_style_translate_y(d->row, -1, UI_PART_MAIN);
    d->icon = ui_image_create(d->row);
    ui_image_set_src_path(d->icon, kPauseIcon);
    ui_obj_t* text = ui_label_create(d->row);
    ui_label_set_text_static(text, "PAUSED");
    ui_obj_set_style_text_color(text, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    ui_obj_set_style_text_opa(text, UI_OPA_COVER, UI_PART_MAIN);

    d->flash = anim_image_alloc(widget);
    // With additive blending, black frames of the flash add nothing to the picture beneath.
    ui_obj_set_style_blend_mode(widget_get_obj(anim_image_get_base(d->flash)), UI_BLEND_ADDITIVE, UI_PART_MAIN);
    // The flash is stopped only when its source loaded, so it does not play until a show rewinds
    // it.
    if(anim_image_set_source(d->flash, kFlash)) anim_image_stop(d->flash);

    widget_set_visible(widget, false);
    return reinterpret_cast<PauseOverlay*>(widget);
}

void pause_overlay_free(PauseOverlay* overlay) {
    data_of(overlay);
    widget_free(reinterpret_cast<Widget*>(overlay));
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    data_of(overlay);
    return reinterpret_cast<Widget*>(overlay);
}

// Expects the GUI lock, like the other calls of this widget.
void pause_overlay_show(PauseOverlay* overlay, bool show) {
    PauseOverlayData* d = data_of(overlay);
    ui_obj_t* obj = kivo_obj(overlay);
    // The hide path stops only the blink; the fade takes 200 ms from full cover to transparent,
    // then faded_out hides the widget.
    if(!show) {
        ui_anim_delete(d->icon, icon_opa);
        ui_anim_t fade;
        ui_anim_init(&fade);
        fade.var = obj;
        fade.exec_cb = overlay_opa;
        fade.start_value = UI_OPA_COVER;
        fade.end_value = UI_OPA_TRANSP;
        fade.duration = 200;
        fade.path = UI_ANIM_PATH_EASE_IN_OUT;
        fade.completed_cb = faded_out;
        ui_anim_start(&fade);
        return;
    }

    // Old animations go first, so that a second show restarts the blink and slide instead of
    // running two of each.
    stop_animations(obj, d);
    snap_image_capture_display(d->snapshot);

    ui_anim_t blink;
    ui_anim_init(&blink);
    blink.var = d->icon;
    blink.exec_cb = icon_opa;
    blink.start_value = UI_OPA_COVER;
    blink.end_value = UI_OPA_TRANSP;
    // The icon fades out over 666 ms and back over 666 ms, after a 416 ms wait. Setting it to full
    // cover first keeps it solid during that wait.
    blink.duration = 666;
    blink.reverse_duration = 666;
    blink.delay = 416;
    blink.repeat_count = UI_ANIM_REPEAT_INFINITE;
    blink.path = UI_ANIM_PATH_EASE_IN_OUT;
    icon_opa(d->icon, UI_OPA_COVER);
    ui_anim_start(&blink);

    // The row drops into place from above, overshooting a little.
    ui_anim_t slide;
    ui_anim_init(&slide);
    slide.var = d->row;
    slide.exec_cb = row_y;
    slide.start_value = -4;
    slide.end_value = -1;
    slide.duration = 333;
    slide.delay = 83;
    // The row moves from -4 to -1 over 333 ms, starting 83 ms after the show; it is hidden until
    // then.
    kivo_anim_set_bezier(&slide, 614, 0, 307, 3072);
    slide.start_cb = row_appears;
    kivo_obj_set_hidden(d->row, true);
    ui_anim_start(&slide);

    // A previous hide leaves the overlay's opacity at transparent, so it is put back to full cover
    // before the overlay is unhidden.
    overlay_opa(obj, UI_OPA_COVER);
    anim_image_rewind(d->flash);
    // After rewinding, the flash plays from frame 0 with UINT32_MAX as the end frame, so it runs
    // through its frames once.
    anim_image_set_range(d->flash, 0, UINT32_MAX, false, false);
    kivo_obj_set_hidden(obj, false);
}
