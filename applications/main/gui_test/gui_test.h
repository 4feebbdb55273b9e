#pragma once

// Gui Test: the GUI's widget modules on both displays, page by page. The start page is a
// Submenu of the pages on the back display and a FlexLayout of a Canvas mark and Labels on the
// front; Ok opens the selected page: "Values" (a VarItemList whose values colour a swatch on the
// front), "Drawing" (Canvas lines and rectangles on both displays), "Images" (an AnimImage on
// the front, an Image on the back) and "Snapshot" (a dimmed SnapImage of the front). A short
// Back returns to the start page, and on the start page ends the tool.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_TEST_ANIMATION_PATH "/ext/animations/test.anim"
#define GUI_TEST_IMAGE_PATH "/ext/apps_assets/kivo/images/header_kivo_39x16.bin"

/// Application entry ("Gui Test"); the context is ignored.
int32_t gui_test_app(void* context);

#ifdef __cplusplus
}
#endif
