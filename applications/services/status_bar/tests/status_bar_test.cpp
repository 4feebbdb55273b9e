// The status bar's column on a back display of the toolkit (160 × 80 grey, the back theme), the
// way the service builds and updates it: what each indicator shows at start and after each kind
// of announcement, and where the column is drawn. No image files here, so each picture is the
// load-error placeholder; the golden-image system test shows the real pictures.

#include "../status_bar_i.h"

#include <gui_addons/gui_theme.h>

#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

QUON_TEST_RUNTIME();

namespace {

constexpr ui_coord_t kWidth = 160;
constexpr ui_coord_t kHeight = 80;

void flush_ready(ui_display_t* display, const ui_area_t*, uint8_t*, void*) {
    ui_display_flush_ready(display);
}

StatusBarReadings readings_of(uint8_t charge, bool full, bool charging, bool usb, float volume) {
    StatusBarReadings readings = {};
    readings.power.charge = charge;
    readings.power.is_full_charged = full;
    readings.power.is_charging = charging;
    readings.usb_connected = usb;
    readings.volume = volume;
    return readings;
}

class StatusBarView : public ::testing::Test {
protected:
    void SetUp() override {
        ui_init(nullptr);
        buffer_.assign(kWidth * kHeight, 0);
        display_ = ui_display_create(kWidth, kHeight, UI_COLOR_FORMAT_L8, buffer_.data(), flush_ready, nullptr);
        ui_display_set_theme(display_, gui_theme_get(GuiThemeDisplayBack));
        root_ = widget_from_obj(ui_display_get_layer_sys(display_));
    }
    void TearDown() override {
        if(view_.column) status_bar_view_free(&view_);
        ui_display_delete(display_);
    }

    void start(const StatusBarReadings& readings) { status_bar_view_alloc(&view_, root_, &readings); }

    std::string text() { return battery_status_indicator_get_text(view_.battery); }

    // Lit pixels of the rendered frame in columns [x1, x2] (all rows).
    unsigned lit(ui_coord_t x1, ui_coord_t x2) {
        ui_display_refresh_now(display_);
        unsigned count = 0;
        for(ui_coord_t y = 0; y < kHeight; y++)
            for(ui_coord_t x = x1; x <= x2; x++) count += buffer_[y * kWidth + x] != 0;
        return count;
    }

    std::vector<uint8_t> buffer_;
    ui_display_t* display_ = nullptr;
    Widget* root_ = nullptr;
    ::StatusBarView view_ = {};
};

// The battery's figure right after start is the raw one even when the battery says full; every
// charge announcement after that shows 100 for a full battery.
TEST_F(StatusBarView, ChargeFigureAtStartAndAfterAnUpdate) {
    struct Case {
        uint8_t charge;
        bool full;
        const char* at_start;
        const char* after_update;
    };
    for(const Case& c : {Case{87, true, "87", "100"}, Case{87, false, "87", "87"}, Case{0, false, "0", "0"},
                         Case{100, false, "100", "100"}, Case{3, true, "3", "100"}}) {
        SCOPED_TRACE(std::to_string(c.charge) + (c.full ? " full" : ""));
        const StatusBarReadings readings = readings_of(c.charge, c.full, false, false, 1.0f);
        start(readings);
        EXPECT_EQ(text(), c.at_start);
        EXPECT_EQ(battery_status_indicator_get_charge(view_.battery), c.charge);
        status_bar_view_update(&view_, StatusBarUpdateEventPowerChargeAmount, &readings);
        EXPECT_EQ(text(), c.after_update);
        EXPECT_EQ(battery_status_indicator_get_charge(view_.battery), std::stoi(c.after_update));
        status_bar_view_free(&view_);
    }
}

// Each announcement changes its own indicator and nothing else.
TEST_F(StatusBarView, EachUpdateChangesOnlyItsIndicator) {
    const StatusBarReadings before = readings_of(40, false, false, false, 0.5f);
    const StatusBarReadings after = readings_of(60, false, true, true, 0.0f);
    struct Case {
        uint32_t events;
        bool charging, usb, sound_on;
        const char* text;
    };
    for(const Case& c : {
            Case{StatusBarUpdateEventPowerChargingState, true, false, true, "40"},
            Case{StatusBarUpdateEventPowerChargeAmount, false, false, true, "60"},
            Case{StatusBarUpdateEventUsbConnectionState, false, true, true, "40"},
            Case{StatusBarUpdateEventAudioVolume, false, false, false, "40"},
            Case{StatusBarUpdateEventAnyPower | StatusBarUpdateEventAudioVolume |
                     StatusBarUpdateEventUsbConnectionState,
                 true, true, false, "60"},
        }) {
        SCOPED_TRACE(c.events);
        start(before);
        status_bar_view_update(&view_, c.events, &after);
        EXPECT_EQ(battery_status_indicator_is_charging(view_.battery), c.charging);
        EXPECT_EQ(widget_is_visible(status_bar_indicator_get_base(view_.usb)), c.usb);
        EXPECT_EQ(audio_status_indicator_is_sound_on(view_.audio), c.sound_on);
        EXPECT_EQ(text(), c.text);
        status_bar_view_free(&view_);
    }
}

TEST_F(StatusBarView, StartStateFollowsTheReadings) {
    start(readings_of(50, false, true, true, 0.0f));
    EXPECT_TRUE(battery_status_indicator_is_charging(view_.battery));
    EXPECT_TRUE(widget_is_visible(status_bar_indicator_get_base(view_.usb)));
    EXPECT_FALSE(audio_status_indicator_is_sound_on(view_.audio));
    status_bar_view_free(&view_);

    start(readings_of(50, false, false, false, 0.01f));
    EXPECT_FALSE(battery_status_indicator_is_charging(view_.battery));
    EXPECT_FALSE(widget_is_visible(status_bar_indicator_get_base(view_.usb)));
    EXPECT_TRUE(audio_status_indicator_is_sound_on(view_.audio));
}

// The column keeps to the 12 right-most columns; the battery's fill grows with the charge.
TEST_F(StatusBarView, DrawnInTheRightColumnsWithTheFillFollowingTheCharge) {
    StatusBarReadings readings = readings_of(0, false, false, true, 1.0f);
    start(readings);
    EXPECT_EQ(lit(0, kWidth - STATUS_BAR_WIDTH - 1), 0u);
    const unsigned empty = lit(kWidth - STATUS_BAR_WIDTH, kWidth - 1);
    EXPECT_GT(empty, 0u);
    readings.power.charge = 50;
    status_bar_view_update(&view_, StatusBarUpdateEventPowerChargeAmount, &readings);
    const unsigned half = lit(kWidth - STATUS_BAR_WIDTH, kWidth - 1);
    readings.power.charge = 100;
    status_bar_view_update(&view_, StatusBarUpdateEventPowerChargeAmount, &readings);
    const unsigned full = lit(kWidth - STATUS_BAR_WIDTH, kWidth - 1);
    EXPECT_LT(empty, half);
    EXPECT_LT(half, full);
    EXPECT_EQ(lit(0, kWidth - STATUS_BAR_WIDTH - 1), 0u);
}

TEST_F(StatusBarView, ChargeAboveOneHundredIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start(readings_of(50, false, false, false, 1.0f));
    StatusBarReadings bad = readings_of(101, false, false, false, 1.0f);
    EXPECT_DEATH(status_bar_view_update(&view_, StatusBarUpdateEventPowerChargeAmount, &bad), "");
}

} // namespace
