// The Lottie player: the animation centred on the front display's Main layer, a status line on
// the back display's, and a short Back that ends the application.

#include "lottie_player.h"

#include <gui.h>
#include <modules/label.h>
#include <modules/lottie_animation.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "LottiePlayer"

namespace {

struct LottiePlayer {
    QuonEventLoop* event_loop;
    Gui* gui;
    LottieAnimation* animation;
    Label* label;
};

// GUI thread, lock held.
bool lottie_player_input(const InputEvent* event, void* context) {
    LottiePlayer* player = static_cast<LottiePlayer*>(context);
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        quon_event_loop_stop(player->event_loop);
        return true;
    }
    return false;
}

} // namespace

extern "C" int32_t lottie_player_app(void* context) {
    const char* path = context ? static_cast<const char*>(context) : LOTTIE_PLAYER_DEFAULT_PATH;
    LottiePlayer player = {};
    player.event_loop = quon_event_loop_alloc();
    player.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(player.gui, GuiLayerIdMain);

    gui_lock(player.gui);
    player.animation = lottie_animation_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    widget_set_align(lottie_animation_get_base(player.animation), AlignCenter);
    const bool loaded = lottie_animation_set_source(player.animation, path);
    player.label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    widget_set_align(label_get_base(player.label), AlignCenter);
    label_set_text(player.label, loaded ? "Playing Lottie" : "Failed to load Lottie");
    gui_layer_add_input_callback(layer, lottie_player_input, &player);
    gui_unlock(player.gui);
    if(loaded) {
        QUON_LOG_I(TAG, "Playing %s", path);
    } else {
        QUON_LOG_E(TAG, "Failed to load %s", path);
    }

    // Runs until a short Back, or the loader's stop signal, ends the loop.
    quon_event_loop_run(player.event_loop);

    gui_lock(player.gui);
    gui_layer_remove_input_callback(layer, lottie_player_input);
    label_free(player.label);
    lottie_animation_free(player.animation);
    gui_unlock(player.gui);

    quon_record_close(RECORD_GUI);
    quon_event_loop_free(player.event_loop);
    return 0;
}
