#pragma once

// SnapImage: a frozen copy of the display's picture, optionally blurred and dimmed (the focus
// timer's pause and transition overlays). Its buffer has the display's full size and colour
// format. Calls need the GUI lock.

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnapImage SnapImage;

typedef enum {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
} SnapImageEffect;

SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* snap);
Widget* snap_image_get_base(SnapImage* snap);

/// Strength 0 turns an effect off. An effect of 2 or more is a programming error.
void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength);
/// Copies the display's current picture, blurs it, then dims it (each where its strength is not
/// 0; the effects work on the front display's RGB888 pictures only, another format is a
/// programming error), and shows it.
void snap_image_capture_display(SnapImage* snap);

#ifdef __cplusplus
}
#endif
