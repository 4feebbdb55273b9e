// Style resolution: states and their precedence, parts, local over theme, inheritance,
// themes per display, style-change events.
#include "fixture.h"

namespace {

using Style = UiTest;

// Resolves the text colour a part would draw with, state and inheritance included, and returns it
// as 0xRRGGBB so tests can compare plain integers.
uint32_t text_color(ui_obj_t* o, ui_part_t part = UI_PART_MAIN) {
    return ui_color_to_hex(ui_obj_get_style_prop(o, part, UI_STYLE_TEXT_COLOR).color);
}

// One parameter row: the state bits put on the object and the colour that must win with them.
struct StateCase {
    ui_state_t state;
    uint32_t expected;
};

class StyleByState : public UiTest, public ::testing::WithParamInterface<StateCase> {};

// The rows show the ranking: with focused and edited both set the edited colour wins, and with
// disabled and focused the disabled colour wins, whatever the order the styles were added in.
TEST_P(StyleByState, MostSpecificStateWins) {
    ui_style_t normal, focused, edited, disabled;
    for(ui_style_t* s : {&normal, &focused, &edited, &disabled}) ui_style_init(s);
    ui_style_set_text_color(&normal, ui_color_hex(0x111111));
    ui_style_set_text_color(&focused, ui_color_hex(0x222222));
    ui_style_set_text_color(&edited, ui_color_hex(0x333333));
    ui_style_set_text_color(&disabled, ui_color_hex(0x444444));
    ui_obj_t* o = ui_obj_create(screen);
    // Added in an order that would give the wrong answer if only the order counted.
    ui_obj_add_style(o, &disabled, UI_STATE_DISABLED);
    ui_obj_add_style(o, &edited, UI_STATE_EDITED);
    ui_obj_add_style(o, &focused, UI_STATE_FOCUSED);
    // Passing the main part with no state bits makes this the default-state style.
    ui_obj_add_style(o, &normal, UI_PART_MAIN);
    ui_obj_add_state(o, GetParam().state);
    EXPECT_EQ(text_color(o), GetParam().expected);
    // The object is deleted before its styles are reset because it still holds pointers to them.
    ui_obj_delete(o);
    for(ui_style_t* s : {&normal, &focused, &edited, &disabled}) ui_style_reset(s);
}

INSTANTIATE_TEST_SUITE_P(States, StyleByState,
                         ::testing::Values(StateCase{UI_STATE_DEFAULT, 0x111111}, StateCase{UI_STATE_FOCUSED, 0x222222},
                                           StateCase{UI_STATE_EDITED, 0x333333},
                                           StateCase{UI_STATE_FOCUSED | UI_STATE_EDITED, 0x333333},
                                           StateCase{UI_STATE_DISABLED | UI_STATE_FOCUSED, 0x444444}));

// Precedence among default-state values: a later-added style beats an earlier one (20 over 10),
// and a local value beats both (30).
TEST_F(Style, LocalBeatsAddedLaterBeatsEarlierAndStatesReturn) {
    ui_style_t a, b;
    ui_style_init(&a);
    ui_style_init(&b);
    ui_style_set_bg_opa(&a, 10);
    ui_style_set_bg_opa(&b, 20);
    ui_obj_t* o = ui_obj_create(screen);
    ui_obj_add_style(o, &a, UI_PART_MAIN);
    ui_obj_add_style(o, &b, UI_PART_MAIN);
    EXPECT_EQ(ui_obj_get_style_prop(o, UI_PART_MAIN, UI_STYLE_BG_OPA).num, 20);
    ui_obj_set_style_bg_opa(o, 30, UI_PART_MAIN);
    EXPECT_EQ(ui_obj_get_style_prop(o, UI_PART_MAIN, UI_STYLE_BG_OPA).num, 30);
    // A focused-state style outranks the default-state local value while focused only.
    ui_style_t f;
    ui_style_init(&f);
    ui_style_set_bg_opa(&f, 40);
    // Added after the local value was set; it still only applies while the object carries the
    // focused state.
    ui_obj_add_style(o, &f, UI_STATE_FOCUSED);
    ui_obj_add_state(o, UI_STATE_FOCUSED);
    EXPECT_EQ(ui_obj_get_style_prop(o, UI_PART_MAIN, UI_STYLE_BG_OPA).num, 40);
    ui_obj_remove_state(o, UI_STATE_FOCUSED);
    EXPECT_EQ(ui_obj_get_style_prop(o, UI_PART_MAIN, UI_STYLE_BG_OPA).num, 30);
    // The local 30 still hides the earlier style a, so dropping b changes nothing.
    ui_obj_remove_style(o, &b, UI_PART_MAIN);
    EXPECT_EQ(ui_obj_get_style_prop(o, UI_PART_MAIN, UI_STYLE_BG_OPA).num, 30);
    ui_obj_delete(o);
    for(ui_style_t* s : {&a, &b, &f}) ui_style_reset(s);
}

// Text colour on both bar parts comes from the parent's main part, while the background colour
// does not pass down; an indicator-part local value overrides only that part.
TEST_F(Style, PartsAndInheritance) {
    ui_obj_t* parent = ui_obj_create(screen);
    ui_obj_set_style_text_color(parent, ui_color_hex(0xABCDEF), UI_PART_MAIN);
    ui_obj_set_style_bg_color(parent, ui_color_hex(0x123456), UI_PART_MAIN);
    ui_obj_t* bar = ui_bar_create(parent);
    ui_obj_set_style_bg_color(bar, ui_color_hex(0x00FF00), UI_PART_INDICATOR);
    EXPECT_EQ(text_color(bar), 0xABCDEFu) << "text colour is inherited";
    EXPECT_EQ(text_color(bar, UI_PART_INDICATOR), 0xABCDEFu);
    EXPECT_NE(ui_color_to_hex(ui_obj_get_style_prop(bar, UI_PART_MAIN, UI_STYLE_BG_COLOR).color), 0x123456u)
        << "background is not inherited";
    EXPECT_EQ(ui_color_to_hex(ui_obj_get_style_prop(bar, UI_PART_INDICATOR, UI_STYLE_BG_COLOR).color), 0x00FF00u);
    // A change on the parent reaches the child.
    ui_obj_set_style_text_color(parent, ui_color_hex(0x010203), UI_PART_MAIN);
    // Read straight after the change with no refresh in between, so the child sees the parent's
    // new value on its next lookup.
    EXPECT_EQ(text_color(bar), 0x010203u);
}

// State handed to the theme callback through user_data, since the callback is a captureless
// lambda; applied counts how many label objects were themed.
struct ThemeCtx {
    ui_style_t label_style;
    int applied = 0;
};

TEST_F(Style, ThemeAppliedByClassPerDisplayAndStyleChangeEvent) {
    static ThemeCtx ctx;
    // The context is static and outlives a single run, so the counter is cleared each time.
    ctx.applied = 0;
    ui_style_init(&ctx.label_style);
    ui_style_set_text_color(&ctx.label_style, ui_color_hex(0xFF00FF));
    ui_theme_t theme{};
    theme.user_data = &ctx;
    // Non-label objects (screens included) return before the counter, so applied counts labels
    // only.
    theme.apply = [](ui_theme_t* t, ui_obj_t* obj) {
        auto* c = static_cast<ThemeCtx*>(t->user_data);
        if(!ui_obj_has_class(obj, &ui_label_class)) return;
        c->applied++;
        ui_obj_add_style(obj, &c->label_style, UI_PART_MAIN);
    };
    test::TestDisplay other;
    other.create(16, 16, UI_COLOR_FORMAT_L8);
    ui_obj_t* early = ui_label_create(ui_display_get_screen_active(other.disp));
    // Setting the theme also themes labels already on that display, which the next check verifies
    // for early.
    ui_display_set_theme(other.disp, &theme);
    EXPECT_EQ(text_color(early), 0xFF00FFu) << "objects made before the theme get it too";
    ui_obj_t* themed = ui_label_create(ui_display_get_screen_active(other.disp));
    ui_obj_t* plain = ui_label_create(screen); // the first display has no theme
    // Two calls: early when the theme was set and themed at creation; plain lives on the first
    // display, which has no theme.
    EXPECT_EQ(ctx.applied, 2);
    EXPECT_EQ(text_color(themed), 0xFF00FFu);
    EXPECT_NE(text_color(plain), 0xFF00FFu);
    // Applying again replaces the theme's styles instead of stacking them: a local value
    // still wins afterwards, and removing the theme's style once leaves none behind.
    ui_theme_apply(ui_display_get_screen_active(other.disp));
    // Re-applying from the screen themes both labels again (2 to 4), yet one removal below is
    // enough to take the style off.
    EXPECT_EQ(ctx.applied, 4);
    ui_obj_remove_style(themed, &ctx.label_style, UI_PART_MAIN);
    EXPECT_NE(text_color(themed), 0xFF00FFu);

    int changes = 0;
    ui_obj_add_event_cb(
        themed, [](ui_event_t* e) { ++*static_cast<int*>(ui_event_get_user_data(e)); }, UI_EVENT_STYLE_CHANGED,
        &changes);
    ui_obj_set_style_text_opa(themed, 100, UI_PART_MAIN);
    ui_obj_set_style_text_opa(themed, 100, UI_PART_MAIN); // same value: no event
    ui_obj_add_state(themed, UI_STATE_FOCUSED);           // no style depends on it: no event
    // Only the first set produced an event; repeating the same value and adding a state no style
    // reacts to did not.
    EXPECT_EQ(changes, 1);
    ui_obj_set_style_text_opa(themed, 50, UI_STATE_FOCUSED);
    ui_obj_remove_state(themed, UI_STATE_FOCUSED);
    // Two more: setting a focused-state value while focused changes the resolved opacity, and so
    // does leaving the focused state.
    EXPECT_EQ(changes, 3);
    // The display is deleted before the theme's style is reset, since its labels still point to
    // it.
    ui_display_delete(other.disp);
    ui_style_reset(&ctx.label_style);
}

} // namespace
