#pragma once

// VarItemList: a column of rows, each a label and a value editor (left arrow, value, right
// arrow), one row selected. Short Up / Down select the next / previous row; short Ok or Start
// edits the selected row's value, which Up / Down then change by its step within its range,
// each change calling the row's callback; Ok or Start ends editing, Back ends it and calls the
// callback once more. Back while nothing is edited is left to others. Default size:
// 100 % × 100 %. Calls need the GUI lock.

#include "var_item_value.h"

#include <widget.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/// A number min..max in steps (max ≥ min and max − min divisible by step are preconditions),
/// shown with the optional suffix (copied). Starts at min.
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context);
/// A duration in minutes, shown as "45 m", "2 h" or "1:30"; preconditions as the spinbox.
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context);
/// One of `choice_count` (≥ 1) texts (copied); the value is the choice's position.
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const choice_text[], size_t choice_count,
                                    VarItemChangeCallback callback, void* context);
/// As the selector, showing the keys of `choices`.
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue choices[], size_t choice_count,
                                              VarItemChangeCallback callback, void* context);
/// "Off" (0) or "On" (1).
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context);

/// `value` must lie in min..max and be a whole number of steps from min.
void var_item_set_value(VarItem* item, int32_t value);
/// Selects the choice whose value equals `value` (none matching is a programming error).
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue choices[], int32_t value);
int32_t var_item_get_value(VarItem* item);
/// VAR_ITEM_FLAG_INFINITE_AT_MIN / _AT_MAX: "∞" instead of the value at that end.
void var_item_set_flags(VarItem* item, uint32_t flags);

#ifdef __cplusplus
}
#endif
