/*
 * Drives a two-item animated menu by playing frame ranges of one animation image. Each item owns a
 * block of idle frames followed by transition frames, so item i's block starts at i × (idle +
 * transition). A short Up on item 0 or a short Down on item 1 plays the leaving item's transition
 * once, then loops the target's idle frames. A short OK or Start passes the current index to the
 * callback. Up and Down move only after set_source has stored non-zero frame counts.
 */
#include "anim_menu.h"

#include "kivo_widget_i.h"

#include <modules/anim_image.h>

namespace {

struct AnimMenuData {
    AnimImage* anim;
    uint32_t idle_frames;
    uint32_t transition_frames;
    uint32_t index;
    AnimMenuCallback callback;
    void* context;
};

bool anim_menu_input(Widget* widget, const InputEvent* event);

} // namespace

extern "C" const ui_class_t anim_menu_class = {
    &widget_class,        // base
    "anim_menu",          // name
    sizeof(AnimMenuData), // ext_size
    UI_SIZE_CONTENT,      // width_def
    UI_SIZE_CONTENT,      // height_def
    nullptr,              // constructor
    nullptr,              // destructor
    nullptr,              // event
    nullptr,              // draw
    nullptr,              // content_size
};

namespace {

AnimMenuData* data_of(AnimMenu* menu) {
    return kivo_widget_data<AnimMenuData>(menu, &anim_menu_class);
}

uint32_t block_begin(const AnimMenuData* d, uint32_t item) {
    // For example, with 20 idle and 10 transition frames, item 1's block begins at frame 30.
    return item * (d->idle_frames + d->transition_frames);
}

void play_idle(AnimMenuData* d, uint32_t item, bool wait_end) {
    const uint32_t begin = block_begin(d, item);
    anim_image_set_range(d->anim, begin, begin + d->idle_frames - 1, true, wait_end);
}

// Plays `from`'s transition block once, then loops `to`'s idle block.
void move(AnimMenuData* d, uint32_t from, uint32_t to) {
    // With 20 idle and 10 transition frames, moving from item 1 plays frames 50..59 and then loops
    // item 0's frames 0..19.
    const uint32_t begin = block_begin(d, from) + d->idle_frames;
    anim_image_set_range(d->anim, begin, begin + d->transition_frames - 1, false, false);
    play_idle(d, to, true);
    // The index changes at once, so get_index reports the target while the transition is still
    // playing.
    d->index = to;
}

bool anim_menu_input(Widget* widget, const InputEvent* event) {
    AnimMenuData* d = data_of(reinterpret_cast<AnimMenu*>(widget));
    // Long, repeat and other press types return false, leaving them unhandled.
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        // Up on item 1 moves nothing but is still consumed.
        if(d->idle_frames && d->index == 0) move(d, 0, 1);
        return true;
    case InputKeyDown:
        if(d->idle_frames && d->index == 1) move(d, 1, 0);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        if(d->callback) d->callback(d->index, d->context);
        return true;
    default: return false;
    }
}

} // namespace

AnimMenu* anim_menu_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&anim_menu_class, parent);
    auto* d = static_cast<AnimMenuData*>(ui_obj_class_data(widget_get_obj(widget), &anim_menu_class));
    d->anim = anim_image_alloc(widget);
    widget_set_input_feed_callback(widget, anim_menu_input);
    return reinterpret_cast<AnimMenu*>(widget);
}

void anim_menu_free(AnimMenu* menu) {
    // data_of is called only for its class check, and its result is ignored.
    data_of(menu);
    widget_free(reinterpret_cast<Widget*>(menu));
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    data_of(menu);
    return reinterpret_cast<Widget*>(menu);
}

void anim_menu_set_source(AnimMenu* menu, const char* file, uint32_t idle_frames, uint32_t transition_frames) {
    AnimMenuData* d = data_of(menu);
    quon_check(file);
    quon_check(idle_frames > 0 && transition_frames > 0);
    d->idle_frames = idle_frames;
    d->transition_frames = transition_frames;
    // The index resets to 0 even if loading fails; the idle loop starts only when
    // anim_image_set_source returns true.
    d->index = 0;
    if(anim_image_set_source(d->anim, file)) play_idle(d, 0, false);
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    AnimMenuData* d = data_of(menu);
    d->callback = callback;
    d->context = context;
}

uint32_t anim_menu_get_index(AnimMenu* menu) {
    return data_of(menu)->index;
}
