#pragma once

// The frame-range state machine of the animation module, apart from the widget: which frame
// the next tick reads, where it seeks, when a waiting range takes over and when playing stops.
// Frames come from a reader (the storage file in the widget, memory in tests).

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t begin_idx;
    uint32_t end_idx;
    bool loop;
} AnimImageRange;

typedef struct {
    /// Moves the read position to `offset` bytes from the file's start; false on failure.
    bool (*seek)(uint64_t offset, void* context);
    /// Reads up to `size` bytes; returns how many arrived.
    uint32_t (*read)(void* buffer, uint32_t size, void* context);
    void* context;
} AnimImageReader;

typedef struct {
    uint32_t frame_count;
    uint32_t frame_size;
    uint32_t current_idx;
    AnimImageRange current_range;
    AnimImageRange waiting_range;
    bool has_waiting_range;
    /// A non-looping range has played to its end and nothing waits: the timer is paused.
    bool finished;
    /// The read position is not where the current frame starts (after a failed read or seek).
    bool lost_position;
} AnimImagePlayer;

typedef struct {
    bool frame_read; // the frame buffer holds a new frame: redraw
    bool pause;      // pause the timer
} AnimImageTickResult;

/// Starts over for a freshly loaded file: range 0..frame_count − 1 looping, index 0.
void anim_image_player_reset(AnimImagePlayer* player, uint32_t frame_count, uint32_t frame_size);

/// Sets a range (end < begin is a programming error; bounds are clamped to the last frame).
/// Returns true when the range takes effect at once, so the caller runs one tick right away. A
/// waiting range set after a range without loop has finished follows at the next tick.
bool anim_image_player_set_range(AnimImagePlayer* player, uint32_t begin, uint32_t end, bool loop, bool wait_end);

void anim_image_player_set_loop(AnimImagePlayer* player, bool loop);

/// Drops the waiting range and goes back to the current range's begin.
void anim_image_player_rewind(AnimImagePlayer* player);

/// One timer period: reads the current frame into `frame_buffer` (frame_size bytes) and
/// advances. A failed seek or read is logged and leaves the index where it was.
AnimImageTickResult anim_image_player_tick(AnimImagePlayer* player, const AnimImageReader* reader,
                                           uint8_t* frame_buffer);

#ifdef __cplusplus
}
#endif
