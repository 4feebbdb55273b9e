// The list modules driven by keys as the GUI's routing gives them: which row is selected, what
// is consumed, which callbacks run with what, what the value editor shows.
#include "modules_fixture.h"

#include <modules/menu.h>
#include <modules/submenu.h>
#include <modules/var_item_list.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace modules_test;

// Builds one key event, a short press unless told otherwise, and feeds it through widget_input;
// the boolean is whether the widget consumed it, which the tests read as "acted on".
bool key(Widget* widget, InputKey k, InputType type = InputTypeShort) {
    InputEvent event{};
    event.key = k;
    event.type = type;
    return widget_input(widget, &event);
}

// Rows are the direct children of the list's object in the order they were added, so index 0 is
// the first item.
ui_obj_t* row(Widget* list, int index) {
    return ui_obj_get_child(widget_get_obj(list), index);
}

// Scans every row for the focused state and returns its index, or -1 when none has it; a second
// focused row fails the expectation, since a list must show exactly one selection.
int selected_row(Widget* list) {
    int selected = -1;
    for(uint32_t i = 0; i < ui_obj_get_child_count(widget_get_obj(list)); i++)
        if(ui_obj_has_state(row(list, int(i)), UI_STATE_FOCUSED)) {
            EXPECT_EQ(selected, -1) << "one selected row";
            selected = int(i);
        }
    return selected;
}

// Records each item callback as (index, context); keeping the context lets the tests check that
// the callback got the pointer given at add time, here &calls itself.
struct Calls {
    std::vector<std::pair<uint32_t, void*>> items;
    static void on_item(uint32_t index, void* context) {
        static_cast<Calls*>(context)->items.emplace_back(index, context);
    }
};

// Menu keys run upward: Up selects the next row (index + 1) and Down the previous one, and a key
// that cannot move at either end is reported unconsumed.
TEST(Menu, KeysMoveTheSelectionAndOkCallsTheSelectedItem) {
    run([] {
        Calls calls;
        Menu* menu = menu_alloc(front_root());
        Widget* base = menu_get_base(menu);
        // The three rows differ in sub-label: a text, an empty string and null; the last row also
        // has no callback, so Ok on it must go unconsumed.
        menu_add_item(menu, "TIMER", "SIMPLE", "/ext/t/none_8x8.bin", 10, Calls::on_item, &calls);
        menu_add_item(menu, "THEME", "", "/ext/t/none_8x8.bin", 11, Calls::on_item, &calls);
        menu_add_item(menu, "INFO", nullptr, "/ext/t/none_8x8.bin", 12, nullptr, nullptr);
        EXPECT_EQ(selected_row(base), 0);

        EXPECT_FALSE(key(base, InputKeyDown)) << "no row before the first: nothing acted on";
        EXPECT_EQ(selected_row(base), 0);
        EXPECT_TRUE(key(base, InputKeyUp));
        EXPECT_EQ(selected_row(base), 1);
        EXPECT_FALSE(key(base, InputKeyUp, InputTypeLong)) << "only short presses act";
        EXPECT_FALSE(key(base, InputKeyUp, InputTypePress));
        EXPECT_EQ(selected_row(base), 1);
        // Ok and Start both run the selected row's callback, so row 1 gives two identical records
        // carrying its id 11.
        EXPECT_TRUE(key(base, InputKeyOk));
        EXPECT_TRUE(key(base, InputKeyStart));
        EXPECT_EQ(calls.items, (std::vector<std::pair<uint32_t, void*>>{{11, &calls}, {11, &calls}}));
        // Back means nothing to the menu and is left for the application.
        EXPECT_FALSE(key(base, InputKeyBack));

        EXPECT_TRUE(key(base, InputKeyUp));
        EXPECT_FALSE(key(base, InputKeyUp)) << "no wrapping past the last row";
        EXPECT_EQ(selected_row(base), 2);
        EXPECT_FALSE(key(base, InputKeyOk)) << "a row without callback leaves Ok to others";
        EXPECT_EQ(calls.items.size(), 2u);

        // The row's icon, sub-label and arrow follow its selection; the arrow says ">" only
        // where a sub-label was given.
        ui_obj_t* first = row(base, 0);
        ui_obj_t* second = row(base, 1);
        ui_obj_t* third = row(base, 2);
        // Parts 0, 2 and 3 of a row take the focused state together with the row: row 2 is
        // selected and row 0 is not.
        for(int part : {0, 2, 3}) {
            EXPECT_TRUE(ui_obj_has_state(ui_obj_get_child(third, part), UI_STATE_FOCUSED)) << part;
            EXPECT_FALSE(ui_obj_has_state(ui_obj_get_child(first, part), UI_STATE_FOCUSED)) << part;
        }
        EXPECT_STREQ(ui_label_get_text(ui_obj_get_child(first, 2)), "SIMPLE");
        EXPECT_STREQ(ui_label_get_text(ui_obj_get_child(first, 3)), ">");
        // An empty sub-label still gets the ">" arrow; only the row whose sub-label was null
        // leaves it blank.
        EXPECT_STREQ(ui_label_get_text(ui_obj_get_child(second, 3)), ">");
        EXPECT_STREQ(ui_label_get_text(ui_obj_get_child(third, 3)), "");
        menu_free(menu);
    });
}

// With four rows on a display only 16 px high, selecting row 1 has to scroll the list; the colour
// counts check that both the selected and the unselected look reach the screen.
TEST(Menu, FrontThemeShowsTheSelectedRowWhiteAndTheOthersGrey) {
    run([] {
        Menu* menu = menu_alloc(front_root());
        for(uint32_t i = 0; i < 4; i++) menu_add_item(menu, "MMMM", nullptr, "/ext/t/none.bin", i, nullptr, nullptr);
        key(menu_get_base(menu), InputKeyUp);
        refresh();
        // Counts exact 0xRRGGBB values over the whole 72 × 16 front screen as front_px reads it.
        int white = 0, grey = 0;
        for(int y = 0; y < 16; y++)
            for(int x = 0; x < 72; x++) {
                white += front_px(x, y) == 0xFFFFFF;
                grey += front_px(x, y) == 0x666666;
            }
        EXPECT_GT(white, 0);
        EXPECT_GT(grey, 0);
        EXPECT_GT(ui_obj_get_scroll_y(widget_get_obj(menu_get_base(menu))), 0) << "selected row scrolled into view";
        menu_free(menu);
    });
}

// On the back display Up, Up, Down ends on row 1, so Ok reports the id given for it at add time, 1
// + 20 = 21.
TEST(Submenu, KeysAndCursor) {
    run([] {
        Calls calls;
        Submenu* submenu = submenu_alloc(back_root());
        Widget* base = submenu_get_base(submenu);
        for(uint32_t i = 0; i < 3; i++) submenu_add_item(submenu, "Application", i + 20, Calls::on_item, &calls);
        EXPECT_TRUE(key(base, InputKeyUp));
        EXPECT_TRUE(key(base, InputKeyUp));
        EXPECT_TRUE(key(base, InputKeyDown));
        EXPECT_TRUE(key(base, InputKeyOk));
        EXPECT_EQ(calls.items, (std::vector<std::pair<uint32_t, void*>>{{21, &calls}}));
        // Part 0 of a row is its cursor; it shows the "▹" text on every row and takes the focused
        // state only on the selected one.
        EXPECT_TRUE(ui_obj_has_state(ui_obj_get_child(row(base, 1), 0), UI_STATE_FOCUSED)) << "cursor of the row";
        EXPECT_FALSE(ui_obj_has_state(ui_obj_get_child(row(base, 0), 0), UI_STATE_FOCUSED));
        EXPECT_STREQ(ui_label_get_text(ui_obj_get_child(row(base, 0), 0)), "▹");
        submenu_free(submenu);
    });
}

// Texts of a row's editor: left arrow, value, right arrow.
struct EditorView {
    // Mirrors the editor's three labels and whether each arrow is disabled, which refresh sets
    // when the value sits at min or max.
    std::string left, value, right;
    bool left_disabled, right_disabled;
};
EditorView editor(VarItem* item) {
    // Relies on the part order add_item builds: the editor is child 2 of the row and holds left
    // arrow, value and right arrow as children 0, 1 and 2; a VarItem handle is the row object
    // itself.
    ui_obj_t* e = ui_obj_get_child(reinterpret_cast<ui_obj_t*>(item), 2);
    ui_obj_t* l = ui_obj_get_child(e, 0);
    ui_obj_t* r = ui_obj_get_child(e, 2);
    return {ui_label_get_text(l), ui_label_get_text(ui_obj_get_child(e, 1)), ui_label_get_text(r),
            ui_obj_has_state(l, UI_STATE_DISABLED), ui_obj_has_state(r, UI_STATE_DISABLED)};
}

struct Changes {
    std::vector<int32_t> values;
    // Reads the value inside the callback, so the vector lists the value after each change, in
    // order.
    static void on_change(VarItem* item, void* context) {
        static_cast<Changes*>(context)->values.push_back(var_item_get_value(item));
    }
};

TEST(VarItemList, EditingAValueWithTheKeys) {
    run([] {
        Changes changes;
        VarItemList* list = var_item_list_alloc(front_root());
        Widget* base = var_item_list_get_base(list);
        // WORK runs from 15 to 120 minutes in steps of 15 and starts at its minimum, which is why
        // its left arrow is disabled; ROUNDS runs from 1 to 3.
        VarItem* work = var_item_list_add_timebox(list, "WORK", 15, 120, 15, Changes::on_change, &changes);
        VarItem* rounds = var_item_list_add_spinbox(list, "ROUNDS", "x", 1, 3, 1, Changes::on_change, &changes);
        EXPECT_EQ(editor(work).value, "15 m");
        EXPECT_TRUE(editor(work).left_disabled);
        EXPECT_FALSE(editor(work).right_disabled);

        EXPECT_FALSE(key(base, InputKeyBack)) << "Back without editing reaches the application";
        // Ok on the selected row opens its editor; from then on Up and Down change the value
        // instead of moving the selection.
        EXPECT_TRUE(key(base, InputKeyOk));
        ui_obj_t* work_row = reinterpret_cast<ui_obj_t*>(work);
        EXPECT_TRUE(ui_obj_has_state(ui_obj_get_child(work_row, 2), UI_STATE_EDITED));
        EXPECT_FALSE(ui_obj_has_state(work_row, UI_STATE_FOCUSED)) << "the row gives up its selected look";
        // Five steps of 15 from 15 give 30, 45, 60, 75 and 90, one callback each; 90 minutes shows
        // as "1:30", and after one Down 75 shows as "1:15".
        for(int i = 0; i < 5; i++) EXPECT_TRUE(key(base, InputKeyUp));
        EXPECT_EQ(editor(work).value, "1:30");
        EXPECT_EQ(changes.values, (std::vector<int32_t>{30, 45, 60, 75, 90}));
        EXPECT_TRUE(key(base, InputKeyDown));
        EXPECT_EQ(editor(work).value, "1:15");
        EXPECT_TRUE(key(base, InputKeyOk)) << "ends editing";
        EXPECT_TRUE(ui_obj_has_state(work_row, UI_STATE_FOCUSED));
        EXPECT_FALSE(ui_obj_has_state(ui_obj_get_child(work_row, 2), UI_STATE_EDITED));
        // Six callbacks in all: the five Ups and the one Down.
        EXPECT_EQ(changes.values.size(), 6u) << "Ok calls nothing";

        EXPECT_TRUE(key(base, InputKeyUp)) << "moves to the next row";
        // Start opens the editor just as Ok does; ROUNDS then climbs from 1 to 2 to 3.
        EXPECT_TRUE(key(base, InputKeyStart));
        EXPECT_TRUE(key(base, InputKeyUp));
        EXPECT_TRUE(key(base, InputKeyUp));
        EXPECT_TRUE(key(base, InputKeyUp)) << "consumed at the top of the range, without a change";
        EXPECT_EQ(var_item_get_value(rounds), 3);
        EXPECT_EQ(editor(rounds).value, "3 x");
        EXPECT_TRUE(editor(rounds).right_disabled);
        // Cleared so the next check sees only what Back reports.
        changes.values.clear();
        EXPECT_TRUE(key(base, InputKeyBack)) << "ends editing and reports the value once more";
        EXPECT_EQ(changes.values, (std::vector<int32_t>{3}));
        // With editing over, Back is again left unconsumed.
        EXPECT_FALSE(key(base, InputKeyBack));
        var_item_list_free(list);
    });
}

TEST(VarItemList, ValuesFlagsAndArrowsPerDisplay) {
    run([] {
        const char* const levels[] = {"LOW", "MID", "HIGH"};
        const VarItemKeyValue presets[] = {{"25/5", 25}, {"50/10", 50}};
        // Both displays are checked because the arrow characters depend on the display's theme,
        // while the value texts do not.
        for(bool front : {true, false}) {
            SCOPED_TRACE(front ? "front" : "back");
            VarItemList* list = var_item_list_alloc(front ? front_root() : back_root());
            VarItem* level = var_item_list_add_selector(list, "LEVEL", nullptr, levels, 3, nullptr, nullptr);
            VarItem* preset = var_item_list_add_selector_key_value(list, "PRESET", "min", presets, 2, nullptr, nullptr);
            VarItem* sound = var_item_list_add_switch(list, "SOUND", nullptr, nullptr);
            VarItem* minutes = var_item_list_add_timebox(list, "TIME", 0, 120, 5, nullptr, nullptr);

            // The flag changes only the text: LEVEL at its last index 2 shows "∞", at index 1 its
            // choice "MID".
            var_item_set_flags(level, VAR_ITEM_FLAG_INFINITE_AT_MAX);
            var_item_set_value(level, 2);
            EXPECT_EQ(editor(level).value, "∞");
            var_item_set_value(level, 1);
            EXPECT_EQ(editor(level).value, "MID");
            // A key-value selector stores the index, not the value: value 50 is presets[1], shown
            // as its key followed by the suffix.
            var_item_set_value_key_value(preset, presets, 50);
            EXPECT_EQ(var_item_get_value(preset), 1);
            EXPECT_EQ(editor(preset).value, "50/10 min");
            EXPECT_EQ(editor(sound).value, "Off");
            var_item_set_value(sound, 1);
            EXPECT_EQ(editor(sound).value, "On");
            // TIME runs from 0 to 120 and starts at 0, its minimum, so setting the flag alone is
            // enough to show "∞".
            var_item_set_flags(minutes, VAR_ITEM_FLAG_INFINITE_AT_MIN);
            EXPECT_EQ(editor(minutes).value, "∞");
            var_item_set_value(minutes, 120);
            EXPECT_EQ(editor(minutes).value, "2 h");
            var_item_set_value(minutes, 45);
            EXPECT_EQ(editor(minutes).value, "45 m");

            EXPECT_EQ(editor(level).left, front ? "◃" : "<");
            EXPECT_EQ(editor(level).right, front ? "▹" : ">");
            var_item_list_free(list);
        }
    });
}

TEST(VarItemListDeathTest, ValuesOutsideTheRangeOrStepsAreProgrammingErrors) {
    // The threadsafe style re-runs the test binary for each death test, which matters here because
    // run executes the body on a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    run([] {
        VarItemList* list = var_item_list_alloc(front_root());
        // A spinbox from 0 to 10 in steps of 5 accepts only 0, 5 and 10: 15 is past the maximum,
        // and 3 is off the step grid.
        VarItem* item = var_item_list_add_spinbox(list, "N", nullptr, 0, 10, 5, nullptr, nullptr);
        const VarItemKeyValue presets[] = {{"A", 1}};
        VarItem* preset = var_item_list_add_selector_key_value(list, "P", nullptr, presets, 1, nullptr, nullptr);
        EXPECT_EXIT(var_item_set_value(item, 15), ::testing::ExitedWithCode(99), "quon_check failed");
        EXPECT_EXIT(var_item_set_value(item, 3), ::testing::ExitedWithCode(99), "quon_check failed");
        // No preset has the value 2, so the lookup ends in quon_crash instead of a check.
        EXPECT_EXIT(var_item_set_value_key_value(preset, presets, 2), ::testing::ExitedWithCode(99), "CRASH");
        // 10 − 0 is not a multiple of 3, so adding the item fails its range check.
        EXPECT_EXIT(var_item_list_add_spinbox(list, "N", nullptr, 0, 10, 3, nullptr, nullptr),
                    ::testing::ExitedWithCode(99), "quon_check failed");
        var_item_list_free(list);
    });
}

} // namespace
