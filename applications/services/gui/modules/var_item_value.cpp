/*
 * Turns an item's value into the text its editor shows and picks the editor's arrow glyphs. The
 * infinity flags are tested before the kind, so they apply to every kind: a spinbox at min with
 * VAR_ITEM_FLAG_INFINITE_AT_MIN shows "∞", not its number.
 */
#include "var_item_value.h"

#include <core/check.h>

#include <cstring>

void var_item_value_format(const VarItemValueFormat* format, int32_t value, QuonString* out) {
    quon_check(format && out);
    const bool has_suffix = format->suffix && format->suffix[0] != '\0';
    if(((format->flags & VAR_ITEM_FLAG_INFINITE_AT_MIN) && value == format->min) ||
       ((format->flags & VAR_ITEM_FLAG_INFINITE_AT_MAX) && value == format->max)) {
        quon_string_set_str(out, "∞");
        return;
    }
    switch(format->type) {
    case VarItemTypeSpinbox:
        if(has_suffix)
            quon_string_printf(out, "%ld %s", long(value), format->suffix);
        else
            quon_string_printf(out, "%ld", long(value));
        break;
    case VarItemTypeTimebox:
        // Timebox values: 45 gives "45 m", 120 gives "2 h", and 90 gives "1:30" (90 / 60 = 1, 90 %
        // 60 = 30, padded to two digits, so 65 gives "1:05").
        if(value < 60)
            quon_string_printf(out, "%ld m", long(value));
        else if(value % 60 == 0)
            quon_string_printf(out, "%ld h", long(value / 60));
        else
            quon_string_printf(out, "%ld:%02ld", long(value / 60), long(value % 60));
        break;
    case VarItemTypeSelector: {
        // Choices are indexed from min: with min 0, value 2 reads choices[2]. The index must lie
        // below choice_count.
        quon_check(format->choices && value >= format->min && value - format->min < int64_t(format->choice_count));
        const char* choice = format->choices[value - format->min];
        if(has_suffix)
            quon_string_printf(out, "%s %s", choice, format->suffix);
        else
            quon_string_set_str(out, choice);
        break;
    }
    case VarItemTypeSwitch: quon_string_set_str(out, value ? "On" : "Off"); break;
    default: quon_crash("unknown variable item type");
    }
}

void var_item_value_arrows(const char* normal_font_name, const char** left, const char** right) {
    quon_check(left && right);
    // A null font name counts as not tiny and gets the ASCII arrows.
    const bool tiny = normal_font_name && strcmp(normal_font_name, "tiny5_8") == 0;
    *left = tiny ? "◃" : "<";
    *right = tiny ? "▹" : ">";
}
