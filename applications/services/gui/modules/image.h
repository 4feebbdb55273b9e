#pragma once

// Image: a still picture from a ".bin" (binary image format) or PNG file on the card, through
// the GUI's file driver. A file that cannot be read shows the built-in 9 × 9 load-error
// picture. Default size: its content. Calls need the GUI lock.

#include <widget.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);

/// Clears the source, then shows the file at `path` (not null). False, with the load-error
/// picture shown, when it could not be read.
bool image_set_source(Image* image, const char* path);

#ifdef __cplusplus
}
#endif
