// Sound: keys arrive in the GUI thread and become custom events of the application's loop,
// because the audio calls wait for the audio service and must not hold up the GUI thread.

#include "sound.h"

#include <audio.h>
#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <modules/canvas.h>
#include <modules/label.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#include <math.h>

// Prefix for every log line below.
#define TAG "Sound"

namespace {

// Each event is its own bit, so sound_custom_event can test all of them in one events word. Back
// is tested first; when it is set, the loop stops and no other bit in that word is applied.
enum : uint32_t {
    SoundEventBack = 1U << 0,
    SoundEventPlay = 1U << 1,
    SoundEventVolumeUp = 1U << 2,
    SoundEventVolumeDown = 1U << 3,
};

// The volume is kept as a whole step, so each step is 10 % of the master volume. The bar lights 72
// * step / 10 pixels, truncated: step 3 lights 21 of the 72.
constexpr int32_t kVolumeSteps = 10;
constexpr int32_t kBarWidth = 72;
constexpr int32_t kBarHeight = 5;

// Lives on sound_app's stack, and its address is the context of both callbacks. It must outlive
// the loop run and the input callback's registration, which is why sound_app removes the callback
// before it returns.
struct Sound {
    QuonEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    const char* path;
    Label* front_label;
    Canvas* front_bar;
    Label* back_title;
    Label* back_info;
    // Changed after start only through sound_set_volume_step, which clamps it.
    int32_t volume_step; // 0..kVolumeSteps
    // The result of the last audio_play_file call. The back panel shows it, so it tells whether
    // the file could be started, not whether it is still sounding.
    bool playing;
};

// Lock held.
void sound_show(Sound* sound) {
    // Exact, because a step is a tenth: step 7 gives 70.
    const int32_t percent = sound->volume_step * 100 / kVolumeSteps;
    label_set_text_fmt(sound->front_label, "VOL %ld%%", static_cast<long>(percent));
    canvas_draw_begin(sound->front_bar);
    // Every pixel is drawn on each call, lit or dark, so lowering the volume also blanks the
    // pixels that were lit before.
    const int32_t lit = sound->volume_step * kBarWidth / kVolumeSteps;
    for(int32_t y = 0; y < kBarHeight; y++) {
        for(int32_t x = 0; x < kBarWidth; x++) {
            canvas_draw_pixel(sound->front_bar, x, y, x < lit ? Color{0, 200, 255} : Color{24, 24, 24});
        }
    }
    canvas_draw_end(sound->front_bar);
    label_set_text_fmt(sound->back_info, "%s\nVolume: %ld %%\n%s\n\nOk: play  Up/Down: volume\nBack: exit", sound->path,
                       static_cast<long>(percent), sound->playing ? "Playing" : "Cannot play the file");
}

void sound_play(Sound* sound) {
    // The result is stored so the next sound_show reports a file that could not be started.
    sound->playing = audio_play_file(sound->audio, sound->path);
    if(sound->playing) {
        QUON_LOG_I(TAG, "Playing %s", sound->path);
    } else {
        QUON_LOG_E(TAG, "Cannot play %s", sound->path);
    }
}

void sound_set_volume_step(Sound* sound, int32_t step) {
    // Clamping makes Up at 10 or Down at 0 harmless: the step stays at the end and the same volume
    // is set again.
    if(step < 0) step = 0;
    if(step > kVolumeSteps) step = kVolumeSteps;
    sound->volume_step = step;
    // The master volume as a fraction from 0.0 to 1.0: step 4 gives 0.4.
    audio_set_volume(sound->audio, static_cast<float>(step) / kVolumeSteps);
    QUON_LOG_I(TAG, "Volume %ld%%", static_cast<long>(step * 100 / kVolumeSteps));
}

void sound_custom_event(uint32_t events, void* context) {
    Sound* sound = static_cast<Sound*>(context);
    // Once the loop is asked to stop, nothing more is played or redrawn.
    if(events & SoundEventBack) {
        quon_event_loop_stop(sound->event_loop);
        return;
    }
    // Volume bits are applied before Play, so a word carrying both plays at the new volume.
    if(events & SoundEventVolumeUp) sound_set_volume_step(sound, sound->volume_step + 1);
    if(events & SoundEventVolumeDown) sound_set_volume_step(sound, sound->volume_step - 1);
    if(events & SoundEventPlay) sound_play(sound);
    // This runs in the loop's thread, not the GUI thread, so it takes the GUI lock itself before
    // touching the widgets.
    gui_lock(sound->gui);
    sound_show(sound);
    gui_unlock(sound->gui);
}

// GUI thread, lock held.
bool sound_input(const InputEvent* event, void* context) {
    Sound* sound = static_cast<Sound*>(context);
    // Releases and long presses are passed on. Repeat lets a held Up or Down keep stepping the
    // volume, and lets a held Ok or Start play the file again.
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    uint32_t custom = 0;
    switch(event->key) {
    // A repeated Back yields 0: the key is consumed but nothing is posted, so only a short Back
    // ends the app.
    case InputKeyBack: custom = event->type == InputTypeShort ? uint32_t{SoundEventBack} : 0U; break;
    case InputKeyOk:
    case InputKeyStart: custom = SoundEventPlay; break;
    case InputKeyUp: custom = SoundEventVolumeUp; break;
    case InputKeyDown: custom = SoundEventVolumeDown; break;
    default: return false;
    }
    // Only a bit is posted here. The audio and volume calls then run in sound_custom_event, away
    // from the GUI thread.
    if(custom) quon_event_loop_set_custom_event(sound->event_loop, custom);
    return true;
}

} // namespace

// A non-null context is used as the file path string. Only the pointer is kept, so the string must
// stay valid until this returns.
extern "C" int32_t sound_app(void* context) {
    Sound sound = {};
    sound.path = context ? static_cast<const char*>(context) : SOUND_TEST_PATH;
    sound.event_loop = quon_event_loop_alloc();
    quon_event_loop_set_custom_event_callback(sound.event_loop, sound_custom_event, &sound);
    sound.audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
    sound.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    // Starts from the service's current volume, rounded to the nearest step: 0.34 becomes 3.4,
    // which rounds to step 3.
    sound.volume_step = static_cast<int32_t>(lroundf(audio_get_volume(sound.audio) * kVolumeSteps));
    // Runs before the widgets exist. The playing flag it sets is shown by the first sound_show
    // below.
    sound_play(&sound);

    GuiLayer* layer = gui_get_layer(sound.gui, GuiLayerIdMain);
    // The widgets are built under the GUI lock. The input callback is registered last, so no key
    // reaches sound_input before the labels and the bar exist.
    gui_lock(sound.gui);
    Widget* front = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    sound.front_label = label_alloc(front);
    widget_set_align(label_get_base(sound.front_label), AlignTopMid);
    sound.front_bar = canvas_alloc(front, kBarWidth, kBarHeight);
    widget_set_align(canvas_get_base(sound.front_bar), AlignBottomLeft);
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    sound.back_title = label_alloc(back);
    label_set_text(sound.back_title, "Sound test");
    sound.back_info = label_alloc(back);
    ui_obj_set_style_text_font(widget_get_obj(label_get_base(sound.back_info)), gui_font_get("tiny5_8"), UI_PART_MAIN);
    widget_set_pos(label_get_base(sound.back_info), 0, 16);
    sound_show(&sound);
    gui_layer_add_input_callback(layer, sound_input, &sound);
    gui_unlock(sound.gui);

    // Runs until a short Back or the loader's stop signal.
    quon_event_loop_run(sound.event_loop);
    // Whichever way it ended, the tool's sound ends with it.
    audio_stop(sound.audio);

    gui_lock(sound.gui);
    // The input callback is removed first, so no key posts to the loop or touches the widgets
    // while they are freed. The loop itself is freed last.
    gui_layer_remove_input_callback(layer, sound_input);
    label_free(sound.front_label);
    canvas_free(sound.front_bar);
    label_free(sound.back_title);
    label_free(sound.back_info);
    gui_unlock(sound.gui);
    quon_record_close(RECORD_GUI);
    quon_record_close(RECORD_AUDIO);
    quon_event_loop_free(sound.event_loop);
    return 0;
}
