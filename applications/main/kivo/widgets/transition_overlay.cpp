/*
 * Covers a scene change on the display with a frozen snapshot, a colour layer and a mask
 * animation, all children of one full-size widget placed outside the parent's layout. show cancels
 * any running transition, captures the display into the snapshot and unhides the overlay. start
 * then runs one ui_anim keyed by the overlay's object that rises over in_ms and falls back over
 * out_ms; its exec callback hides the snapshot at the peak so the new scene shows through. Its
 * completion hides the overlay again, so each start needs a show before it. An optional second
 * anim moves the snapshot and the press widget down and back.
 */
#include "transition_overlay.h"

#include "kivo_widget_i.h"

#include <modules/anim_image.h>
#include <modules/snap_image.h>

namespace {

// Pixels the press effect moves down at its deepest point.
constexpr int32_t kPressDepth = 3;
constexpr int32_t kPeak = 1; // the mask's timing value at which the old picture goes

struct TransitionOverlayData {
    SnapImage* snapshot;
    ui_obj_t* color_layer;
    AnimImage* mask;
    Widget* press_widget;
    // Not owned. It is null until set_preset, and start does nothing while it is null.
    const TransitionOverlayPreset* preset;
};

void transition_overlay_destructor(ui_obj_t* obj);

} // namespace

extern "C" const ui_class_t transition_overlay_class = {
    &widget_class,                 // base
    "transition_overlay",          // name
    sizeof(TransitionOverlayData), // ext_size
    0,                             // width_def: the widget's 100 %
    0,                             // height_def
    nullptr,                       // constructor
    transition_overlay_destructor, // destructor
    nullptr,                       // event
    nullptr,                       // draw
    nullptr,                       // content_size
};

namespace {

TransitionOverlayData* data_of(TransitionOverlay* overlay) {
    return kivo_widget_data<TransitionOverlayData>(overlay, &transition_overlay_class);
}

TransitionOverlayData* data_of_obj(ui_obj_t* obj) {
    return static_cast<TransitionOverlayData*>(ui_obj_class_data(obj, &transition_overlay_class));
}

ui_obj_t* snapshot_obj(TransitionOverlayData* d) {
    return widget_get_obj(snap_image_get_base(d->snapshot));
}

// The colour layer's opacity; at full cover the old picture is dropped, so the fade back out
// reveals the new scene.
void color_exec(void* var, int32_t value) {
    auto* obj = static_cast<ui_obj_t*>(var);
    // Runs in both directions: the rise to 255 hides the snapshot, and the later fall only fades
    // the colour away.
    TransitionOverlayData* d = data_of_obj(obj);
    ui_obj_set_style_opa(d->color_layer, ui_opa_t(value), UI_PART_MAIN);
    if(value >= UI_OPA_COVER) kivo_obj_set_hidden(snapshot_obj(d), true);
}

// Times the mask's wipe: the old picture goes when it peaks.
void mask_exec(void* var, int32_t value) {
    // The value only goes from 0 to 1 and back. The visible wipe comes from the AnimImage playing
    // its file; this anim only times when the snapshot is dropped.
    if(value >= kPeak) kivo_obj_set_hidden(snapshot_obj(data_of_obj(static_cast<ui_obj_t*>(var))), true);
}

void press_exec(void* var, int32_t value) {
    TransitionOverlayData* d = data_of_obj(static_cast<ui_obj_t*>(var));
    // The snapshot and the press widget get the same offset so they sink together, e.g. both sit 3
    // pixels lower at the deepest point.
    ui_obj_set_y(snapshot_obj(d), value);
    if(d->press_widget) ui_obj_set_y(widget_get_obj(d->press_widget), value);
}

void finished(ui_anim_t* anim) {
    auto* obj = static_cast<ui_obj_t*>(anim->var);
    // Runs only for the main anim. The snapshot is unhidden for the next show while the overlay
    // itself stays hidden, so nothing of it shows.
    kivo_obj_set_hidden(obj, true);
    kivo_obj_set_hidden(snapshot_obj(data_of_obj(obj)), false);
}

// Each anim is keyed by the overlay object and its exec callback, so these three deletes cancel a
// transition in any phase.
void stop_animations(ui_obj_t* obj) {
    ui_anim_delete(obj, color_exec);
    ui_anim_delete(obj, mask_exec);
    ui_anim_delete(obj, press_exec);
}

void transition_overlay_destructor(ui_obj_t* obj) {
    // The press widget lives on: leave it in its place, whatever a cut-short press left.
    TransitionOverlayData* d = data_of_obj(obj);
    if(d->press_widget) ui_obj_set_y(widget_get_obj(d->press_widget), 0);
}

} // namespace

TransitionOverlay* transition_overlay_alloc(Widget* parent, Widget* press_widget) {
    Widget* widget = widget_alloc_class(&transition_overlay_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    TransitionOverlayData* d = data_of_obj(obj);
    // Kept outside the parent's layout at the origin, so it covers the area from the top-left
    // instead of taking a slot in the layout.
    widget_set_ignore_layout(widget, true);
    ui_obj_set_pos(obj, 0, 0);
    d->press_widget = press_widget;
    d->snapshot = snap_image_alloc(widget);
    d->color_layer = ui_obj_create(obj);
    ui_obj_remove_style_all(d->color_layer);
    ui_obj_set_size(d->color_layer, UI_PCT(100), UI_PCT(100));
    ui_obj_set_style_bg_opa(d->color_layer, UI_OPA_COVER, UI_PART_MAIN);
    ui_obj_set_style_bg_color(d->color_layer, ui_color_hex(0x000000), UI_PART_MAIN);
    d->mask = anim_image_alloc(widget);
    // Both layers start hidden; start unhides only the one its preset uses.
    kivo_obj_set_hidden(d->color_layer, true);
    kivo_obj_set_hidden(widget_get_obj(anim_image_get_base(d->mask)), true);
    // Stays out of sight until show.
    widget_set_visible(widget, false);
    return reinterpret_cast<TransitionOverlay*>(widget);
}

void transition_overlay_free(TransitionOverlay* overlay) {
    data_of(overlay);
    widget_free(reinterpret_cast<Widget*>(overlay));
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    data_of(overlay);
    return reinterpret_cast<Widget*>(overlay);
}

void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    TransitionOverlayData* d = data_of(overlay);
    quon_check(preset);
    quon_check(preset->type <= TransitionOverlayTypeMask);
    d->preset = preset;
    if(preset->type == TransitionOverlayTypeColor) {
        // Only the colour is applied here; the blend mode is set at each start.
        ui_obj_set_style_bg_color(d->color_layer, kivo_color(preset->color), UI_PART_MAIN);
    } else {
        quon_check(preset->mask_file);
        // If loading fails, the loop and stop settings are left as they were.
        if(anim_image_set_source(d->mask, preset->mask_file)) {
            anim_image_set_loop(d->mask, false);
            anim_image_stop(d->mask);
        }
    }
}

void transition_overlay_show(TransitionOverlay* overlay) {
    TransitionOverlayData* d = data_of(overlay);
    ui_obj_t* obj = kivo_obj(overlay);
    stop_animations(obj);
    // Rewound and stopped so that a cut-short wipe begins again from its first frame at the next
    // start.
    anim_image_rewind(d->mask);
    anim_image_stop(d->mask);
    // Undoes any offset a cut-short press left before the snapshot is taken.
    if(d->press_widget) ui_obj_set_pos(widget_get_obj(d->press_widget), 0, 0);
    ui_obj_set_pos(snapshot_obj(d), 0, 0);
    snap_image_capture_display(d->snapshot);
    kivo_obj_set_hidden(snapshot_obj(d), false);
    kivo_obj_set_hidden(d->color_layer, true);
    kivo_obj_set_hidden(widget_get_obj(anim_image_get_base(d->mask)), true);
    kivo_obj_set_hidden(obj, false);
}

void transition_overlay_start(TransitionOverlay* overlay) {
    TransitionOverlayData* d = data_of(overlay);
    ui_obj_t* obj = kivo_obj(overlay);
    // After finished the overlay is hidden again, so a repeated start without a show returns here.
    if(ui_obj_has_flag(obj, UI_OBJ_FLAG_HIDDEN) || !d->preset) return;
    const TransitionOverlayPreset* preset = d->preset;

    ui_anim_t anim;
    ui_anim_init(&anim);
    anim.var = obj;
    anim.duration = preset->timings.in_ms;
    // The anim plays forward over in_ms and back over out_ms. For example, 300 and 500 ms give an
    // 800 ms transition, with the snapshot gone at about 300 ms.
    anim.reverse_duration = preset->timings.out_ms;
    anim.completed_cb = finished;
    if(preset->type == TransitionOverlayTypeColor) {
        // Indexed by blend_mode, which is checked below to be at most Add, so the table's order is
        // normal, multiply, add.
        static const ui_blend_mode_t kBlend[] = {UI_BLEND_NORMAL, UI_BLEND_MULTIPLY, UI_BLEND_ADDITIVE};
        quon_check(preset->blend_mode <= TransitionOverlayBlendModeAdd);
        ui_obj_set_style_blend_mode(d->color_layer, kBlend[preset->blend_mode], UI_PART_MAIN);
        kivo_obj_set_hidden(d->color_layer, false);
        anim.exec_cb = color_exec;
        anim.start_value = UI_OPA_TRANSP;
        anim.end_value = UI_OPA_COVER;
        anim.path = UI_ANIM_PATH_EASE_IN_OUT;
    } else {
        quon_check(preset->blend_mode == TransitionOverlayBlendModeMultiply ||
                   preset->blend_mode == TransitionOverlayBlendModeAdd);
        ui_obj_t* mask = widget_get_obj(anim_image_get_base(d->mask));
        ui_obj_set_style_blend_mode(
            mask, preset->blend_mode == TransitionOverlayBlendModeAdd ? UI_BLEND_ADDITIVE : UI_BLEND_MULTIPLY,
            UI_PART_MAIN);
        kivo_obj_set_hidden(mask, false);
        // Starts the mask file from its first frame through its last; the timing anim runs
        // alongside it.
        anim_image_set_range(d->mask, 0, UINT32_MAX, false, false);
        anim.exec_cb = mask_exec;
        anim.start_value = 0;
        // The snapshot goes once the value reaches kPeak, by the end of the in_ms rise at the
        // latest.
        anim.end_value = kPeak;
    }
    ui_anim_start(&anim);

    if(preset->effect == TransitionOverlayEffectPress) {
        ui_anim_t press;
        ui_anim_init(&press);
        press.var = obj;
        press.exec_cb = press_exec;
        press.start_value = 0;
        press.end_value = kPressDepth;
        press.duration = preset->timings.in_ms;
        // Both halves use in_ms, so the press is back up after twice in_ms, whatever out_ms is.
        // For example, with in 200 ms and out 500 ms the press ends at 400 ms and the transition
        // at 700 ms.
        press.reverse_duration = preset->timings.in_ms;
        press.path = UI_ANIM_PATH_EASE_IN;
        ui_anim_start(&press);
    }
}
