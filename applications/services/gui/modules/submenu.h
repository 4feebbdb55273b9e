#pragma once

// Submenu: a column of text rows, one of them selected, each with a cursor mark shown while it
// is selected. Keys as the menu: short Up selects the next row, short Down the previous one (no
// wrapping), short Ok or Start calls the selected row's callback with its index. Default size:
// 100 % × 100 %. Calls need the GUI lock.

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;

typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

/// `label` must not be null; `callback` may be null.
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback, void* context);

#ifdef __cplusplus
}
#endif
