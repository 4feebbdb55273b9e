// The scene stack and the scenes' private data blocks.

#include "scene_manager.h"

#include <core/check.h>

#include <cstdlib>
#include <vector>

// Owns the data blocks, freed in scene_manager_free, but not the scene table, which must outlive
// the manager.
struct SceneManager {
    const Scene* scenes;
    uint32_t scene_count;
    void* context;
    std::vector<void*> scene_data;        // one block per scene, null without data
    std::vector<uint32_t> scene_id_stack; // the top is the current scene
};

namespace {

// Callbacks are optional: a scene with a null enter or exit callback is simply skipped.
void scene_enter(SceneManager* manager, uint32_t scene_id) {
    if(manager->scenes[scene_id].enter_callback) manager->scenes[scene_id].enter_callback(manager->context);
}

void scene_exit(SceneManager* manager, uint32_t scene_id) {
    if(manager->scenes[scene_id].exit_callback) manager->scenes[scene_id].exit_callback(manager->context);
}

// Only the top scene sees events; with an empty stack or no event callback the event counts as not
// consumed.
bool scene_event(SceneManager* manager, const SceneManagerEvent& event) {
    if(manager->scene_id_stack.empty()) return false;
    const Scene& scene = manager->scenes[manager->scene_id_stack.back()];
    return scene.event_callback ? scene.event_callback(&event, manager->context) : false;
}

} // namespace

SceneManager* scene_manager_alloc(const Scene* scenes, uint32_t scene_count, void* context) {
    quon_check(scenes);
    quon_check(scene_count > 0);
    SceneManager* manager = new SceneManager{scenes, scene_count, context, {}, {}};
    // Scenes with a data_size of 0 keep a null entry.
    manager->scene_data.resize(scene_count, nullptr);
    for(uint32_t i = 0; i < scene_count; i++) {
        // Zeroed, so a scene entered the first time finds its fields cleared.
        if(scenes[i].data_size) manager->scene_data[i] = calloc(1, scenes[i].data_size);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    quon_check(manager);
    // Only the top scene is exited here, because the scenes below it were already exited when they
    // were covered.
    if(!manager->scene_id_stack.empty()) scene_exit(manager, manager->scene_id_stack.back());
    for(void* data : manager->scene_data) free(data);
    delete manager;
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    quon_check(manager);
    quon_check(scene_id < manager->scene_count);
    // The exit runs while the old scene is still on top, so its exit callback still gets its own
    // block as the current scene's data.
    if(!manager->scene_id_stack.empty()) scene_exit(manager, manager->scene_id_stack.back());
    manager->scene_id_stack.push_back(scene_id);
    scene_enter(manager, scene_id);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    quon_check(manager);
    if(manager->scene_id_stack.empty()) return false;
    // The exit comes before the pop for the same reason; when the popped scene was the last one,
    // nothing is entered and false is returned.
    scene_exit(manager, manager->scene_id_stack.back());
    manager->scene_id_stack.pop_back();
    if(manager->scene_id_stack.empty()) return false;
    scene_enter(manager, manager->scene_id_stack.back());
    return true;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    quon_check(manager);
    quon_check(scene_id < manager->scene_count);
    auto& stack = manager->scene_id_stack;
    quon_check(!stack.empty());
    // Find the entry before any change, so a missing scene stops here with the stack intact.
    size_t found = stack.size() - 1;
    bool is_found = false;
    // The top is never matched, because found is decremented before each test. Example: with the
    // stack Start, Overview, Timer, Progress, Next and scene_id Timer, found stops at 2, resize(2)
    // leaves Start, Overview, and the push makes Start, Overview, Timer.
    while(found > 0) {
        found--;
        if(stack[found] == scene_id) {
            is_found = true;
            break;
        }
    }
    quon_check(is_found);
    // Only the top is exited; the entries cut away above found were already exited when they were
    // covered.
    scene_exit(manager, stack.back());
    stack.resize(found);
    stack.push_back(scene_id);
    scene_enter(manager, scene_id);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    quon_check(manager);
    return scene_event(manager, {SceneManagerEventTypeCustom, event});
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    quon_check(manager);
    // A scene that consumes Back stays current; otherwise the stack pops.
    if(scene_event(manager, {SceneManagerEventTypeBack, 0})) return true;
    return scene_manager_previous_scene(manager);
}

uint32_t scene_manager_get_current_scene_id(SceneManager* manager) {
    quon_check(manager);
    quon_check(!manager->scene_id_stack.empty());
    return manager->scene_id_stack.back();
}

// The empty-stack check happens inside scene_manager_get_current_scene_id.
void* scene_manager_get_current_scene_data(SceneManager* manager) {
    return manager->scene_data[scene_manager_get_current_scene_id(manager)];
}

void* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id) {
    quon_check(manager);
    quon_check(scene_id < manager->scene_count);
    return manager->scene_data[scene_id];
}

size_t scene_manager_get_stack_size(SceneManager* manager) {
    quon_check(manager);
    return manager->scene_id_stack.size();
}
