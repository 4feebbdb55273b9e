// The warning panels: the table of warnings, which one is shown, the labels on both displays'
// System layer and the input callback that locks keys while a warning asks for it.

#include "supervisor_i.h"

#include <core/check.h>
#include <core/log.h>

#include <bit>

#define TAG "Supervisor"

namespace {

constexpr float kPanelOpacity = 0.9f;
constexpr int32_t kBackLineSpacing = 4;
constexpr Color kBlack = {0, 0, 0};

// A dark label over the whole display: half the display's size as padding on every side of the
// centred text, so the background reaches past every edge.
Label* panel_alloc(Gui* gui, GuiDisplayId display) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display);
    Label* label = label_alloc(root);
    Widget* base = label_get_base(label);
    const int32_t pad_x = widget_get_width(root) / 2;
    const int32_t pad_y = widget_get_height(root) / 2;
    widget_set_padding(base, pad_x, pad_x, pad_y, pad_y);
    widget_set_align(base, AlignCenter);
    widget_set_background_color(base, kBlack, kPanelOpacity);
    label_set_text_align(label, TextAlignCenter);
    if(display == GuiDisplayIdBack) label_set_line_spacing(label, kBackLineSpacing);
    return label;
}

} // namespace

const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax] = {
    // BatteryNotReady
    {"Battery not present\nConnect battery", "Battery not present\nPlease connect battery\n>_<", true, nullptr},
    // BatteryCritical
    {"Connect charger\nPower off in 30 sec.", "Battery critical\nPlease connect charger\nPower off in 30 sec.", false,
     nullptr},
    // StorageNoPartitions
    {"No partitions\nPress OK to format", "Incorrect partitions\nPress OK to format\nDevice will reboot", true,
     supervisor_make_filesystem},
    // StorageNoBackup
    {"Backup corrupted\nPress OK to format", "Backup partition corrupted\nPress OK to format\nDevice will reboot", true,
     supervisor_format_backup},
    // StorageNoExternal
    {"Partition corrupted\nPress OK to format", "Main partition corrupted\nPress OK to format\nDevice will reboot",
     true, supervisor_format_external},
    // BatteryLow
    {"Battery low", "Battery low", false, nullptr},
    // IntercomError
    {"Intercom error\nUpdate firmware", "Intercom error\nPlease update firmware", true, nullptr},
};

SupervisorWarningType supervisor_warning_shown(uint32_t warnings) {
    const uint32_t known = warnings & ((1U << SupervisorWarningTypeMax) - 1U);
    if(known == 0) return SupervisorWarningTypeMax;
    return static_cast<SupervisorWarningType>(std::countr_zero(known));
}

void supervisor_update_warning(SupervisorGui* gui, SupervisorWarningType type, bool add) {
    quon_check(gui && gui->gui);
    quon_check(type < SupervisorWarningTypeMax);
    gui_lock(gui->gui);
    if(add) {
        gui->current_warnings |= 1U << type;
    } else {
        gui->current_warnings &= ~(1U << type);
    }
    const SupervisorWarningType shown = supervisor_warning_shown(gui->current_warnings);
    if(shown == SupervisorWarningTypeMax) {
        if(gui->front_label) label_free(gui->front_label);
        if(gui->back_label) label_free(gui->back_label);
        gui->front_label = nullptr;
        gui->back_label = nullptr;
        gui->input_locked = false;
        gui->ok_callback = nullptr;
    } else {
        const SupervisorWarning& warning = supervisor_warnings[shown];
        gui->input_locked = warning.input_locked;
        gui->ok_callback = warning.ok_callback;
        if(!gui->back_label) gui->back_label = panel_alloc(gui->gui, GuiDisplayIdBack);
        label_set_text(gui->back_label, warning.back_text);
        if(!gui->front_label) gui->front_label = panel_alloc(gui->gui, GuiDisplayIdFront);
        label_set_text(gui->front_label, warning.front_text);
    }
    gui_unlock(gui->gui);
}

void supervisor_gui_set_text(SupervisorGui* gui, const char* front_text, const char* back_text) {
    quon_check(gui && gui->gui);
    gui_lock(gui->gui);
    if(front_text && gui->front_label) label_set_text(gui->front_label, front_text);
    if(back_text && gui->back_label) label_set_text(gui->back_label, back_text);
    gui_unlock(gui->gui);
}

// GUI thread, lock held: reads the fields the supervisor thread writes under the same lock.
bool supervisor_input_callback(const InputEvent* event, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    const SupervisorGui& gui = supervisor->gui;
    if(gui.ok_callback && event->key == InputKeyOk && event->type == InputTypePress) {
        // Never wait here: the GUI lock is held, and the supervisor thread may be waiting for
        // it with a full queue. A press that finds the queue full is dropped.
        SupervisorEvent ok = {SupervisorEventTypeOKPressed, nullptr};
        if(quon_message_queue_put(supervisor->message_queue, &ok, 0) != QuonStatusOk) {
            QUON_LOG_W(TAG, "OK press dropped: queue full");
        }
        return true;
    }
    return gui.input_locked;
}
