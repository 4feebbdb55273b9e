// A fresh toolkit with a fake tick, the in-memory drive and one display per test.
#pragma once

#include <gtest/gtest.h>

#include "test_support.h"

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::fake_ms = 1000;
        ui_hooks_t hooks = test::fake_hooks();
        ui_init(&hooks);
        test::memfs().clear();
        test::memfs_register();
        display.create(72, 16, UI_COLOR_FORMAT_RGB888);
        screen = ui_display_get_screen_active(display.disp);
    }
    void TearDown() override { ui_deinit(); }

    // Pixel (blue, green, red) of the front-style RGB888 display as 0xRRGGBB.
    uint32_t px(int x, int y) const {
        const uint8_t* p = &display.buf[size_t(y * 72 + x) * 3];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    void refresh() { ui_display_refresh_now(display.disp); }

    static ui_obj_t* box(ui_obj_t* parent, int w, int h, uint32_t color = 0xFFFFFF) {
        ui_obj_t* b = ui_obj_create(parent);
        ui_obj_set_size(b, w, h);
        ui_obj_set_style_bg_color(b, ui_color_hex(color), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(b, UI_OPA_COVER, UI_PART_MAIN);
        return b;
    }

    test::TestDisplay display;
    ui_obj_t* screen = nullptr;
};
