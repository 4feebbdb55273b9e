// Cost of the toolkit's frames in the situations the device's screens produce, each measured
// per frame:
//   full     busy full refresh of both displays (full-screen image, text, a bar, an additive
//            overlay and a running animation on each);
//   blink    a 5 × 5 icon on the back display blinking by image opacity (ease in-out);
//   label    a 2-character change of one label in the busy scene, animations stopped;
//   focus    a focus move in a 6-item menu on the back display (down five, up five);
//   idle     60 objects over both displays with nothing changing.
//
// `gui_toolkit_benchmark --report [frames]` runs every case once and prints the heap blocks
// allocated per frame; run under callgrind (bench/callgrind_report.sh does it) it also dumps the
// instruction counts of each case separately. Without arguments it runs the Google Benchmark
// timings of the same cases.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "test_support.h"

// --- Heap blocks: every malloc-family call of the process is counted ---------------------------
extern "C" void* __libc_malloc(size_t);
// These are glibc's own allocator entry points. The overrides below forward to them, so a counted
// call never goes back through the overridden malloc.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
// Counts every malloc, calloc and realloc call in the process. report() only takes the difference
// around a measured run, so the absolute value never matters. Relaxed ordering is enough because
// only the total is read.
std::atomic<uint64_t> g_allocs{0};
}

// One call counts as one block whatever its size, zero included.
extern "C" void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
// A realloc counts once even when it resizes in place or frees, so the figure counts calls rather
// than distinct new blocks.
extern "C" void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
// Frees are not counted; free only forwards, so every block still goes back to the allocator that
// made it.
extern "C" void free(void* p) {
    __libc_free(p);
}

namespace {

// Exec callback of the bar animations: var is the bar, and v is the animated value between
// start_value 0 and end_value 100.
void set_bar(void* var, int32_t v) {
    ui_bar_set_value(static_cast<ui_obj_t*>(var), v);
}
// Exec callback of BlinkScene's animation, where v moves between 255 and 0; it is narrowed to
// ui_opa_t.
void set_image_opa(void* var, int32_t v) {
    ui_obj_set_style_image_opa(static_cast<ui_obj_t*>(var), ui_opa_t(v), UI_PART_MAIN);
}

// Both displays, a fake tick and the in-memory drive; one frame is 16 ms of timers.
struct Base {
    // The front display is 72 × 16 in RGB888 and the back display is 160 × 80 in L8; both are
    // created in the constructor after ui_init.
    test::TestDisplay front, back;

    // The tick is reset and the drive emptied first, so each case starts at tick 0 without the
    // files of an earlier case.
    Base() {
        test::fake_ms = 0;
        ui_hooks_t hooks = test::fake_hooks();
        ui_init(&hooks);
        test::memfs().clear();
        test::memfs_register();
        front.create(72, 16, UI_COLOR_FORMAT_RGB888);
        back.create(160, 80, UI_COLOR_FORMAT_L8);
    }
    // Virtual so that destroying a scene through unique_ptr<Base> runs the derived destructor
    // first and ui_deinit last.
    virtual ~Base() { ui_deinit(); }
    // One measured frame. By default nothing is changed before the frame; BlinkScene and IdleScene
    // keep this version.
    virtual void step() { frame(); }

    // Advances the fake clock by 16 ms before running the timers, so animations and refresh see 16
    // ms per frame, about 60 frames a second.
    void frame() {
        test::fake_ms += 16;
        ui_timer_handler();
    }
    static ui_obj_t* screen_of(test::TestDisplay& d) { return ui_display_get_screen_active(d.disp); }
    // Makes the screen opaque black.
    static void black_screen(ui_obj_t* screen) {
        ui_obj_set_style_bg_opa(screen, UI_OPA_COVER, UI_PART_MAIN);
        ui_obj_set_style_bg_color(screen, ui_color_hex(0x000000), UI_PART_MAIN);
    }
};

// The busy scene of both displays.
struct BusyScene : Base {
    // The second label of the back display, the one LabelChange rewrites. The front display's
    // matching label is built but not kept.
    ui_obj_t* back_label = nullptr;
    // One bar per display, front first. stop_animations uses them as the animation vars to delete.
    std::vector<ui_obj_t*> bars;
    int counter = 0;

    BusyScene() {
        // The buffers hold 72·16·3 = 3456 and 160·80 = 12800 bytes. Each is filled with i·7 or i·3
        // truncated to 8 bits, giving a varying pattern instead of a flat image.
        std::vector<uint8_t> rgb(72 * 16 * 3), grey(160 * 80);
        for(size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 7);
        for(size_t i = 0; i < grey.size(); i++) grey[i] = uint8_t(i * 3);
        // The row strides are 216 = 72 pixels × 3 bytes for RGB888 and 160 = 1 byte per L8 pixel.
        test::memfs()["/bench/front_72x16.bin"] = test::make_bin(UI_COLOR_FORMAT_RGB888, 72, 16, 216, rgb);
        test::memfs()["/bench/back_160x80.bin"] = test::make_bin(UI_COLOR_FORMAT_L8, 160, 80, 160, grey);
        ui_obj_t* front_label = nullptr;
        build(front, 72, 16, "/bench/front_72x16.bin", &ui_font_tiny_6, &front_label);
        build(back, 160, 80, "/bench/back_160x80.bin", &ui_font_cubic_12, &back_label);
        // One frame draws and lays out the built scene before any measurement.
        frame();
    }

    // Children are created in this order: image, text column, bar, overlay. The overlay is last
    // and spans the whole display.
    void build(test::TestDisplay& d, int w, int h, const char* image, const ui_font_t* font, ui_obj_t** label) {
        ui_obj_t* screen = screen_of(d);
        black_screen(screen);
        ui_obj_t* img = ui_image_create(screen);
        ui_image_set_src_path(img, image);
        ui_obj_t* col = ui_obj_create(screen);
        // The column is full width and as tall as its content, stacking the title and the label.
        ui_obj_set_size(col, UI_PCT(100), UI_SIZE_CONTENT);
        ui_obj_set_flex_flow(col, UI_FLEX_FLOW_COLUMN);
        ui_obj_set_style_text_font(col, font, UI_PART_MAIN);
        ui_obj_set_style_text_color(col, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
        ui_obj_t* title = ui_label_create(col);
        ui_label_set_recolor(title, true);
        ui_label_set_text(title, "#FF4040 WORK# 25:00");
        *label = ui_label_create(col);
        ui_label_set_text(*label, "Left 12:34");
        ui_obj_t* bar = ui_bar_create(screen);
        // The bar is w − 4 wide, so 68 px on the front and 156 px on the back, and it sits 1 px
        // above the bottom edge.
        ui_obj_set_size(bar, w - 4, 2);
        ui_obj_align(bar, UI_ALIGN_BOTTOM_MID, 0, -1);
        ui_obj_set_style_bg_opa(bar, UI_OPA_COVER, UI_PART_INDICATOR);
        ui_obj_set_style_bg_color(bar, ui_color_hex(0xFF2020), UI_PART_INDICATOR);
        bars.push_back(bar);
        // The overlay is full size at 50% opacity with additive blending, so every pixel of the
        // display goes through a blend whenever it is drawn.
        ui_obj_t* overlay = ui_obj_create(screen);
        ui_obj_set_size(overlay, w, h);
        ui_obj_set_style_bg_color(overlay, ui_color_hex(0x203040), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(overlay, UI_OPA_50, UI_PART_MAIN);
        ui_obj_set_style_blend_mode(overlay, UI_BLEND_ADDITIVE, UI_PART_MAIN);
        // The bar runs 0 → 100 over 2000 ms, eased, and repeats forever. At 16 ms a frame one
        // cycle is 125 frames, so the bar moves in most frames.
        ui_anim_t a;
        ui_anim_init(&a);
        a.var = bar;
        a.exec_cb = set_bar;
        a.start_value = 0;
        a.end_value = 100;
        a.duration = 2000;
        a.repeat_count = UI_ANIM_REPEAT_INFINITE;
        a.path = UI_ANIM_PATH_EASE_IN_OUT;
        ui_anim_start(&a);
    }

    // Deletes the animations whose var is a bar, passing nullptr as the callback. It then runs one
    // frame so their last changes are drawn before measuring.
    void stop_animations() {
        for(ui_obj_t* bar : bars) ui_anim_delete(bar, nullptr);
        frame();
    }
};

struct FullRefresh : BusyScene {
    // The areas use inclusive corners: 0..71 × 0..15 and 0..159 × 0..79 are exactly the two
    // displays. Every pixel is therefore redrawn each frame, whether or not anything changed.
    void step() override {
        ui_area_t f{0, 0, 71, 15}, b{0, 0, 159, 79};
        ui_display_invalidate_area(front.disp, &f);
        ui_display_invalidate_area(back.disp, &b);
        frame();
    }
};

struct LabelChange : BusyScene {
    // With the animations stopped, the label text is the only thing that changes between frames.
    LabelChange() { stop_animations(); }
    void step() override {
        // "Left 12:34" → "Left 12:35" ...: the last two characters change.
        counter++;
        // counter % 2 * 21 is 21 for odd counters and 0 for even ones. Step 1 writes "Left 12:55",
        // step 2 "Left 12:34", and so on; both digits differ on every step.
        ui_label_set_text_fmt(back_label, "Left 12:%02d", 34 + counter % 2 * 21);
        frame();
    }
};

// A back-display screen in the shape of the device's: a 148 px main area with a header, a
// paused timer and an icon, and a column of status icons on the system layer.
struct BlinkScene : Base {
    // The 5 × 5 pause icon whose opacity is animated.
    ui_obj_t* icon = nullptr;

    // Every pixel is four bytes: three 0xFF bytes, then 0xFF, or 0x40 for pixels whose index is a
    // multiple of 3. The stride is w·4 bytes. MenuScene and IdleScene reuse this helper for their
    // 8 × 8 icons.
    static std::vector<uint8_t> icon_bin(int w, int h) {
        std::vector<uint8_t> px;
        for(int i = 0; i < w * h; i++) px.insert(px.end(), {0xFF, 0xFF, 0xFF, uint8_t(i % 3 ? 0xFF : 0x40)});
        return test::make_bin(UI_COLOR_FORMAT_ARGB8888, uint16_t(w), uint16_t(h), uint16_t(w * 4), px);
    }

    BlinkScene() {
        test::memfs()["/bench/pause_5x5.bin"] = icon_bin(5, 5);
        test::memfs()["/bench/status_8x8.bin"] = icon_bin(8, 8);
        // The front display holds only a centered, static "PAUSED" label on black.
        black_screen(screen_of(front));
        ui_obj_t* fl = ui_label_create(screen_of(front));
        ui_obj_set_style_text_font(fl, &ui_font_tiny5_8, UI_PART_MAIN);
        ui_label_set_text(fl, "PAUSED");
        ui_obj_center(fl);

        ui_obj_t* screen = screen_of(back);
        black_screen(screen);
        // 148 px of the 160 px display leaves exactly the 12 px taken by the status column, which
        // is aligned to the right edge.
        ui_obj_t* main = ui_obj_create(screen);
        ui_obj_set_size(main, 148, UI_PCT(100));
        ui_obj_set_flex_flow(main, UI_FLEX_FLOW_COLUMN);
        ui_obj_set_flex_align(main, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
        ui_obj_set_style_text_font(main, &ui_font_cubic_12, UI_PART_MAIN);
        ui_obj_set_style_text_color(main, ui_color_hex(0xAAAAAA), UI_PART_MAIN);
        ui_obj_t* header = ui_label_create(main);
        ui_label_set_text(header, "Focus");
        ui_obj_t* row = ui_obj_create(main);
        ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
        ui_obj_set_flex_align(row, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
        ui_obj_set_style_pad_column(row, 4, UI_PART_MAIN);
        icon = ui_image_create(row);
        ui_image_set_src_path(icon, "/bench/pause_5x5.bin");
        ui_obj_t* paused = ui_label_create(row);
        ui_label_set_text(paused, "PAUSED 12:34");
        ui_obj_t* hint = ui_label_create(main);
        ui_obj_set_style_text_font(hint, &ui_font_tiny5_8, UI_PART_MAIN);
        ui_label_set_text(hint, "OK to resume");

        // The status column lives on the back display's system layer, not on its screen.
        ui_obj_t* status = ui_obj_create(ui_display_get_layer_sys(back.disp));
        ui_obj_set_size(status, 12, UI_PCT(100));
        ui_obj_align(status, UI_ALIGN_RIGHT_MID, 0, 0);
        ui_obj_set_flex_flow(status, UI_FLEX_FLOW_COLUMN);
        ui_obj_set_flex_align(status, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
        ui_obj_set_style_pad_top(status, 2, UI_PART_MAIN);
        ui_obj_set_style_pad_row(status, 3, UI_PART_MAIN);
        // Four 8 × 8 status images, then the charge label below them.
        for(int i = 0; i < 4; i++) ui_image_set_src_path(ui_image_create(status), "/bench/status_8x8.bin");
        ui_obj_t* charge = ui_label_create(status);
        ui_obj_set_style_text_font(charge, &ui_font_tiny5_8, UI_PART_MAIN);
        ui_obj_set_style_text_color(charge, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
        ui_label_set_text(charge, "87");

        // Opacity goes 255 → 0 in 666 ms and back in another 666 ms, so one blink is 1332 ms,
        // about 83 frames.
        ui_anim_t a;
        ui_anim_init(&a);
        a.var = icon;
        a.exec_cb = set_image_opa;
        a.start_value = 255;
        a.end_value = 0;
        a.duration = 666;
        a.reverse_duration = 666;
        a.delay = 0;
        a.repeat_count = UI_ANIM_REPEAT_INFINITE;
        a.path = UI_ANIM_PATH_EASE_IN_OUT;
        ui_anim_start(&a);
        // Two frames run before measuring.
        frame();
        frame();
    }
};

// Six items of icon and text in a column, selection drawn inverted, as the back display's menu.
struct MenuScene : Base {
    // The styles are passed by address to ui_obj_add_style. Being members, they stay alive until
    // the destructor resets them after ui_deinit.
    ui_style_t normal, inverted, menu, item_style, scrollbar;
    ui_group_t* group = nullptr;
    int moves = 0;

    MenuScene() {
        // Each style is initialised before any property is set on it.
        for(ui_style_t* s : {&normal, &inverted, &menu, &item_style, &scrollbar}) ui_style_init(s);
        ui_style_set_text_color(&normal, ui_color_hex(0xAAAAAA));
        ui_style_set_text_font(&normal, &ui_font_cubic_12);
        ui_style_set_bg_color(&inverted, ui_color_hex(0xFFFFFF));
        ui_style_set_bg_opa(&inverted, UI_OPA_COVER);
        ui_style_set_text_color(&inverted, ui_color_hex(0x000000));
        ui_style_set_image_recolor(&inverted, ui_color_hex(0x000000));
        ui_style_set_image_recolor_opa(&inverted, UI_OPA_COVER);
        ui_style_set_pad_left(&menu, 2);
        ui_style_set_pad_top(&menu, 2);
        ui_style_set_pad_right(&menu, 8);
        ui_style_set_pad_row(&menu, 2);
        ui_style_set_pad_left(&item_style, 4);
        ui_style_set_pad_right(&item_style, 4);
        ui_style_set_pad_top(&item_style, 4);
        ui_style_set_pad_bottom(&item_style, 3);
        ui_style_set_radius(&item_style, 4);
        ui_style_set_bg_color(&scrollbar, ui_color_hex(0xFFFFFF));
        ui_style_set_bg_opa(&scrollbar, UI_OPA_COVER);
        ui_style_set_width(&scrollbar, 3);
        test::memfs()["/bench/icon_8x8.bin"] = BlinkScene::icon_bin(8, 8);

        ui_obj_t* screen = screen_of(back);
        black_screen(screen);
        ui_obj_t* m = ui_obj_create(screen);
        ui_obj_set_size(m, 148, UI_PCT(100));
        ui_obj_add_style(m, &normal, UI_PART_MAIN);
        ui_obj_add_style(m, &menu, UI_PART_MAIN);
        ui_obj_add_style(m, &scrollbar, UI_PART_SCROLLBAR);
        ui_obj_set_flex_flow(m, UI_FLEX_FLOW_COLUMN);
        group = ui_group_create();
        ui_group_set_wrap(group, false);
        const char* texts[] = {"Start", "Timer setup", "Presets", "Sounds", "Brightness", "About"};
        for(const char* text : texts) {
            ui_obj_t* item = ui_obj_create(m);
            ui_obj_set_scrollbar_mode(item, UI_SCROLLBAR_MODE_OFF);
            ui_obj_add_style(item, &item_style, UI_PART_MAIN);
            // The inverted style applies only in the focused state. It is added to the icon as
            // well, so the focused item's icon is recoloured black on the white background.
            ui_obj_add_style(item, &inverted, UI_STATE_FOCUSED);
            ui_obj_set_size(item, UI_PCT(100), UI_SIZE_CONTENT);
            ui_obj_set_flex_flow(item, UI_FLEX_FLOW_ROW);
            ui_obj_set_flex_align(item, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
            ui_obj_set_style_pad_column(item, 6, UI_PART_MAIN);
            ui_obj_t* img = ui_image_create(item);
            ui_image_set_src_path(img, "/bench/icon_8x8.bin");
            ui_obj_add_style(img, &inverted, UI_STATE_FOCUSED);
            ui_obj_t* label = ui_label_create(item);
            ui_label_set_text(label, text);
            // The text grows to fill the row, so the ">" arrow ends at the right side.
            ui_obj_set_flex_grow(label, 1);
            ui_obj_t* arrow = ui_label_create(item);
            ui_label_set_text(arrow, ">");
            // Items join the group in list order, and focus moves through them in that order.
            ui_group_add_obj(group, item);
        }
        frame();
        frame();
    }
    // The group is deleted before ui_deinit, and the styles are reset only after it, once no
    // object refers to them.
    ~MenuScene() override {
        ui_group_delete(group);
        ui_deinit();
        for(ui_style_t* s : {&normal, &inverted, &menu, &item_style, &scrollbar}) ui_style_reset(s);
    }
    // moves % 10 gives 0–4 for focus_next and 5–9 for focus_prev. From the first item, five moves
    // down reach the sixth and five moves up return to the first, repeating every 10 steps.
    void step() override {
        if(moves++ % 10 < 5)
            ui_group_focus_next(group);
        else
            ui_group_focus_prev(group);
        frame();
    }
};

// Sixty objects over both displays (boxes, labels, images, bars), all still.
struct IdleScene : Base {
    IdleScene() {
        test::memfs()["/bench/icon_8x8.bin"] = BlinkScene::icon_bin(8, 8);
        // made counts 2 per display for the screen and its column, plus 4 per row (row, image,
        // label, bar): 2 × (2 + 7 × 4) = 60.
        int made = 0;
        for(test::TestDisplay* d : {&front, &back}) {
            ui_obj_t* screen = screen_of(*d);
            black_screen(screen);
            ui_obj_t* col = ui_obj_create(screen);
            ui_obj_set_size(col, UI_PCT(100), UI_PCT(100));
            ui_obj_set_flex_flow(col, UI_FLEX_FLOW_COLUMN);
            made += 2;
            for(int r = 0; r < 7; r++) {
                ui_obj_t* row = ui_obj_create(col);
                ui_obj_set_size(row, UI_PCT(100), UI_SIZE_CONTENT);
                ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
                ui_image_set_src_path(ui_image_create(row), "/bench/icon_8x8.bin");
                ui_label_set_text(ui_label_create(row), "Item");
                ui_obj_t* bar = ui_bar_create(row);
                ui_obj_set_size(bar, 20, 3);
                // The values 40..46 give each row its own bar value.
                ui_bar_set_value(bar, 40 + r);
                made += 4;
            }
        }
        // Any count below 60 is filled with 4 × 4 boxes on the back display's top layer, at x =
        // made and y = 70.
        while(made < 60) {
            ui_obj_t* b = ui_obj_create(ui_display_get_layer_top(back.disp));
            ui_obj_set_size(b, 4, 4);
            ui_obj_set_pos(b, made, 70);
            made++;
        }
        // After these two frames nothing is changed again, so each step measures an idle frame.
        frame();
        frame();
    }
};

// name labels the report line and the callgrind dump. make builds a fresh scene, which
// re-initialises the toolkit through Base.
struct Case {
    const char* name;
    std::function<std::unique_ptr<Base>()> make;
};

// The order must match the indices 0–4 given to BENCHMARK_CAPTURE below.
const Case kCases[] = {
    {"full", [] { return std::unique_ptr<Base>(new FullRefresh); }},
    {"blink", [] { return std::unique_ptr<Base>(new BlinkScene); }},
    {"label", [] { return std::unique_ptr<Base>(new LabelChange); }},
    {"focus", [] { return std::unique_ptr<Base>(new MenuScene); }},
    {"idle", [] { return std::unique_ptr<Base>(new IdleScene); }},
};

// If the build defines GUI_TOOLKIT_TARGET_SIZES as a file path, that file is copied to stdout. If
// it is undefined or cannot be opened, a hint is printed instead.
void print_target_sizes() {
#ifdef GUI_TOOLKIT_TARGET_SIZES
    if(FILE* f = fopen(GUI_TOOLKIT_TARGET_SIZES, "r")) {
        // fgets reads lines longer than 255 characters in pieces, and fputs writes them back
        // unchanged.
        char line[256];
        while(fgets(line, sizeof line, f)) fputs(line, stdout);
        fclose(f);
        return;
    }
#endif
    printf("(no Cortex-M33 size report: build the target gui_toolkit_target_sizes with arm-none-eabi-g++)\n");
}

// Only one scene is alive at a time: each scene is destroyed at the end of its iteration, before
// the next case is made.
int report(int frames) {
    print_target_sizes();
    printf("%-6s %14s\n", "case", "heap blocks/frame");
    for(const Case& c : kCases) {
        auto scene = c.make();
        // Warm up a full cycle of each case so caches are filled as on a running device.
        for(int i = 0; i < 10; i++) scene->step();
        uint64_t before = g_allocs.load();
        // Stats are zeroed and collection switched on only around the measured steps, which leaves
        // out construction and warm-up. Outside valgrind these macros do nothing.
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        for(int i = 0; i < frames; i++) scene->step();
        CALLGRIND_TOGGLE_COLLECT;
        char dump[32];
        // The dump label reads like "full/100"; snprintf cuts it at 31 characters.
        snprintf(dump, sizeof dump, "%s/%d", c.name, frames);
        CALLGRIND_DUMP_STATS_AT(dump);
        uint64_t blocks = g_allocs.load() - before;
        // A frame count of 0, which is also what atoi returns for a non-number, prints nan, since
        // this is a floating-point division.
        printf("%-6s %14.2f\n", c.name, double(blocks) / frames);
    }
    return 0;
}

// The scene is built before the timing loop, so construction and the first frames are not timed;
// each iteration times exactly one step.
void run_case(benchmark::State& state, int index) {
    auto scene = kCases[index].make();
    for(auto _ : state) scene->step();
}
BENCHMARK_CAPTURE(run_case, full, 0);
BENCHMARK_CAPTURE(run_case, blink, 1);
BENCHMARK_CAPTURE(run_case, label, 2);
BENCHMARK_CAPTURE(run_case, focus, 3);
BENCHMARK_CAPTURE(run_case, idle, 4);

} // namespace

// "--report" must be the first argument, optionally followed by a frame count (default 100).
// Otherwise all arguments go to Google Benchmark, which reads its own flags.
int main(int argc, char** argv) {
    if(argc >= 2 && strcmp(argv[1], "--report") == 0) return report(argc >= 3 ? atoi(argv[2]) : 100);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
