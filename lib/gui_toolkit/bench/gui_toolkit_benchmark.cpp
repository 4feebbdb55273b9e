// Rendering cost of a busy scene on both displays: a full refresh of the 72 × 16 RGB888 front
// display and the 160 × 80 L8 back display (full-screen image, two lines of text, a bar, a
// half-transparent additive overlay, a running animation), and a one-label update.
//
// Google Benchmark timings:      gui_toolkit_benchmark
// Instructions per refresh:      valgrind --tool=callgrind --collect-atstart=no
//                                  gui_toolkit_benchmark --callgrind-full 100
//                                (or --callgrind-label 100); divide the total by the count.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_support.h"

namespace {

struct Scene {
    test::TestDisplay front, back;
    ui_obj_t* front_label = nullptr;
    ui_obj_t* back_label = nullptr;
    std::vector<ui_obj_t*> bars;
    int counter = 0;

    void stop_animations() {
        for (ui_obj_t* bar : bars) ui_anim_delete(bar, nullptr);
    }

    static void set_bar(void* var, int32_t v) { ui_bar_set_value(static_cast<ui_obj_t*>(var), v); }

    void build_display(test::TestDisplay& d, int w, int h, const char* image, const ui_font_t* font, ui_obj_t** label) {
        ui_obj_t* screen = ui_display_get_screen_active(d.disp);
        ui_obj_set_style_bg_opa(screen, UI_OPA_COVER, UI_PART_MAIN);
        ui_obj_set_style_bg_color(screen, ui_color_hex(0x000000), UI_PART_MAIN);
        ui_obj_t* img = ui_image_create(screen);
        ui_image_set_src_path(img, image);
        ui_obj_t* col = ui_obj_create(screen);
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
        ui_obj_set_size(bar, w - 4, 2);
        ui_obj_align(bar, UI_ALIGN_BOTTOM_MID, 0, -1);
        ui_obj_set_style_bg_opa(bar, UI_OPA_COVER, UI_PART_INDICATOR);
        ui_obj_set_style_bg_color(bar, ui_color_hex(0xFF2020), UI_PART_INDICATOR);
        bars.push_back(bar);
        ui_obj_t* overlay = ui_obj_create(screen);
        ui_obj_set_size(overlay, w, h);
        ui_obj_set_style_bg_color(overlay, ui_color_hex(0x203040), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(overlay, UI_OPA_50, UI_PART_MAIN);
        ui_obj_set_style_blend_mode(overlay, UI_BLEND_ADDITIVE, UI_PART_MAIN);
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

    void build() {
        test::fake_ms = 0;
        ui_hooks_t hooks = test::fake_hooks();
        ui_init(&hooks);
        test::memfs_register();
        // Full-screen pictures in each display's own format.
        std::vector<uint8_t> rgb(72 * 16 * 3), grey(160 * 80);
        for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 7);
        for (size_t i = 0; i < grey.size(); i++) grey[i] = uint8_t(i * 3);
        test::memfs()["/bench/front_72x16.bin"] = test::make_bin(UI_COLOR_FORMAT_RGB888, 72, 16, 216, rgb);
        test::memfs()["/bench/back_160x80.bin"] = test::make_bin(UI_COLOR_FORMAT_L8, 160, 80, 160, grey);
        front.create(72, 16, UI_COLOR_FORMAT_RGB888);
        back.create(160, 80, UI_COLOR_FORMAT_L8);
        build_display(front, 72, 16, "/bench/front_72x16.bin", &ui_font_tiny_6, &front_label);
        build_display(back, 160, 80, "/bench/back_160x80.bin", &ui_font_cubic_12, &back_label);
        frame();
    }

    // One GUI tick pair: 16 ms of animation and one refresh of each display.
    void frame() {
        test::fake_ms += 16;
        ui_timer_handler();
    }

    void full_refresh() {
        ui_area_t f{0, 0, 71, 15}, b{0, 0, 159, 79};
        ui_display_invalidate_area(front.disp, &f);
        ui_display_invalidate_area(back.disp, &b);
        frame();
    }

    void label_update() {
        ui_label_set_text_fmt(back_label, "Left 12:%02d", counter++ % 60);
        frame();
    }

    ~Scene() { ui_deinit(); }
};

void BM_FullRefreshBothDisplays(benchmark::State& state) {
    Scene s;
    s.build();
    for (auto _ : state) s.full_refresh();
}
BENCHMARK(BM_FullRefreshBothDisplays);

void BM_OneLabelUpdate(benchmark::State& state) {
    Scene s;
    s.build();
    s.stop_animations();  // so that only the label changes between frames
    s.frame();
    for (auto _ : state) s.label_update();
}
BENCHMARK(BM_OneLabelUpdate);

int run_callgrind(const char* mode, int count) {
    Scene s;
    s.build();
    bool full = strcmp(mode, "--callgrind-full") == 0;
    if (!full) {
        s.stop_animations();  // so that only the label changes between frames
        s.frame();
    }
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < count; i++) {
        if (full)
            s.full_refresh();
        else
            s.label_update();
    }
    CALLGRIND_TOGGLE_COLLECT;
    printf("%s: %d iterations\n", mode, count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strncmp(argv[1], "--callgrind-", 12) == 0)
        return run_callgrind(argv[1], argc >= 3 ? atoi(argv[2]) : 100);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
