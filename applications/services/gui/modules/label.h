#pragma once

// Label: a text widget that keeps its own copy of the text (the toolkit label shows that copy
// without copying it again). Default size: its content. Calls need the GUI lock.

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

typedef enum {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
} TextAlign;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);

/// `text` must not be null.
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* label_get_text(Label* label);
void label_set_line_spacing(Label* label, int32_t spacing);
/// 4 or more is a programming error.
void label_set_text_align(Label* label, TextAlign align);

#ifdef __cplusplus
}
#endif
