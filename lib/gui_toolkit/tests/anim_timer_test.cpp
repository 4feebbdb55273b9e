// Animations and timers driven by a fake tick: paths, delays, reverse play, repeats, callbacks,
// deletion with the object; timer periods, repeat counts, pause/resume, ready.
#include "fixture.h"

namespace {

using Anim = UiTest;

struct PathCase {
    ui_anim_path_t path;
    int32_t at256, at512, at768;
};

class AnimPath : public UiTest, public ::testing::WithParamInterface<PathCase> {};

// Each path must map the endpoints exactly (0 to 0, 1024 to 1024). Interior points only need to
// land within 2 of the reference, so rounding in the fixed-point evaluation does not fail the
// test.
TEST_P(AnimPath, FollowsEasingCurve) {
    ui_anim_t a;
    ui_anim_init(&a);
    a.path = GetParam().path;
    EXPECT_EQ(ui_anim_path_value(&a, 0), 0);
    EXPECT_EQ(ui_anim_path_value(&a, 1024), 1024);
    EXPECT_NEAR(ui_anim_path_value(&a, 256), GetParam().at256, 2);
    EXPECT_NEAR(ui_anim_path_value(&a, 512), GetParam().at512, 2);
    EXPECT_NEAR(ui_anim_path_value(&a, 768), GetParam().at768, 2);
}

// Reference values of the cubic-Bézier easing curves (0.42,0,1,1), (0,0,0.58,1), (0.42,0,0.58,1)
// at x = 0.25, 0.5, 0.75, times 1024.
INSTANTIATE_TEST_SUITE_P(Paths, AnimPath,
                         ::testing::Values(PathCase{UI_ANIM_PATH_LINEAR, 256, 512, 768},
                                           PathCase{UI_ANIM_PATH_EASE_IN, 95, 322, 637},
                                           PathCase{UI_ANIM_PATH_EASE_OUT, 387, 702, 929},
                                           PathCase{UI_ANIM_PATH_EASE_IN_OUT, 132, 512, 892}));

// The first argument is the time on the 0..1024 scale, and the other four are the control values.
// With a last control of 3072 the result at 700 rises above 1024, which is how a curve overshoots
// its end. With controls 0, 0, 1024, 1024 the curve is symmetric, so its midpoint gives back
// exactly 512.
TEST_F(Anim, BezierOvershootsWithControlPointsAboveScale) {
    EXPECT_GT(ui_bezier3(700, 614, 0, 307, 3072), 1024);
    EXPECT_EQ(ui_bezier3(512, 0, 0, 1024, 1024), 512);
}

// Keeps every value exec_cb wrote, in order, and counts each kind of callback.
struct Recorder {
    std::vector<int32_t> values;
    int starts = 0, completes = 0, deletes = 0;
};

// The exec_cb of recorded animations: var is the Recorder itself, not an object.
void record(void* var, int32_t v) {
    static_cast<Recorder*>(var)->values.push_back(v);
}

// Capture-less lambdas convert to plain function pointers, so the callbacks reach the Recorder
// through user_data. Both var and user_data point at r, so r must outlive the running animation.
ui_anim_t recorded_anim(Recorder& r) {
    ui_anim_t a;
    ui_anim_init(&a);
    a.var = &r;
    a.exec_cb = record;
    a.user_data = &r;
    a.start_cb = [](ui_anim_t* x) { static_cast<Recorder*>(x->user_data)->starts++; };
    a.completed_cb = [](ui_anim_t* x) { static_cast<Recorder*>(x->user_data)->completes++; };
    a.deleted_cb = [](ui_anim_t* x) { static_cast<Recorder*>(x->user_data)->deletes++; };
    return a;
}

// Timeline from the start: 40 ms delay, 100 ms forward, 50 ms reverse delay and 200 ms reverse.
// Then a 30 ms repeat delay and the second play. Linear values are checked halfway through each
// direction: 50 ms of 100 gives 50, and 100 ms of 200 gives 50 going back.
TEST_F(Anim, DelayDurationReverseAndRepeat) {
    Recorder r;
    ui_anim_t a = recorded_anim(r);
    a.start_value = 0;
    a.end_value = 100;
    a.duration = 100;
    a.delay = 40;
    a.reverse_duration = 200;
    a.reverse_delay = 50;
    a.repeat_count = 2;
    a.repeat_delay = 30;
    ui_anim_start(&a);
    // Still 8 ms short of the 40 ms delay.
    test::advance(32);
    EXPECT_TRUE(r.values.empty()) << "still in its delay";
    EXPECT_EQ(r.starts, 0);
    test::advance(8); // t = 40: starts
    EXPECT_EQ(r.starts, 1);
    ASSERT_FALSE(r.values.empty());
    EXPECT_EQ(r.values.back(), 0);
    test::advance(50); // 50 ms into the 100 ms forward play
    EXPECT_EQ(r.values.back(), 50);
    test::advance(50); // end of forward play
    EXPECT_EQ(r.values.back(), 100);
    test::advance(50 + 100); // reverse delay, then half of the 200 ms reverse play
    EXPECT_EQ(r.values.back(), 50);
    test::advance(100);
    EXPECT_EQ(r.values.back(), 0);
    EXPECT_EQ(r.completes, 0) << "one more play follows";
    // The second play: repeat delay, forward, reverse delay and reverse. It ends back at the start
    // value. The start callback fires only once over both plays, and the deleted callback fires
    // once when the animation ends.
    test::advance(30 + 100 + 50 + 200);
    EXPECT_EQ(r.values.back(), 0);
    EXPECT_EQ(r.completes, 1);
    EXPECT_EQ(r.deletes, 1);
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(ui_anim_count_running(), 0u);
}

// An infinite animation never completes. Deleting the object its var points to removes it inside
// ui_obj_delete, firing deleted_cb once.
TEST_F(Anim, ForeverUntilObjectDeleted) {
    ui_obj_t* o = ui_obj_create(screen);
    Recorder r;
    ui_anim_t a = recorded_anim(r);
    a.var = o;
    a.exec_cb = [](void* var, int32_t v) { ui_obj_set_style_opa(static_cast<ui_obj_t*>(var), ui_opa_t(v), 0); };
    a.start_value = 255;
    a.end_value = 0;
    a.duration = 100;
    a.repeat_count = UI_ANIM_REPEAT_INFINITE;
    ui_anim_start(&a);
    test::advance(1000);
    EXPECT_EQ(r.completes, 0);
    EXPECT_EQ(ui_anim_count_running(), 1u);
    ui_obj_delete(o);
    EXPECT_EQ(ui_anim_count_running(), 0u);
    EXPECT_EQ(r.deletes, 1);
    test::advance(100); // nothing touches the deleted object (ASan would tell)
}

// The box is refreshed at x 0 first. After 32 ms of a linear 0 to 64 move over 64 ms it must sit
// at x 32, and no earlier position may remain drawn.
TEST_F(Anim, FrameShowsTheValuesOfItsOwnTick) {
    ui_obj_t* o = box(screen, 1, 1);
    refresh();
    ui_anim_t a;
    ui_anim_init(&a);
    a.var = o;
    a.exec_cb = [](void* var, int32_t v) { ui_obj_set_x(static_cast<ui_obj_t*>(var), v); };
    a.start_value = 0;
    a.end_value = 64;
    a.duration = 64;
    ui_anim_start(&a);
    test::advance(32); // the refresh of this tick draws the box at x 32
    EXPECT_EQ(px(32, 0), 0xFFFFFFu);
    EXPECT_EQ(px(24, 0), 0u);
}

// A second start with the same var and exec_cb replaces the first: the old one's deleted_cb fires
// and only one runs. Deleting by (var, exec_cb) succeeds once, then finds nothing.
TEST_F(Anim, RestartReplacesSameVarAndCallback) {
    Recorder r;
    ui_anim_t a = recorded_anim(r);
    a.end_value = 10;
    ui_anim_start(&a);
    ui_anim_start(&a);
    EXPECT_EQ(ui_anim_count_running(), 1u);
    EXPECT_EQ(r.deletes, 1);
    EXPECT_TRUE(ui_anim_delete(&r, record));
    EXPECT_FALSE(ui_anim_delete(&r, record));
}

// A mix ratio of 255 returns the first colour, 0 the second, and 128 between white and black gives
// 0x80 per channel.
TEST_F(Anim, ColourMixAndDarken) {
    ui_color_t c = ui_color_mix(ui_color_hex(0xFF0000), ui_color_hex(0x3F444D), 255);
    EXPECT_EQ(ui_color_to_hex(c), 0xFF0000u);
    EXPECT_EQ(ui_color_to_hex(ui_color_mix(ui_color_hex(0xFF0000), ui_color_hex(0x3F444D), 0)), 0x3F444Du);
    EXPECT_EQ(ui_color_to_hex(ui_color_mix(ui_color_hex(0xFFFFFF), ui_color_hex(0x000000), 128)), 0x808080u);
    // 200 × 95 / 255 = 74.5, rounded to the nearest level.
    EXPECT_EQ(ui_color_to_hex(ui_color_darken(ui_color_hex(0xC8C8C8), 160)), 0x4B4B4Bu);
}

using Timer = UiTest;

// The fake time of each run, besides the count.
struct TimerLog {
    int runs = 0;
    std::vector<uint32_t> at;
};

void count_run(ui_timer_t* t) {
    auto* log = static_cast<TimerLog*>(ui_timer_get_user_data(t));
    log->runs++;
    log->at.push_back(test::fake_ms);
}

// The fixture starts at 1000 ms, so the 100 ms period is due at 1100: 96 ms later nothing has run,
// and 104 ms later one run has happened. While paused nothing runs. After resume, ready makes the
// very next handler call run it. A 10 ms timer limited to 2 repeats runs exactly twice in 200 ms
// and deletes itself, so only t is deleted here.
TEST_F(Timer, PeriodRepeatPauseResumeReady) {
    TimerLog log;
    ui_timer_t* t = ui_timer_create(count_run, 100, &log);
    test::advance(96);
    EXPECT_EQ(log.runs, 0);
    test::advance(8);
    EXPECT_EQ(log.runs, 1);
    ui_timer_pause(t);
    test::advance(400);
    EXPECT_EQ(log.runs, 1);
    ui_timer_resume(t);
    ui_timer_ready(t);
    ui_timer_handler();
    EXPECT_EQ(log.runs, 2) << "ready runs at the next handler call";

    TimerLog limited;
    ui_timer_t* twice = ui_timer_create(count_run, 10, &limited);
    ui_timer_set_repeat_count(twice, 2);
    test::advance(200);
    EXPECT_EQ(limited.runs, 2) << "deletes itself after its repeats";
    ui_timer_delete(t);
}

// The fake clock is stepped by hand with direct handler calls to hit exact times. 15 ms after the
// last refresh nothing is flushed, the 16th ms flushes once and REFR_READY fires again, and later
// refreshes with no changes flush nothing.
TEST_F(Timer, DisplayRefreshRunsEvery16msAndReportsReady) {
    int ready = 0;
    ui_display_add_event_cb(
        display.disp, [](ui_event_t* e) { ++*static_cast<int*>(ui_event_get_user_data(e)); }, UI_EVENT_REFR_READY,
        &ready);
    test::advance(16); // first refresh draws the initial screen
    int flushes = display.flushes;
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(ready, 1);
    ui_obj_t* o = box(screen, 4, 4);
    test::fake_ms += 8;
    ui_timer_handler();
    test::fake_ms += 7;
    ui_timer_handler();
    EXPECT_EQ(display.flushes, flushes) << "not before the 16 ms period";
    test::fake_ms += 1;
    ui_timer_handler();
    EXPECT_EQ(display.flushes, flushes + 1);
    EXPECT_EQ(ready, 2);
    test::advance(64);
    EXPECT_EQ(display.flushes, flushes + 1) << "nothing changed, nothing flushed";
    ui_obj_delete(o);
}

} // namespace
