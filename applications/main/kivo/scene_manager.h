#pragma once

// A small scene manager: a table of scenes and a stack of scene ids whose top is the current
// scene. Each scene that asks for private data gets one block at creation, kept until the
// manager is freed, so a scene's data survives leaving and re-entering it. Every call takes a
// non-null manager; misuse (a bad id, a count of 0) is a programming error.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event; // the custom event value
} SceneManagerEvent;

typedef struct {
    void (*enter_callback)(void* context);
    void (*exit_callback)(void* context);
    /// True when the scene consumed the event.
    bool (*event_callback)(const SceneManagerEvent* event, void* context);
    size_t data_size; // bytes of the scene's private data (0: none)
} Scene;

typedef struct SceneManager SceneManager;

/// `scenes` (not copied) holds `scene_count` (> 0) scenes; `context` goes to every callback.
SceneManager* scene_manager_alloc(const Scene* scenes, uint32_t scene_count, void* context);

/// Exits the current scene, if any, then frees every data block.
void scene_manager_free(SceneManager* manager);

/// Exits the current scene (if any), pushes `scene_id` and enters it.
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);

/// Exits and pops the current scene; enters the one below it and returns true, or false when
/// the stack is (or became) empty.
bool scene_manager_previous_scene(SceneManager* manager);

/// Exits and pops the current scene, cuts the stack back to the most recent earlier entry of
/// `scene_id` (it and everything above it go without exit calls), pushes `scene_id` and enters
/// it. The scene must be on the stack below the current one (a programming error otherwise).
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);

/// Gives {Custom, event} to the current scene; false without one.
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);

/// Gives {Back} to the current scene; one that does not consume it is left as by
/// scene_manager_previous_scene, whose result is returned.
bool scene_manager_handle_back_event(SceneManager* manager);

/// The current scene's id; a programming error on an empty stack.
uint32_t scene_manager_get_current_scene_id(SceneManager* manager);

/// The current scene's data block (null for a scene without data); a programming error on an
/// empty stack.
void* scene_manager_get_current_scene_data(SceneManager* manager);

/// Any scene's data block, on the stack or not (null for a scene without data).
void* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id);

/// Depth of the scene stack.
size_t scene_manager_get_stack_size(SceneManager* manager);

#ifdef __cplusplus
}
#endif
