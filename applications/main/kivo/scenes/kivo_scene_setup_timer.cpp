// SetupTimer: the timer configuration as two value lists, the front one with change callbacks,
// the one under the navigation header following the same keys. Only the items of the chosen
// mode are shown (and can be selected). Leaving always gives the configuration to the engine
// and saves it.

#include "kivo_scenes.h"

#include <core/log.h>

#define TAG "Kivo"

namespace {

constexpr int32_t kBackListHeight = 58;
constexpr size_t kFront = 0;
constexpr size_t kBack = 1;

struct Range {
    int32_t min;
    int32_t max;
    int32_t step;
};
constexpr Range kTimeRange{5, 1440, 5};
constexpr Range kIntervalRange{5, 480, 5};
constexpr Range kCyclesRange{2, 35, 1};

// Which items each mode shows.
constexpr bool kVisible[KivoTimerModeMax][KivoSetupItemMax] = {
    // Mode, Time, Work, Rest, Cycles, Autostart, Demo mode
    {true, false, false, false, false, false, true}, // Infinite ("Off")
    {true, true, false, false, false, false, true},  // Simple
    {true, false, true, true, true, true, true},     // Interval
};

// Shows the mode's items and rebuilds the list's focus order from them. The Mode item is first,
// always shown and keeps the focus (it is the one being changed), so only the rows after it
// leave the focus group and join it again in table order.
void apply_visibility(KivoSetupContainer* container, KivoTimerMode mode) {
    quon_check(mode < KivoTimerModeMax);
    ui_obj_t* mode_row = reinterpret_cast<ui_obj_t*>(container->items[KivoSetupItemMode]);
    ui_group_t* group = ui_obj_get_group(mode_row);
    quon_check(group);
    for(size_t i = KivoSetupItemMode + 1; i < KivoSetupItemMax; i++) {
        ui_group_remove_obj(reinterpret_cast<ui_obj_t*>(container->items[i]));
    }
    for(size_t i = KivoSetupItemMode + 1; i < KivoSetupItemMax; i++) {
        ui_obj_t* row = reinterpret_cast<ui_obj_t*>(container->items[i]);
        if(kVisible[mode][i]) {
            ui_obj_remove_flag(row, UI_OBJ_FLAG_HIDDEN);
            ui_group_add_obj(group, row);
        } else {
            ui_obj_add_flag(row, UI_OBJ_FLAG_HIDDEN);
        }
    }
}

// GUI thread, lock held: the front list's changes go into the working copy.
void item_changed(VarItem* item, void* context) {
    auto* data = static_cast<KivoSceneSetupTimerData*>(context);
    KivoSetupContainer& front = data->containers[kFront];
    KivoTimerConfig& config = data->timer_config;
    const int32_t value = var_item_get_value(item);
    if(item == front.items[KivoSetupItemMode]) {
        config.mode = KivoTimerMode(value);
        for(KivoSetupContainer& container : data->containers) apply_visibility(&container, config.mode);
    } else if(item == front.items[KivoSetupItemTime]) {
        config.time_mn = uint32_t(value);
    } else if(item == front.items[KivoSetupItemWork]) {
        config.work_time_mn = uint32_t(value);
    } else if(item == front.items[KivoSetupItemRest]) {
        config.rest_time_mn = uint32_t(value);
    } else if(item == front.items[KivoSetupItemCycles]) {
        config.cycle_count = uint32_t(value);
    } else if(item == front.items[KivoSetupItemAutostart]) {
        config.enable_autostart = value != 0;
    } else if(item == front.items[KivoSetupItemDemoMode]) {
        config.enable_demo_mode = value != 0;
    }
}

VarItem* add_time_item(VarItemList* list, const char* label, const Range& range, uint32_t value,
                       VarItemChangeCallback callback, void* context) {
    VarItem* item = var_item_list_add_timebox(list, label, range.min, range.max, range.step, callback, context);
    var_item_set_value(item, kivo_snap_to_grid(value, range.min, range.max, range.step));
    return item;
}

void fill(KivoSetupContainer* container, const KivoTimerConfig& config, VarItemChangeCallback callback, void* context) {
    VarItemList* list = container->list;
    VarItem** items = container->items;
    items[KivoSetupItemMode] = var_item_list_add_selector(list, "Mode", nullptr, kivo_timer_get_mode_names(),
                                                          KivoTimerModeMax, callback, context);
    var_item_set_value(items[KivoSetupItemMode], int32_t(config.mode));
    items[KivoSetupItemTime] = add_time_item(list, "Time", kTimeRange, config.time_mn, callback, context);
    items[KivoSetupItemWork] = add_time_item(list, "Work", kIntervalRange, config.work_time_mn, callback, context);
    items[KivoSetupItemRest] = add_time_item(list, "Rest", kIntervalRange, config.rest_time_mn, callback, context);
    items[KivoSetupItemCycles] = var_item_list_add_spinbox(list, "Cycles", nullptr, kCyclesRange.min, kCyclesRange.max,
                                                           kCyclesRange.step, callback, context);
    var_item_set_value(items[KivoSetupItemCycles],
                       kivo_snap_to_grid(config.cycle_count, kCyclesRange.min, kCyclesRange.max, kCyclesRange.step));
    items[KivoSetupItemAutostart] = var_item_list_add_switch(list, "Autostart", callback, context);
    var_item_set_value(items[KivoSetupItemAutostart], config.enable_autostart ? 1 : 0);
    items[KivoSetupItemDemoMode] = var_item_list_add_switch(list, "Demo mode", callback, context);
    var_item_set_value(items[KivoSetupItemDemoMode], config.enable_demo_mode ? 1 : 0);
    apply_visibility(container, config.mode);
}

} // namespace

void kivo_scene_setup_timer_on_enter(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneSetupTimerData>(app);
    data->app = app;
    KivoTimerConfig config = app->settings.timer_config;
    quon_check(config.mode < KivoTimerModeMax);
    // A hand-edited file may hold values the lists cannot show: they are brought onto the
    // lists' grid here, and what is shown is what leaving will save.
    const KivoTimerConfig as_read = config;
    config.time_mn = uint32_t(kivo_snap_to_grid(config.time_mn, kTimeRange.min, kTimeRange.max, kTimeRange.step));
    config.work_time_mn =
        uint32_t(kivo_snap_to_grid(config.work_time_mn, kIntervalRange.min, kIntervalRange.max, kIntervalRange.step));
    config.rest_time_mn =
        uint32_t(kivo_snap_to_grid(config.rest_time_mn, kIntervalRange.min, kIntervalRange.max, kIntervalRange.step));
    config.cycle_count =
        uint32_t(kivo_snap_to_grid(config.cycle_count, kCyclesRange.min, kCyclesRange.max, kCyclesRange.step));
    if(config.time_mn != as_read.time_mn || config.work_time_mn != as_read.work_time_mn ||
       config.rest_time_mn != as_read.rest_time_mn || config.cycle_count != as_read.cycle_count) {
        QUON_LOG_W(TAG, "Settings off the setup grid adjusted: time %lu, work %lu, rest %lu, cycles %lu",
                   (unsigned long)config.time_mn, (unsigned long)config.work_time_mn,
                   (unsigned long)config.rest_time_mn, (unsigned long)config.cycle_count);
    }

    gui_lock(app->gui);
    data->timer_config = config;
    data->containers[kFront].list = var_item_list_alloc(app->front_window);
    fill(&data->containers[kFront], config, item_changed, data);
    data->containers[kBack].list = var_item_list_alloc(nav_stack_get_base(app->nav_stack));
    widget_set_height(var_item_list_get_base(data->containers[kBack].list), kBackListHeight);
    fill(&data->containers[kBack], config, nullptr, nullptr);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

bool kivo_scene_setup_timer_on_event(const SceneManagerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        kivo_pop_location(app);
        return false; // back to Setup
    }
    return false;
}

void kivo_scene_setup_timer_on_exit(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneSetupTimerData>(app);
    gui_lock(app->gui);
    const KivoTimerConfig config = data->timer_config; // the callbacks write it under the lock
    for(KivoSetupContainer& container : data->containers) {
        var_item_list_free(container.list);
        container = {};
    }
    gui_unlock(app->gui);

    // Always saved, even when nothing changed.
    kivo_timer_set_config(app->kivo_timer, &config);
    app->settings.timer_config = config;
    if(!kivo_settings_save(&app->settings)) QUON_LOG_E(TAG, "Cannot save the settings");
}
