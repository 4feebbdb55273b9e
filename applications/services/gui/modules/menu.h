#pragma once

// Menu: a column of rows with an icon, a label, a sub-label and an arrow, one of them selected.
// Short Up selects the next row, short Down the previous one (no wrapping); short Ok or Start
// calls the selected row's callback with its index. Default size: 100 % × 100 %. Calls need the
// GUI lock.

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;

typedef void (*MenuItemCallback)(uint32_t index, void* context);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

/// `label` and `icon_source` must not be null. A null `sub_label` shows no sub-label and no
/// arrow; an empty one shows the arrow ">" only. `callback` may be null.
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);

#ifdef __cplusplus
}
#endif
