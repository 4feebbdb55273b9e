// Gui Test: each page is a set of widgets built and freed by the application's thread under the
// GUI lock. Module callbacks (the menu's selection, the value list's changes) run in the GUI
// thread with the lock held; a page change is posted to the application's loop, because a
// callback must not free the widget that called it.

#include "gui_test.h"

#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <modules/anim_image.h>
#include <modules/canvas.h>
#include <modules/flex_layout.h>
#include <modules/image.h>
#include <modules/label.h>
#include <modules/snap_image.h>
#include <modules/submenu.h>
#include <modules/var_item_list.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "GuiTest"

namespace {

enum GuiTestPage : uint32_t {
    GuiTestPageMenu = 0,
    GuiTestPageValues,
    GuiTestPageDrawing,
    GuiTestPageImages,
    GuiTestPageSnapshot,
    GuiTestPageCount,
};

const char* const kPageNames[GuiTestPageCount] = {"Menu", "Values", "Drawing", "Images", "Snapshot"};

// Custom events: bit 0 ends the tool, bit 1 + page opens that page.
constexpr uint32_t kEventExit = 1U << 0;
constexpr uint32_t kEventPageShift = 1;

const char* const kColourNames[] = {"Red", "Green", "Blue", "White"};
const Color kColours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
constexpr size_t kColourCount = sizeof(kColours) / sizeof(kColours[0]);

struct GuiTest {
    QuonEventLoop* event_loop;
    Gui* gui;
    GuiLayer* layer;
    Widget* front;
    Widget* back;
    GuiTestPage page;
    // The widgets of the page showing; null where the page has none.
    Submenu* submenu;
    FlexLayout* front_row;
    Canvas* front_canvas;
    Label* front_label;
    Label* front_label2;
    VarItemList* values;
    VarItem* colour;
    VarItem* level;
    VarItem* frame;
    Canvas* back_canvas;
    Label* back_label;
    AnimImage* anim;
    Image* image;
    SnapImage* snap;
};

// Lock held: the swatch of the Values page from the list's values.
void gui_test_paint_swatch(GuiTest* test) {
    const Color base = kColours[var_item_get_value(test->colour)];
    const int32_t level = var_item_get_value(test->level);
    const Color color = {static_cast<uint8_t>(base.red * level / 100), static_cast<uint8_t>(base.green * level / 100),
                         static_cast<uint8_t>(base.blue * level / 100)};
    canvas_draw_begin(test->front_canvas);
    canvas_clear(test->front_canvas);
    canvas_set_fill_color(test->front_canvas, color);
    canvas_set_line_color(test->front_canvas, var_item_get_value(test->frame) ? Color{255, 255, 255} : color);
    canvas_draw_rect(test->front_canvas, 0, 0, 16, 16, true);
    canvas_draw_end(test->front_canvas);
    label_set_text_fmt(test->front_label, "%s %ld%%", kColourNames[var_item_get_value(test->colour)],
                       static_cast<long>(level));
}

void gui_test_value_changed(VarItem* item, void* context) {
    (void)item;
    gui_test_paint_swatch(static_cast<GuiTest*>(context));
}

void gui_test_menu_selected(uint32_t index, void* context) {
    GuiTest* test = static_cast<GuiTest*>(context);
    if(index < GuiTestPageCount) quon_event_loop_set_custom_event(test->event_loop, 1U << (kEventPageShift + index));
}

Label* gui_test_label(Widget* parent, const char* font, const char* text) {
    Label* label = label_alloc(parent);
    if(font) ui_obj_set_style_text_font(widget_get_obj(label_get_base(label)), gui_font_get(font), UI_PART_MAIN);
    label_set_text(label, text);
    return label;
}

// Lock held. Start page: the page list on the back, a layout row on the front.
void gui_test_build_menu(GuiTest* test) {
    test->submenu = submenu_alloc(test->back);
    for(uint32_t page = GuiTestPageValues; page < GuiTestPageCount; page++) {
        submenu_add_item(test->submenu, kPageNames[page], page, gui_test_menu_selected, test);
    }
    test->front_row = flex_layout_alloc(test->front, FlexLayoutTypeRow);
    flex_layout_set_spacing(test->front_row, 3);
    flex_layout_set_align(test->front_row, FlexLayoutAlignCenter, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    Widget* row = flex_layout_get_base(test->front_row);
    test->front_canvas = canvas_alloc(row, 8, 8);
    widget_set_height(canvas_get_base(test->front_canvas), 8);
    canvas_draw_begin(test->front_canvas);
    canvas_set_fill_color(test->front_canvas, Color{0, 160, 255});
    canvas_set_line_color(test->front_canvas, Color{255, 255, 255});
    canvas_draw_rect(test->front_canvas, 0, 0, 8, 8, true);
    canvas_draw_end(test->front_canvas);
    test->front_label = gui_test_label(row, nullptr, "GUI");
    widget_set_height(label_get_base(test->front_label), UI_SIZE_CONTENT);
    test->front_label2 = gui_test_label(row, nullptr, "TEST");
    widget_set_height(label_get_base(test->front_label2), UI_SIZE_CONTENT);
}

// Lock held.
void gui_test_build_values(GuiTest* test) {
    test->values = var_item_list_alloc(test->back);
    test->colour = var_item_list_add_selector(test->values, "Colour", nullptr, kColourNames, kColourCount,
                                              gui_test_value_changed, test);
    test->level = var_item_list_add_spinbox(test->values, "Level", "%", 0, 100, 10, gui_test_value_changed, test);
    var_item_set_value(test->level, 50);
    test->frame = var_item_list_add_switch(test->values, "Frame", gui_test_value_changed, test);
    test->front_row = flex_layout_alloc(test->front, FlexLayoutTypeRow);
    flex_layout_set_spacing(test->front_row, 4);
    flex_layout_set_align(test->front_row, FlexLayoutAlignStart, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    Widget* row = flex_layout_get_base(test->front_row);
    test->front_canvas = canvas_alloc(row, 16, 16);
    test->front_label = gui_test_label(row, nullptr, "");
    widget_set_height(label_get_base(test->front_label), UI_SIZE_CONTENT);
    gui_test_paint_swatch(test);
}

// Lock held: lines and rectangles in several colours; a canvas fault (a missing end pixel, a
// rectangle off by one) shows against the frame.
void gui_test_draw_figures(Canvas* canvas, int32_t width, int32_t height) {
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    canvas_set_line_color(canvas, Color{255, 255, 255});
    canvas_draw_rect(canvas, 0, 0, width, height, false);
    canvas_set_line_color(canvas, Color{255, 0, 0});
    canvas_draw_line(canvas, 0, 0, width - 1, height - 1);
    canvas_set_line_color(canvas, Color{0, 255, 0});
    canvas_draw_line(canvas, 0, height - 1, width - 1, 0);
    canvas_set_fill_color(canvas, Color{0, 0, 255});
    canvas_set_line_color(canvas, Color{255, 255, 0});
    canvas_draw_rect(canvas, width / 2 - height / 4, height / 4, height / 2, height / 2, true);
    canvas_draw_end(canvas);
}

// Lock held.
void gui_test_build_drawing(GuiTest* test) {
    test->front_canvas = canvas_alloc(test->front, 72, 16);
    gui_test_draw_figures(test->front_canvas, 72, 16);
    test->back_canvas = canvas_alloc(test->back, 148, 64);
    widget_set_align(canvas_get_base(test->back_canvas), AlignBottomLeft);
    gui_test_draw_figures(test->back_canvas, 148, 64);
    test->back_label = gui_test_label(test->back, "tiny5_8", "Canvas: lines, rectangles");
}

// Lock held.
void gui_test_build_images(GuiTest* test) {
    test->anim = anim_image_alloc(test->front);
    widget_set_align(anim_image_get_base(test->anim), AlignCenter);
    const bool anim_loaded = anim_image_set_source(test->anim, GUI_TEST_ANIMATION_PATH);
    test->image = image_alloc(test->back);
    widget_set_align(image_get_base(test->image), AlignCenter);
    const bool image_loaded = image_set_source(test->image, GUI_TEST_IMAGE_PATH);
    test->back_label = gui_test_label(test->back, "tiny5_8", "");
    label_set_text_fmt(test->back_label, "AnimImage: %s\nImage: %s", anim_loaded ? "playing" : "load error",
                       image_loaded ? "shown" : "load error");
}

// Lock held. Frees every widget of the page showing, except the snapshot that is kept.
void gui_test_free_page(GuiTest* test) {
    if(test->submenu) submenu_free(test->submenu);
    if(test->values) var_item_list_free(test->values);
    if(test->front_row) {
        flex_layout_free(test->front_row); // with the canvas and labels inside it
        test->front_canvas = nullptr;
        test->front_label = nullptr;
        test->front_label2 = nullptr;
    }
    if(test->front_canvas) canvas_free(test->front_canvas);
    if(test->front_label) label_free(test->front_label);
    if(test->front_label2) label_free(test->front_label2);
    if(test->back_canvas) canvas_free(test->back_canvas);
    if(test->back_label) label_free(test->back_label);
    if(test->anim) anim_image_free(test->anim);
    if(test->image) image_free(test->image);
    if(test->snap) snap_image_free(test->snap);
    test->submenu = nullptr;
    test->values = nullptr;
    test->colour = test->level = test->frame = nullptr;
    test->front_row = nullptr;
    test->front_canvas = nullptr;
    test->front_label = test->front_label2 = nullptr;
    test->back_canvas = nullptr;
    test->back_label = nullptr;
    test->anim = nullptr;
    test->image = nullptr;
    test->snap = nullptr;
}

// Application thread.
void gui_test_open_page(GuiTest* test, GuiTestPage page) {
    gui_lock(test->gui);
    if(page == GuiTestPageSnapshot) {
        // The front's picture as it is now (the page being left), frozen and dimmed: captured
        // before that page's widgets are freed.
        SnapImage* snap = snap_image_alloc(test->front);
        snap_image_set_effect(snap, SnapImageEffectDim, 160);
        snap_image_capture_display(snap);
        gui_test_free_page(test);
        test->snap = snap;
        test->back_label = gui_test_label(test->back, nullptr, "SnapImage:\nthe front, dimmed");
    } else {
        gui_test_free_page(test);
        switch(page) {
        case GuiTestPageValues: gui_test_build_values(test); break;
        case GuiTestPageDrawing: gui_test_build_drawing(test); break;
        case GuiTestPageImages: gui_test_build_images(test); break;
        default: gui_test_build_menu(test); break;
        }
    }
    test->page = page;
    gui_unlock(test->gui);
    QUON_LOG_I(TAG, "Page %s", kPageNames[page]);
}

void gui_test_custom_event(uint32_t events, void* context) {
    GuiTest* test = static_cast<GuiTest*>(context);
    if(events & kEventExit) {
        quon_event_loop_stop(test->event_loop);
        return;
    }
    for(uint32_t page = 0; page < GuiTestPageCount; page++) {
        if(events & (1U << (kEventPageShift + page))) {
            gui_test_open_page(test, static_cast<GuiTestPage>(page));
            break;
        }
    }
}

// GUI thread, lock held. Sees only what the page's widgets left (the value list keeps the Back
// that ends an edit).
bool gui_test_input(const InputEvent* event, void* context) {
    GuiTest* test = static_cast<GuiTest*>(context);
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        quon_event_loop_set_custom_event(
            test->event_loop, test->page == GuiTestPageMenu ? kEventExit : 1U << (kEventPageShift + GuiTestPageMenu));
        return true;
    }
    return false;
}

} // namespace

extern "C" int32_t gui_test_app(void* context) {
    (void)context;
    GuiTest* test = new GuiTest{};
    test->event_loop = quon_event_loop_alloc();
    quon_event_loop_set_custom_event_callback(test->event_loop, gui_test_custom_event, test);
    test->gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    test->layer = gui_get_layer(test->gui, GuiLayerIdMain);

    gui_lock(test->gui);
    test->front = gui_layer_get_root_widget(test->layer, GuiDisplayIdFront);
    test->back = gui_layer_get_root_widget(test->layer, GuiDisplayIdBack);
    gui_test_build_menu(test);
    test->page = GuiTestPageMenu;
    gui_layer_add_input_callback(test->layer, gui_test_input, test);
    gui_unlock(test->gui);

    // Runs until a short Back on the start page or the loader's stop signal.
    quon_event_loop_run(test->event_loop);

    gui_lock(test->gui);
    gui_layer_remove_input_callback(test->layer, gui_test_input);
    gui_test_free_page(test);
    gui_unlock(test->gui);
    quon_record_close(RECORD_GUI);
    quon_event_loop_free(test->event_loop);
    delete test;
    return 0;
}
