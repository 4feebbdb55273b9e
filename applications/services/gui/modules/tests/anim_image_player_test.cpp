// The range and tick state machine of the animation module over an in-memory file whose
// frames are filled with their own index, so the frame buffer tells which frame was read.
#include <modules/anim_image_file.h>
#include <modules/anim_image_player.h>

#include <quon_test/log_capture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each frame byte holds the frame's index, so byte 0 of the read buffer tells which frame was
// read.
constexpr uint32_t kFrameSize = 4;

// In-memory file whose seek and read hooks count seeks and can fail when asked.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    int seeks = 0;
    bool fail_seek = false;
    uint32_t short_reads = 0; // this many next reads return one byte less

    // The header bytes are zeros, so frame f starts at ANIM_IMAGE_FILE_HEADER_SIZE + 4 f.
    explicit MemoryFile(uint32_t frames) : bytes(ANIM_IMAGE_FILE_HEADER_SIZE, 0) {
        for(uint32_t f = 0; f < frames; f++) bytes.insert(bytes.end(), kFrameSize, uint8_t(f));
    }
    AnimImageReader reader() {
        // Every call is counted, failed ones too. Offsets past the end are refused, but an offset
        // equal to the size is allowed.
        return AnimImageReader{[](uint64_t offset, void* c) {
                                   auto* self = static_cast<MemoryFile*>(c);
                                   self->seeks++;
                                   if(self->fail_seek || offset > self->bytes.size()) return false;
                                   self->position = offset;
                                   return true;
                               },
                               [](void* buffer, uint32_t size, void* c) -> uint32_t {
                                   auto* self = static_cast<MemoryFile*>(c);
                                   // Reads at most what remains after the position, so a read at
                                   // the end returns 0.
                                   uint64_t n = std::min<uint64_t>(size, self->bytes.size() - self->position);
                                   // A pending short read takes one byte off a non-empty read (4
                                   // becomes 3), which the player must treat as a failed frame.
                                   if(self->short_reads > 0 && n > 0) {
                                       self->short_reads--;
                                       n--;
                                   }
                                   memcpy(buffer, self->bytes.data() + self->position, n);
                                   self->position += n;
                                   return uint32_t(n);
                               },
                               this};
    }
};

struct Played {
    std::vector<int> frames; // frame shown per tick, -1 for none
    bool paused = false;
};

// Ticks until `ticks` periods have passed or the timer is paused.
Played play(AnimImagePlayer& player, MemoryFile& file, int ticks) {
    // Stops at the first tick that pauses; that tick's frame is still recorded.
    Played run;
    const AnimImageReader reader = file.reader();
    uint8_t frame[kFrameSize];
    for(int i = 0; i < ticks && !run.paused; i++) {
        const AnimImageTickResult r = anim_image_player_tick(&player, &reader, frame);
        run.frames.push_back(r.frame_read ? frame[0] : -1);
        run.paused = r.pause;
    }
    return run;
}

using Frames = std::vector<int>;

// With 3 frames, 7 ticks give 0,1,2,0,1,2,0. A seek happens only at each pass start (ticks 1, 4
// and 7), hence 3 seeks.
TEST(AnimImagePlayer, FreshFileLoopsOverAllFrames) {
    MemoryFile file(3);
    AnimImagePlayer player;
    anim_image_player_reset(&player, 3, kFrameSize);
    const Played run = play(player, file, 7);
    EXPECT_EQ(run.frames, (Frames{0, 1, 2, 0, 1, 2, 0}));
    EXPECT_FALSE(run.paused);
    EXPECT_EQ(file.seeks, 3) << "frames of a range are read sequentially; seeking only at its begin";
}

// 0..1000 over 10 frames clamps to 0..9 and pauses after 9. Then 1000..2000 clamps to 9..9 and
// loops on frame 9. set_range returns true when the range takes effect at once.
TEST(AnimImagePlayer, RangeBeyondTheFileIsClampedToTheLastFrame) {
    MemoryFile file(10);
    AnimImagePlayer player;
    anim_image_player_reset(&player, 10, kFrameSize);
    EXPECT_TRUE(anim_image_player_set_range(&player, 0, 1000, false, false));
    const Played run = play(player, file, 100);
    EXPECT_EQ(run.frames, (Frames{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(run.paused) << "a range that does not loop stops after its last frame";

    EXPECT_TRUE(anim_image_player_set_range(&player, 1000, 2000, true, false));
    EXPECT_EQ(play(player, file, 3).frames, (Frames{9, 9, 9}));
}

// 1..3 takes effect at once (true) and 7..8 waits (false). After frame 3, the looping case fills
// the remaining 5 ticks with 7,8,7,8,7. The single run shows 7,8 and then pauses.
TEST(AnimImagePlayer, WaitingRangeFollowsWithoutAGap) {
    struct Case {
        bool second_loops;
        Frames expected;
        bool paused;
    };
    for(const Case& c : {Case{true, {1, 2, 3, 7, 8, 7, 8, 7}, false}, Case{false, {1, 2, 3, 7, 8}, true}}) {
        SCOPED_TRACE(c.second_loops ? "looping second range" : "second range once");
        MemoryFile file(10);
        AnimImagePlayer player;
        anim_image_player_reset(&player, 10, kFrameSize);
        EXPECT_TRUE(anim_image_player_set_range(&player, 1, 3, false, false));
        EXPECT_FALSE(anim_image_player_set_range(&player, 7, 8, c.second_loops, true));
        const Played run = play(player, file, 8);
        EXPECT_EQ(run.frames, c.expected);
        EXPECT_EQ(run.paused, c.paused);
    }
}

// The looping 0..2 has shown 0 and 1. The waiting 5..6 starts only after 2, then pauses at its
// end.
TEST(AnimImagePlayer, LoopingRangeGivesWayToTheWaitingOneAtItsEnd) {
    MemoryFile file(10);
    AnimImagePlayer player;
    anim_image_player_reset(&player, 10, kFrameSize);
    anim_image_player_set_range(&player, 0, 2, true, false);
    EXPECT_EQ(play(player, file, 2).frames, (Frames{0, 1}));
    anim_image_player_set_range(&player, 5, 6, false, true);
    const Played run = play(player, file, 10);
    EXPECT_EQ(run.frames, (Frames{2, 5, 6}));
    EXPECT_TRUE(run.paused);
}

// After the range has finished and paused, a waiting range returns false yet plays from the next
// tick.
TEST(AnimImagePlayer, WaitingRangeAfterAFinishedRangeStartsWithTheNextTick) {
    MemoryFile file(10);
    AnimImagePlayer player;
    anim_image_player_reset(&player, 10, kFrameSize);
    anim_image_player_set_range(&player, 0, 1, false, false);
    EXPECT_TRUE(play(player, file, 5).paused);
    // Nothing is left to wait for: replaying 0..1 first would show the finished range again.
    EXPECT_FALSE(anim_image_player_set_range(&player, 4, 5, false, true));
    EXPECT_EQ(play(player, file, 5).frames, (Frames{4, 5}));
}

// Rewind drops the waiting 8..9 and returns to frame 2. Turning off the loop makes 2..4 stop after
// 4.
TEST(AnimImagePlayer, RewindDropsTheWaitingRangeAndLoopFlagChanges) {
    MemoryFile file(10);
    AnimImagePlayer player;
    anim_image_player_reset(&player, 10, kFrameSize);
    anim_image_player_set_range(&player, 2, 4, true, false);
    play(player, file, 2);
    anim_image_player_set_range(&player, 8, 9, true, true);
    anim_image_player_rewind(&player);
    anim_image_player_set_loop(&player, false);
    const Played run = play(player, file, 10);
    EXPECT_EQ(run.frames, (Frames{2, 3, 4}));
    EXPECT_TRUE(run.paused);
}

// The short read of frame 2 gives -1, and the next tick reads frame 2 again. With seeks failing,
// frame 4 still reads in sequence, but the wrap to frame 0 needs a seek, so those ticks give -1.
TEST(AnimImagePlayer, FailedReadOrSeekSkipsTheTickAndFindsItsPlaceAgain) {
    quon_test::LogCapture log;
    log.start();
    MemoryFile file(5);
    AnimImagePlayer player;
    anim_image_player_reset(&player, 5, kFrameSize);
    EXPECT_EQ(play(player, file, 2).frames, (Frames{0, 1}));
    file.short_reads = 1; // the read of frame 2 stops one byte short
    EXPECT_EQ(play(player, file, 3).frames, (Frames{-1, 2, 3})) << "frame 2 read again from its own start";
    EXPECT_NE(log.take().find("[AnimImage] \033[0mFailed to read a frame from file\r\n"), std::string::npos);

    // A run of failures (a card pulled out) is logged once, not at every tick.
    const auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        // Counts every occurrence, resuming one past each match.
        for(size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
        return n;
    };
    const std::string seek_failed = "[AnimImage] \033[0mFailed to seek animation file\r\n";
    file.fail_seek = true;
    EXPECT_EQ(play(player, file, 3).frames, (Frames{4, -1, -1}));
    EXPECT_EQ(count(log.take(), seek_failed), 1u);
    file.fail_seek = false;
    EXPECT_EQ(play(player, file, 2).frames, (Frames{0, 1}));
    file.short_reads = 1;
    play(player, file, 1);
    EXPECT_EQ(count(log.take(), "[AnimImage] \033[0mFailed to read a frame from file\r\n"), 1u)
        << "a new failure after a good frame is logged again";
    log.stop();
}

// The threadsafe style reruns the test binary for the child. A failed quon_check must exit with
// code 99 and print its message.
TEST(AnimImagePlayerDeathTest, RangeEndingBeforeItsBeginIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AnimImagePlayer player;
    anim_image_player_reset(&player, 10, kFrameSize);
    EXPECT_EXIT(anim_image_player_set_range(&player, 5, 3, true, false), ::testing::ExitedWithCode(99),
                "quon_check failed");
}

} // namespace
