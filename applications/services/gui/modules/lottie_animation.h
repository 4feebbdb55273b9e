#pragma once

// LottieAnimation: a Lottie vector animation rendered by the Lottie service into this widget's
// ARGB8888 (premultiplied) canvas, looping at the file's frame rate. The service hands each
// frame over from its own thread; a frame that cannot take the GUI lock within 16 ms is dropped,
// so a busy GUI slows nothing down. Default size: the animation's. Calls need the GUI lock.

#include <widget.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LottieAnimation LottieAnimation;

/// Opens the "lottie" record (waiting for the service) and takes a task in it.
LottieAnimation* lottie_animation_alloc(Widget* parent);
/// Frees the task (no frame arrives afterwards) and the widget.
void lottie_animation_free(LottieAnimation* animation);
Widget* lottie_animation_get_base(LottieAnimation* animation);

/// Loads the Lottie file at `path` (not null), sizes the canvas to it and starts playing. False
/// when any step fails; the widget then keeps what it showed before.
bool lottie_animation_set_source(LottieAnimation* animation, const char* path);
/// Forwards a property override (text not null) to the task; see the Lottie service's README.
bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_json);

#ifdef __cplusplus
}
#endif
