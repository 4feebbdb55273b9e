// Displays: size, colour format, one full draw buffer rendered in direct mode, layers, theme.
#pragma once

#include "ui_obj.h"
#include "ui_style.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called from ui_timer_handler when a refresh has finished; `area` is the whole buffer. The
// callback (or a later call) must report ui_display_flush_ready.
typedef void (*ui_flush_cb_t)(ui_display_t* disp, const ui_area_t* area, uint8_t* buf, void* context);

#define UI_DISPLAY_REFRESH_PERIOD_MS 16

// Creates a display (the first one becomes the default) with its four layers. The buffer is
// owned by the caller and must hold width × height pixels of `cf` (RGB888 or L8), no padding.
ui_display_t* ui_display_create(ui_coord_t width, ui_coord_t height, ui_color_format_t cf, uint8_t* buf,
                                ui_flush_cb_t flush_cb, void* context);
void ui_display_delete(ui_display_t* disp);
void ui_display_set_default(ui_display_t* disp);
ui_display_t* ui_display_get_default(void);
void ui_display_flush_ready(ui_display_t* disp);
void ui_display_set_theme(ui_display_t* disp, ui_theme_t* theme);
ui_theme_t* ui_display_get_theme(ui_display_t* disp);
ui_coord_t ui_display_get_width(const ui_display_t* disp);
ui_coord_t ui_display_get_height(const ui_display_t* disp);
ui_color_format_t ui_display_get_color_format(const ui_display_t* disp);
uint8_t* ui_display_get_buffer(ui_display_t* disp);
void* ui_display_get_context(const ui_display_t* disp);
void ui_display_add_event_cb(ui_display_t* disp, ui_event_cb_t cb, ui_event_code_t filter, void* user_data);
bool ui_display_remove_event_cb(ui_display_t* disp, ui_event_cb_t cb, void* user_data);

ui_obj_t* ui_display_get_screen_active(ui_display_t* disp);
void ui_display_load_screen(ui_obj_t* screen);
ui_obj_t* ui_display_get_layer_bottom(ui_display_t* disp);
ui_obj_t* ui_display_get_layer_top(ui_display_t* disp);
ui_obj_t* ui_display_get_layer_sys(ui_display_t* disp);

void ui_display_invalidate_area(ui_display_t* disp, const ui_area_t* area);
// Runs the display's refresh right now (layout, redraw of invalid areas, flush).
void ui_display_refresh_now(ui_display_t* disp);

// Rendering statistics of the last refresh, for tests and tuning.
typedef struct {
    uint32_t refresh_count;
    uint32_t last_area_count;
    uint32_t last_pixel_count;
} ui_display_stats_t;
void ui_display_get_stats(const ui_display_t* disp, ui_display_stats_t* stats);

#ifdef __cplusplus
}
#endif
