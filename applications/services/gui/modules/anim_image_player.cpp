#include "anim_image_player.h"

#include "anim_image_file.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "AnimImage"

void anim_image_player_reset(AnimImagePlayer* player, uint32_t frame_count, uint32_t frame_size) {
    quon_check(player && frame_count > 0);
    *player = AnimImagePlayer{};
    player->frame_count = frame_count;
    player->frame_size = frame_size;
    player->current_range = AnimImageRange{0, frame_count - 1, true};
}

bool anim_image_player_set_range(AnimImagePlayer* player, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    quon_check(player && player->frame_count > 0);
    quon_check(end >= begin);
    const uint32_t last = player->frame_count - 1;
    const AnimImageRange range{begin > last ? last : begin, end > last ? last : end, loop};
    if(wait_end && player->finished) {
        // The current range has played to its end already: the new one follows at the next
        // tick (the last frame still gets its period on screen).
        player->current_range = range;
        player->current_idx = range.begin_idx;
        player->has_waiting_range = false;
        player->finished = false;
        return false;
    }
    if(wait_end) {
        player->waiting_range = range;
        player->has_waiting_range = true;
        return false;
    }
    player->current_range = range;
    player->current_idx = range.begin_idx;
    player->has_waiting_range = false;
    player->finished = false;
    return true;
}

void anim_image_player_set_loop(AnimImagePlayer* player, bool loop) {
    quon_check(player);
    player->current_range.loop = loop;
}

void anim_image_player_rewind(AnimImagePlayer* player) {
    quon_check(player);
    player->has_waiting_range = false;
    player->current_idx = player->current_range.begin_idx;
    player->finished = false;
}

AnimImageTickResult anim_image_player_tick(AnimImagePlayer* player, const AnimImageReader* reader,
                                           uint8_t* frame_buffer) {
    quon_check(player && reader && frame_buffer);
    AnimImageTickResult result{false, false};
    // A card that went away fails every tick: only the first failure of a run is logged, so the
    // log is not flooded at the frame rate.
    const bool already_failing = player->lost_position;
    // Frames of a range are read one after the other; the position is set at the range's
    // begin, and again after a failure left it somewhere inside a frame.
    if(player->current_idx == player->current_range.begin_idx || player->lost_position) {
        const uint64_t offset =
            ANIM_IMAGE_FILE_HEADER_SIZE + uint64_t(player->current_idx) * uint64_t(player->frame_size);
        if(!reader->seek(offset, reader->context)) {
            if(!already_failing) QUON_LOG_E(TAG, "Failed to seek animation file");
            player->lost_position = true;
            return result;
        }
        player->lost_position = false;
    }
    if(reader->read(frame_buffer, player->frame_size, reader->context) != player->frame_size) {
        if(!already_failing) QUON_LOG_E(TAG, "Failed to read a frame from file");
        player->lost_position = true;
        return result;
    }
    result.frame_read = true;
    player->finished = false;

    player->current_idx++;
    if(player->current_idx > player->current_range.end_idx) {
        if(player->has_waiting_range) {
            // The waiting range follows without a gap and plays at least once, looping or not.
            player->current_range = player->waiting_range;
            player->has_waiting_range = false;
            player->current_idx = player->current_range.begin_idx;
        } else {
            player->current_idx = player->current_range.begin_idx;
            if(!player->current_range.loop) {
                player->finished = true;
                result.pause = true;
            }
        }
    }
    return result;
}
