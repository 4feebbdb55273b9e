#pragma once

// AnimMenu: the animated two-item start menu. One ".anim" file holds, per item, an idle block
// (looped while the item is chosen) followed by a transition block leading to the other item.
// Short Up / Down move between the items through the transitions; short OK or Start calls the
// callback with the item's index. Calls need the GUI lock.

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimMenu AnimMenu;

/// Called in the GUI thread with the chosen item's index.
typedef void (*AnimMenuCallback)(uint32_t index, void* context);

AnimMenu* anim_menu_alloc(Widget* parent);
void anim_menu_free(AnimMenu* menu);
Widget* anim_menu_get_base(AnimMenu* menu);

/// Loads `file` (not null); both frame counts must be non-zero. Starts on item 0, looping its
/// idle block.
void anim_menu_set_source(AnimMenu* menu, const char* file, uint32_t idle_frames, uint32_t transition_frames);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);
/// The item shown (or being moved to).
uint32_t anim_menu_get_index(AnimMenu* menu);

#ifdef __cplusplus
}
#endif
