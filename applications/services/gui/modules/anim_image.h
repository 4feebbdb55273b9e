#pragma once

// AnimImage: plays a ".anim" frame animation from the card, one frame at a time into a single
// frame buffer shown by a canvas (no frame cache). A file that cannot be loaded shows the
// built-in load-error picture. Default size: its content. Calls need the GUI lock.

#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimImage AnimImage;

/// Opens the "storage" record, which stays open until the widget is freed.
AnimImage* anim_image_alloc(Widget* parent);
void anim_image_free(AnimImage* anim);
Widget* anim_image_get_base(AnimImage* anim);

/// Loads the file at `path` (not null). A loaded animation shows frame 0 at once and plays all
/// frames in a loop. False (logged, load-error picture shown) when it cannot be played.
bool anim_image_set_source(AnimImage* anim, const char* path);
bool anim_image_is_loaded(AnimImage* anim);

/// Plays frames begin..end (end < begin is a programming error; both are clamped to the last
/// frame; ignored unless loaded). Without `wait_end` it starts at once from `begin`, dropping a
/// waiting range; with `wait_end` it follows when the current range reaches its end. Either
/// resumes a paused animation.
void anim_image_set_range(AnimImage* anim, uint32_t begin, uint32_t end, bool loop, bool wait_end);
/// Changes the loop flag of the current range.
void anim_image_set_loop(AnimImage* anim, bool loop);
/// Resume / pause (ignored unless loaded).
void anim_image_start(AnimImage* anim);
void anim_image_stop(AnimImage* anim);
/// Drops the waiting range and goes back to the begin of the current range (when loaded).
void anim_image_rewind(AnimImage* anim);

#ifdef __cplusplus
}
#endif
