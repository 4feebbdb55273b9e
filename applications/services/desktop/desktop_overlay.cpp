// The dimmer over the front display while the switch moves: a black widget on the System layer
// whose background opacity is animated in 100 ms between 0 (at rest) and 255 (dimmed).

#include "desktop_i.h"

#include <core/check.h>

#define DESKTOP_OVERLAY_ANIMATION_MS 100U

namespace {

// GUI thread, lock held.
void desktop_overlay_set_opacity(void* var, int32_t value) {
    DesktopOverlay* overlay = static_cast<DesktopOverlay*>(var);
    overlay->opacity = value;
    ui_obj_t* obj = widget_get_obj(overlay->dimmer);
    ui_obj_set_style_bg_opa(obj, static_cast<ui_opa_t>(value), UI_PART_MAIN);
    ui_obj_invalidate(obj);
}

void desktop_overlay_animate(DesktopOverlay* overlay, int32_t target) {
    gui_lock(overlay->gui);
    ui_anim_t anim;
    ui_anim_init(&anim);
    anim.var = overlay;
    anim.exec_cb = desktop_overlay_set_opacity;
    // From wherever a running animation has got to, so a reversal does not jump.
    anim.start_value = overlay->opacity;
    anim.end_value = target;
    anim.duration = DESKTOP_OVERLAY_ANIMATION_MS;
    anim.path = UI_ANIM_PATH_EASE_IN_OUT;
    ui_anim_start(&anim);
    gui_unlock(overlay->gui);
}

} // namespace

DesktopOverlay* desktop_overlay_alloc(Gui* gui) {
    quon_check(gui);
    DesktopOverlay* overlay = new DesktopOverlay{};
    overlay->gui = gui;
    gui_lock(gui);
    overlay->dimmer = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront));
    widget_set_pos(overlay->dimmer, 0, 0);
    widget_set_background_color(overlay->dimmer, Color{0, 0, 0}, 0.0f);
    gui_unlock(gui);
    return overlay;
}

void desktop_overlay_free(DesktopOverlay* overlay) {
    quon_check(overlay);
    gui_lock(overlay->gui);
    ui_anim_delete(overlay, desktop_overlay_set_opacity);
    widget_free(overlay->dimmer);
    gui_unlock(overlay->gui);
    delete overlay;
}

void desktop_overlay_show(DesktopOverlay* overlay) {
    quon_check(overlay);
    desktop_overlay_animate(overlay, 255);
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay) {
    quon_check(overlay);
    desktop_overlay_animate(overlay, 0);
    overlay->show_requested = false;
}

bool desktop_overlay_show_requested(DesktopOverlay* overlay) {
    quon_check(overlay);
    return overlay->show_requested;
}
