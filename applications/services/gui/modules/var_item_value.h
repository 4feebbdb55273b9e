#pragma once

// The value kinds of a variable item and the text its editor shows for a value.

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
} VarItemType;

/// Flag bits: show "∞" instead of the value at the minimum / at the maximum.
#define VAR_ITEM_FLAG_INFINITE_AT_MIN (1u << 0)
#define VAR_ITEM_FLAG_INFINITE_AT_MAX (1u << 1)

typedef struct {
    VarItemType type;
    int32_t min;
    int32_t max;
    uint32_t flags;
    const char* suffix;         // null or empty: none
    const char* const* choices; // selector: one text per value min..max
    uint32_t choice_count;
} VarItemValueFormat;

/// Writes the text shown for `value` into `out`.
void var_item_value_format(const VarItemValueFormat* format, int32_t value, QuonString* out);

/// The editor's arrows: "◃" and "▹" with the front display's tiny font (which draws them),
/// "<" and ">" with any other.
void var_item_value_arrows(const char* normal_font_name, const char** left, const char** right);

#ifdef __cplusplus
}
#endif
