// The Lottie service in its own thread, reading files from a card image through the storage
// service: what a task answers and draws, and how it refuses files it cannot render.

#include "../lottie_i.h"

#include <storage_fixture.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A w × h animation of `frames` frames at `fps`: a black background and an 8-pixel-wide red bar
// (full height) moving from the left edge to the right over the animation.
std::string moving_bar(int w, int h, int frames, double fps) {
    char json[2048];
    std::snprintf(
        json, sizeof(json),
        R"({"v":"5.7.4","fr":%g,"ip":0,"op":%d,"w":%d,"h":%d,"nm":"bar","ddd":0,"assets":[],)"
        R"("layers":[{"ddd":0,"ind":1,"ty":4,"nm":"bar","sr":1,"ao":0,"ip":0,"op":%d,"st":0,"bm":0,)"
        R"("ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"a":{"a":0,"k":[0,0,0]},"s":{"a":0,"k":[100,100,100]},)"
        R"("p":{"a":1,"k":[{"t":0,"s":[4,%g,0],"e":[%g,%g,0],"i":{"x":[1],"y":[1]},"o":{"x":[0],"y":[0]}},)"
        R"({"t":%d,"s":[%g,%g,0]}]}},)"
        R"("shapes":[{"ty":"gr","nm":"g","it":[)"
        R"({"ty":"rc","nm":"r","d":1,"s":{"a":0,"k":[8,%d]},"p":{"a":0,"k":[0,0]},"r":{"a":0,"k":0}},)"
        R"({"ty":"fl","nm":"fill","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100},"r":1},)"
        R"({"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"o":{"a":0,"k":100}}]}]}]})",
        fps, frames, w, h, frames, h / 2.0, w - 4.0, h / 2.0, frames - 1, w - 4.0, h / 2.0, h);
    return json;
}

LottieService* service() {
    static LottieService* record = [] {
        storage_test::storage();
        QuonThread* thread = quon_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        quon_thread_set_appid(thread, "lottie");
        quon_thread_start(thread);
        return static_cast<LottieService*>(quon_record_open(RECORD_LOTTIE));
    }();
    return record;
}

// What a task's callback saw: the frame count and a copy of the last frame.
struct Frames {
    std::mutex mutex;
    std::vector<uint32_t> last;
    size_t pixels = 0;
    std::atomic<unsigned> count{0};

    static void callback(const uint8_t* buffer, void* context) {
        Frames* frames = static_cast<Frames*>(context);
        std::lock_guard<std::mutex> guard(frames->mutex);
        const uint32_t* pixels = reinterpret_cast<const uint32_t*>(buffer);
        frames->last.assign(pixels, pixels + frames->pixels);
        frames->count++;
    }
    std::vector<uint32_t> copy() {
        std::lock_guard<std::mutex> guard(mutex);
        return last;
    }
};

// The left-most column of the red bar in a frame of width w, or -1.
int bar_left(const std::vector<uint32_t>& frame, int w) {
    for(int x = 0; x < w && x < static_cast<int>(frame.size()); x++)
        if(frame[static_cast<size_t>(x)] == 0xFFFF0000U) return x;
    return -1;
}

class LottieService_ : public storage_test::StorageTest {};

TEST_F(LottieService_, TaskAnswersAndDrawsAtItsFrameRate) {
    storage_test::run([&] {
        const std::string path = at("bar_72x16.json");
        ASSERT_TRUE(storage_test::write_file(path.c_str(), moving_bar(72, 16, 60, 30)));
        Frames frames;
        frames.pixels = 72 * 16;
        LottieServiceTask* task = lottie_service_task_alloc(service(), Frames::callback, &frames);
        ASSERT_NE(task, nullptr);

        // Nothing loaded: no info, no start, no override.
        LottieServiceTaskInfo info{-1, -1, 1};
        EXPECT_FALSE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_width, -1);
        EXPECT_FALSE(lottie_service_task_start(task));
        EXPECT_FALSE(lottie_service_task_override_slot(task, R"({"**":{"fill_color":[0,1,0]}})"));
        quon_delay_ms(50);
        EXPECT_EQ(frames.count.load(), 0U);

        ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
        ASSERT_TRUE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_width, 72);
        EXPECT_EQ(info.canvas_height, 16);
        EXPECT_EQ(info.canvas_buf_size, 4608U);
        EXPECT_EQ(task->fps, 30.0);
        EXPECT_EQ(task->max_frame, 59.0);

        // The first frame comes at once, then the bar moves right as time passes.
        ASSERT_TRUE(lottie_service_task_start(task));
        ASSERT_TRUE(runtime_test::wait_for([&] { return frames.count.load() >= 1; }));
        const int first = bar_left(frames.copy(), 72);
        EXPECT_GE(first, 0);
        EXPECT_LE(first, 2);
        EXPECT_EQ(frames.copy()[71], 0U) << "transparent where nothing is drawn";
        ASSERT_TRUE(runtime_test::wait_for([&] { return bar_left(frames.copy(), 72) > first + 8; }));

        // A colour override by key path repaints the bar; a property the renderer lacks is refused
        // and changes nothing.
        EXPECT_FALSE(lottie_service_task_override_slot(task, R"({"**":{"fill_color":[0,0,1],"glow":1}})"));
        EXPECT_FALSE(lottie_service_task_override_slot(task, "not json"));
        EXPECT_FALSE(lottie_service_task_override_slot(task, R"({"**":{"fill_color":[0,2,0]}})"));
        auto has = [&](uint32_t argb) {
            for(uint32_t px : frames.copy())
                if(px == argb) return true;
            return false;
        };
        quon_delay_ms(100);
        EXPECT_TRUE(has(0xFFFF0000U));
        EXPECT_TRUE(lottie_service_task_override_slot(task, R"({"**":{"fill_color":[0,1,0]}})"));
        EXPECT_TRUE(runtime_test::wait_for([&] { return has(0xFF00FF00U) && !has(0xFFFF0000U); }));

        // After free no frame follows.
        lottie_service_task_free(task);
        const unsigned seen = frames.count.load();
        quon_delay_ms(100);
        EXPECT_EQ(frames.count.load(), seen);
    });
}

TEST_F(LottieService_, NoFrameAfterFreeEvenWithTheTimerDue) {
    // A slow receiver (50 ms per frame at 100 fps) keeps the frame timer due whenever the free
    // request is handled.
    struct Slow {
        std::atomic<bool> freed{false};
        std::atomic<unsigned> late{0};
        std::atomic<unsigned> count{0};
        static void callback(const uint8_t*, void* context) {
            Slow* slow = static_cast<Slow*>(context);
            if(slow->freed.load()) slow->late++;
            slow->count++;
            quon_delay_ms(50);
        }
    };
    storage_test::run([&] {
        const std::string path = at("fast.json");
        ASSERT_TRUE(storage_test::write_file(path.c_str(), moving_bar(8, 8, 100, 100)));
        for(int round = 0; round < 5; round++) {
            Slow slow;
            LottieServiceTask* task = lottie_service_task_alloc(service(), Slow::callback, &slow);
            ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
            ASSERT_TRUE(lottie_service_task_start(task));
            ASSERT_TRUE(runtime_test::wait_for([&] { return slow.count.load() >= 2; }));
            lottie_service_task_free(task);
            slow.freed = true;
            quon_delay_ms(120);
            EXPECT_EQ(slow.late.load(), 0U) << "round " << round;
        }
    });
}

TEST_F(LottieService_, OneFrameAnimationIsDrawnOnce) {
    storage_test::run([&] {
        const std::string path = at("still.json");
        ASSERT_TRUE(storage_test::write_file(path.c_str(), moving_bar(16, 16, 1, 10)));
        Frames frames;
        frames.pixels = 16 * 16;
        LottieServiceTask* task = lottie_service_task_alloc(service(), Frames::callback, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
        ASSERT_TRUE(lottie_service_task_start(task));
        ASSERT_TRUE(runtime_test::wait_for([&] { return frames.count.load() == 1; }));
        quon_delay_ms(300);
        EXPECT_EQ(frames.count.load(), 1U);
        lottie_service_task_free(task);
    });
}

TEST_F(LottieService_, BadFilesAreRefusedAndTheTaskKeepsWhatItHad) {
    const std::string good = moving_bar(72, 16, 60, 30);
    std::string huge = good;
    huge.insert(huge.size() - 1, ",\"pad\":\"" + std::string(LOTTIE_FILE_SIZE_MAX, 'x') + "\"");
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not_json", "this is not JSON at all {"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"json_not_lottie", R"({"hello":"world"})"},
        {"array", "[1,2,3]"},
        {"huge", huge},
        {"too_wide", moving_bar(4000, 16, 60, 30)},
        {"zero_size", moving_bar(0, 0, 60, 30)},
        {"no_frames", moving_bar(72, 16, 0, 30)},
        {"zero_rate", moving_bar(72, 16, 60, 0)},
    };
    storage_test::run([&] {
        const std::string good_path = at("good.json");
        ASSERT_TRUE(storage_test::write_file(good_path.c_str(), good));
        Frames frames;
        frames.pixels = 72 * 16;
        LottieServiceTask* task = lottie_service_task_alloc(service(), Frames::callback, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, good_path.c_str()));
        for(const Case& c : cases) {
            const std::string path = at(c.name);
            ASSERT_TRUE(storage_test::write_file(path.c_str(), c.content)) << c.name;
            EXPECT_FALSE(lottie_service_task_set_source(task, path.c_str())) << c.name;
            LottieServiceTaskInfo info{};
            ASSERT_TRUE(lottie_service_task_get_info(task, &info)) << c.name;
            EXPECT_EQ(info.canvas_buf_size, 4608U) << c.name;
        }
        EXPECT_FALSE(lottie_service_task_set_source(task, at("missing.json").c_str()));
        // Still the good animation: it starts and draws.
        ASSERT_TRUE(lottie_service_task_start(task));
        EXPECT_TRUE(runtime_test::wait_for([&] { return frames.count.load() >= 2; }));
        lottie_service_task_free(task);
    });
}

TEST(LottieFrames, AdvanceWrapsAndRoundsWithinTheAnimation) {
    struct Case {
        double current;
        uint32_t elapsed_ms;
        double fps;
        double max_frame;
        double next;
        uint32_t index;
    };
    const Case cases[] = {
        {0.0, 0, 30, 59, 0.0, 0},        // the first frame
        {0.0, 1000, 30, 59, 30.0, 30},   // one second is 30 frames
        {58.0, 33, 30, 59, 58.99, 59},   // last frame, not past it
        {59.0, 33, 30, 59, 59.99, 59},   // nearest frame 60 does not exist: 59
        {59.4, 33, 30, 59, 0.39, 0},     // past frame 59: from the first again
        {10.0, 10000, 30, 59, 10.0, 10}, // a 10 s stall keeps the phase and stays in range
        {0.2, 100, 10, 0, 0.2, 0},       // one frame: always frame 0
    };
    for(const Case& c : cases) {
        const double next = lottie_frame_advance(c.current, c.elapsed_ms, c.fps, c.max_frame);
        EXPECT_GE(next, 0.0);
        EXPECT_LT(next, c.max_frame + 1.0);
        EXPECT_NEAR(next, c.next, 1e-6) << c.current << " +" << c.elapsed_ms;
        EXPECT_EQ(lottie_frame_index(next, c.max_frame), c.index) << c.current << " +" << c.elapsed_ms;
    }
    EXPECT_EQ(lottie_frame_period(30), 33U);
    EXPECT_EQ(lottie_frame_period(60), 16U);
    EXPECT_EQ(lottie_frame_period(2000), 1U);
}

} // namespace
