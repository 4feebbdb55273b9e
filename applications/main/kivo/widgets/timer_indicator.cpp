/*
 * Shows the animation file for the current work or rest state inside a widget whose width follows
 * its content. set_state either swaps the looping state file at once or, only when going from
 * WorkBig to Work, starts one ui_anim on the widget that narrows it from 70 to 40 pixels while the
 * transition file plays. The anim's completion restores content width and shows the state file
 * that is current then. show_state_file reads the paths kept by set_anim_sources.
 */
#include "timer_indicator.h"

#include "kivo_widget_i.h"

namespace {

constexpr int32_t kMorphFromWidth = 70;
constexpr int32_t kMorphToWidth = 40;
constexpr uint32_t kMorphMs = 666;

struct TimerIndicatorData {
    AnimImage* anim;
    TimerIndicatorAnimSources sources;
    TimerIndicatorState state;
};

} // namespace

extern "C" const ui_class_t timer_indicator_class = {
    &widget_class,              // base
    "timer_indicator",          // name
    sizeof(TimerIndicatorData), // ext_size
    UI_SIZE_CONTENT,            // width_def
    UI_SIZE_CONTENT,            // height_def
    nullptr,                    // constructor
    nullptr,                    // destructor
    nullptr,                    // event
    nullptr,                    // draw
    nullptr,                    // content_size
};

namespace {

TimerIndicatorData* data_of(TimerIndicator* indicator) {
    return kivo_widget_data<TimerIndicatorData>(indicator, &timer_indicator_class);
}

TimerIndicatorData* data_of_obj(ui_obj_t* obj) {
    return static_cast<TimerIndicatorData*>(ui_obj_class_data(obj, &timer_indicator_class));
}

// Indexes by d->state, so callers keep it below TimerIndicatorStateMax. A null path leaves
// whatever file is loaded untouched.
void show_state_file(TimerIndicatorData* d) {
    const char* path = d->sources.states[d->state];
    if(path) anim_image_set_source(d->anim, path); // loops from frame 0
}

void morph_width(void* var, int32_t value) {
    ui_obj_set_width(static_cast<ui_obj_t*>(var), value);
}

// Ends the morph: the widget goes back to content width, then the state's looping file replaces
// the transition.
void morph_done(ui_anim_t* anim) {
    auto* obj = static_cast<ui_obj_t*>(anim->var);
    ui_obj_set_width(obj, UI_SIZE_CONTENT);
    show_state_file(data_of_obj(obj));
}

} // namespace

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&timer_indicator_class, parent);
    auto* d = data_of_obj(widget_get_obj(widget));
    // Max is no real state, so the first set_state never morphs, and get_state reports Max until
    // then.
    d->state = TimerIndicatorStateMax;
    d->anim = anim_image_alloc(widget);
    return reinterpret_cast<TimerIndicator*>(widget);
}

void timer_indicator_free(TimerIndicator* indicator) {
    data_of(indicator);
    widget_free(reinterpret_cast<Widget*>(indicator));
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    data_of(indicator);
    return reinterpret_cast<Widget*>(indicator);
}

void timer_indicator_set_anim_sources(TimerIndicator* indicator, const TimerIndicatorAnimSources* sources) {
    TimerIndicatorData* d = data_of(indicator);
    quon_check(sources);
    d->sources = *sources;
}

void timer_indicator_set_state(TimerIndicator* indicator, TimerIndicatorState state) {
    TimerIndicatorData* d = data_of(indicator);
    quon_check(state < TimerIndicatorStateMax);
    ui_obj_t* obj = kivo_obj(indicator);
    // Example: WorkBig then Work morphs; Work then Work, or Rest then Work, just restarts Work's
    // file from frame 0.
    const bool morph = d->state == TimerIndicatorStateWorkBig && state == TimerIndicatorStateWork;
    d->state = state;
    if(!morph) {
        // A morph still running ends here: the new state's file at its own width.
        if(ui_anim_delete(obj, morph_width)) ui_obj_set_width(obj, UI_SIZE_CONTENT);
        show_state_file(d);
        return;
    }
    // Without a transition file, or if it fails to load, the width still narrows while the
    // previous file keeps playing.
    const char* transition = d->sources.transitions[TimerIndicatorTransitionOffToSimple];
    if(transition && anim_image_set_source(d->anim, transition))
        anim_image_set_range(d->anim, 0, UINT32_MAX, false, false);
    ui_anim_t anim;
    ui_anim_init(&anim);
    anim.var = obj;
    anim.exec_cb = morph_width;
    anim.start_value = kMorphFromWidth;
    anim.end_value = kMorphToWidth;
    anim.duration = kMorphMs;
    // Bezier control points on a 0 to 1024 scale.
    kivo_anim_set_bezier(&anim, 307, 0, 307, 1024);
    anim.completed_cb = morph_done;
    // Keyed by obj and morph_width, which is how the next non-morph set_state finds and deletes
    // it.
    ui_anim_start(&anim);
}

TimerIndicatorState timer_indicator_get_state(TimerIndicator* indicator) {
    return data_of(indicator)->state;
}

AnimImage* timer_indicator_get_anim_image(TimerIndicator* indicator) {
    return data_of(indicator)->anim;
}
