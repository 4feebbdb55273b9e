// Cost of the GUI's frames with the real display themes, per frame:
//   full    a busy full refresh of both displays: on the front a full-screen image, the timer
//           text, a running progress bar and an additive overlay; on the back a 148 px main
//           area (navigation header, timer card, a three-item menu with icons, a running bar)
//           and the status column on the System layer (five icons, battery bar and label);
//   focus   a focus move in that back menu (down, then up again).
//
// `gui_addons_benchmark --report [frames]` runs every case once and prints the heap blocks
// allocated per frame; run under callgrind (lib/gui_toolkit/bench/callgrind_report.sh does it
// with this program) it also dumps the instruction counts of each case separately. Without
// arguments it runs the Google Benchmark timings of the same cases.
#include <gui_addons/gui_theme.h>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// --- Heap blocks: every malloc-family call of the process is counted ---------------------------
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<uint64_t> g_allocs{0};
}

extern "C" void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
    __libc_free(p);
}

namespace {

uint32_t g_ms = 0;

uint32_t fake_tick(void*) {
    return g_ms;
}

void flush_ready(ui_display_t* disp, const ui_area_t*, uint8_t*, void*) {
    ui_display_flush_ready(disp);
}

// The module classes the themes meet on the device, as stand-ins with their roles.
struct RoleClasses {
    ui_class_t widget{}, label{}, menu{}, menu_item{}, menu_icon{}, menu_arrow{}, nav_stack{}, timer_card{},
        timer_label{};
    RoleClasses() {
        const std::pair<ui_class_t*, GuiThemeRole> roles[] = {
            {&widget, GuiThemeRoleWidget},
            {&label, GuiThemeRoleLabel},
            {&menu, GuiThemeRoleMenu},
            {&menu_item, GuiThemeRoleMenuItem},
            {&menu_icon, GuiThemeRoleMenuIcon},
            {&menu_arrow, GuiThemeRoleMenuArrow},
            {&nav_stack, GuiThemeRoleNavigationStack},
            {&timer_card, GuiThemeRoleTimerCard},
            {&timer_label, GuiThemeRoleTimerLabel},
        };
        for(auto& [cls, role] : roles) {
            cls->base = &ui_obj_class;
            cls->name = "bench";
            cls->width_def = UI_SIZE_CONTENT;
            cls->height_def = UI_SIZE_CONTENT;
            gui_theme_register_class(cls, role);
        }
        menu_icon.base = &ui_image_class;
        menu_arrow.base = &ui_label_class;
        label.base = &ui_label_class;
        timer_label.base = &ui_label_class;
    }
};

RoleClasses& classes() {
    static RoleClasses c;
    return c;
}

void set_bar(void* var, int32_t v) {
    ui_bar_set_value(static_cast<ui_obj_t*>(var), v);
}

void animate_bar(ui_obj_t* bar) {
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

ui_obj_t* create(const ui_class_t& cls, ui_obj_t* parent) {
    return ui_obj_class_create(&cls, parent);
}

ui_obj_t* text(const ui_class_t& cls, ui_obj_t* parent, const char* s) {
    ui_obj_t* label = create(cls, parent);
    ui_label_set_text(label, s);
    return label;
}

struct Scene {
    std::vector<uint8_t> front_buf = std::vector<uint8_t>(72 * 16 * 3);
    std::vector<uint8_t> back_buf = std::vector<uint8_t>(160 * 80);
    std::vector<uint8_t> front_pixels, back_pixels, icon_pixels;
    ui_image_dsc_t front_image{}, back_image{}, icon{};
    ui_display_t* front = nullptr;
    ui_display_t* back = nullptr;
    std::vector<ui_obj_t*> menu_items;

    Scene() {
        const RoleClasses& c = classes();
        g_ms = 0;
        ui_hooks_t hooks = {};
        hooks.tick_get = fake_tick;
        ui_init(&hooks);
        front = ui_display_create(72, 16, UI_COLOR_FORMAT_RGB888, front_buf.data(), flush_ready, nullptr);
        back = ui_display_create(160, 80, UI_COLOR_FORMAT_L8, back_buf.data(), flush_ready, nullptr);
        ui_display_set_theme(front, gui_theme_get(GuiThemeDisplayFront));
        ui_display_set_theme(back, gui_theme_get(GuiThemeDisplayBack));

        for(size_t i = 0; i < 72 * 16 * 3; i++) front_pixels.push_back(uint8_t(i * 7));
        for(size_t i = 0; i < 160 * 80; i++) back_pixels.push_back(uint8_t(i * 3));
        for(int i = 0; i < 8 * 8; i++)
            icon_pixels.insert(icon_pixels.end(), {0xFF, 0xFF, 0xFF, uint8_t(i % 3 ? 0xFF : 0)});
        front_image = {{UI_IMAGE_HEADER_MAGIC, UI_COLOR_FORMAT_RGB888, 0, 72, 16, 216, 0},
                       uint32_t(front_pixels.size()),
                       front_pixels.data()};
        back_image = {{UI_IMAGE_HEADER_MAGIC, UI_COLOR_FORMAT_L8, 0, 160, 80, 160, 0},
                      uint32_t(back_pixels.size()),
                      back_pixels.data()};
        icon = {{UI_IMAGE_HEADER_MAGIC, UI_COLOR_FORMAT_ARGB8888, 0, 8, 8, 32, 0},
                uint32_t(icon_pixels.size()),
                icon_pixels.data()};

        // Front: image, timer text, progress bar, additive overlay.
        ui_obj_t* fs = ui_display_get_screen_active(front);
        ui_image_set_src_dsc(ui_image_create(fs), &front_image);
        ui_obj_t* timer = text(c.timer_label, create(c.widget, fs), "25:00");
        ui_obj_set_style_text_font(timer, &ui_font_ark_numerals_regular_10, UI_PART_MAIN);
        ui_obj_t* front_bar = ui_bar_create(fs);
        ui_obj_set_size(front_bar, 68, 2);
        ui_obj_align(front_bar, UI_ALIGN_BOTTOM_MID, 0, -1);
        animate_bar(front_bar);
        ui_obj_t* overlay = ui_obj_create(fs);
        ui_obj_set_size(overlay, 72, 16);
        ui_obj_set_style_bg_color(overlay, ui_color_hex(0x203040), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(overlay, UI_OPA_50, UI_PART_MAIN);
        ui_obj_set_style_blend_mode(overlay, UI_BLEND_ADDITIVE, UI_PART_MAIN);

        // Back: a picture under a 148 px main area, as the GUI's Main root.
        ui_obj_t* bs = ui_display_get_screen_active(back);
        ui_image_set_src_dsc(ui_image_create(bs), &back_image);
        ui_obj_t* main = ui_obj_create(bs);
        ui_obj_set_size(main, 148, UI_PCT(100));
        ui_obj_t* column = create(c.nav_stack, main);
        ui_obj_set_size(column, UI_PCT(100), UI_PCT(100));
        ui_obj_set_flex_flow(column, UI_FLEX_FLOW_COLUMN);
        text(c.label, column, "Focus");
        ui_obj_t* card = create(c.timer_card, column);
        ui_obj_set_width(card, UI_PCT(100));
        ui_obj_set_flex_flow(card, UI_FLEX_FLOW_ROW);
        ui_obj_t* card_text = text(c.label, card, "Work 25:00");
        ui_obj_set_style_text_color(card_text, ui_color_hex(0x000000), UI_PART_MAIN);
        ui_obj_t* menu = create(c.menu, column);
        ui_obj_set_size(menu, UI_PCT(100), 36);
        ui_obj_set_flex_flow(menu, UI_FLEX_FLOW_COLUMN);
        ui_group_t* group = ui_group_create();
        for(const char* name : {"Start", "Settings", "About"}) {
            ui_obj_t* item = create(c.menu_item, menu);
            ui_obj_set_width(item, UI_PCT(100));
            ui_obj_set_flex_flow(item, UI_FLEX_FLOW_ROW);
            ui_obj_t* item_icon = ui_obj_class_create(&c.menu_icon, item);
            ui_image_set_src_dsc(item_icon, &icon);
            text(c.label, item, name);
            text(c.menu_arrow, item, ">");
            ui_group_add_obj(group, item);
            menu_items.push_back(item);
        }
        ui_obj_t* back_bar = ui_bar_create(column);
        ui_obj_set_size(back_bar, 140, 3);
        animate_bar(back_bar);

        // The status column on the System layer: five icons, battery bar and label.
        ui_obj_t* status = ui_obj_create(ui_display_get_layer_sys(back));
        ui_obj_set_size(status, 12, 80);
        ui_obj_set_pos(status, 148, 0);
        ui_obj_set_flex_flow(status, UI_FLEX_FLOW_COLUMN);
        for(int i = 0; i < 5; i++) ui_image_set_src_dsc(ui_image_create(status), &icon);
        ui_obj_t* battery = ui_bar_create(status);
        ui_obj_set_size(battery, 8, 18);
        ui_bar_set_value(battery, 85);
        text(c.label, status, "85");
        frame();
    }
    virtual ~Scene() { ui_deinit(); }
    virtual void step() = 0;

    void frame() {
        g_ms += 16;
        ui_timer_handler();
    }
};

struct FullRefresh : Scene {
    void step() override {
        ui_area_t f{0, 0, 71, 15}, b{0, 0, 159, 79};
        ui_display_invalidate_area(front, &f);
        ui_display_invalidate_area(back, &b);
        frame();
    }
};

struct FocusMove : Scene {
    int n = 0;
    void step() override {
        ui_group_t* group = ui_obj_get_group(menu_items[0]);
        if(n++ % 4 < 2) {
            ui_group_focus_next(group);
        } else {
            ui_group_focus_prev(group);
        }
        frame();
    }
};

struct Case {
    const char* name;
    std::function<std::unique_ptr<Scene>()> make;
};

const Case kCases[] = {
    {"full", [] { return std::unique_ptr<Scene>(new FullRefresh); }},
    {"focus", [] { return std::unique_ptr<Scene>(new FocusMove); }},
};

int report(int frames) {
    printf("%-6s %14s %12s %12s\n", "case", "heap blocks/frame", "front lit", "back lit");
    for(const Case& c : kCases) {
        auto scene = c.make();
        for(int i = 0; i < 10; i++) scene->step();
        uint64_t before = g_allocs.load();
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        for(int i = 0; i < frames; i++) scene->step();
        CALLGRIND_TOGGLE_COLLECT;
        char dump[32];
        snprintf(dump, sizeof dump, "%s/%d", c.name, frames);
        CALLGRIND_DUMP_STATS_AT(dump);
        uint64_t blocks = g_allocs.load() - before;
        // How much of each display the scene covers: a check that the frames are really drawn.
        size_t front_lit = 0, back_lit = 0;
        for(size_t i = 0; i < scene->front_buf.size(); i += 3)
            front_lit += (scene->front_buf[i] | scene->front_buf[i + 1] | scene->front_buf[i + 2]) != 0;
        for(uint8_t px : scene->back_buf) back_lit += px != 0;
        printf("%-6s %14.2f %12zu %12zu\n", c.name, double(blocks) / frames, front_lit, back_lit);
    }
    return 0;
}

void run_case(benchmark::State& state, int index) {
    auto scene = kCases[index].make();
    for(auto _ : state) scene->step();
}
BENCHMARK_CAPTURE(run_case, full, 0);
BENCHMARK_CAPTURE(run_case, focus, 1);

} // namespace

int main(int argc, char** argv) {
    if(argc >= 2 && strcmp(argv[1], "--report") == 0) return report(argc >= 3 ? atoi(argv[2]) : 100);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
