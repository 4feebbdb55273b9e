#pragma once

// Canvas application ("canvas"): shows the text and images a remote client draws. Each element
// has an id, a display, a position, content and an optional lifetime; drawing an id again
// changes that element in place. The application ends when its last timed element expires, on a
// short Back, or when the loader stops it. While it runs, the record "CANVAS" holds its CanvasApp.

#include <gui.h>

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CANVAS "CANVAS"

/// Image files must lie inside this folder.
#define CANVAS_ASSETS_FOLDER "/ext/assets"

typedef enum {
    CanvasElementTypeImage = 0,
    CanvasElementTypeText = 1,
} CanvasElementType;

/// One drawn element, as the HTTP API builds it. The strings belong to the element and are
/// freed by canvas_elements_array_clear.
typedef struct {
    char* element_id;
    uint32_t timeout; // lifetime in seconds, 0 for none
    uint16_t x;
    uint16_t y;
    uint8_t display; // GuiDisplayId
    uint8_t type;    // CanvasElementType
    union {
        QuonString* file_path; // image: full storage path
        char* text_str;        // text
    };
} CanvasElement;

/// A growable array of elements. Like other array types of this shape it is an array of one
/// structure, so it is passed by reference where it is named by value.
typedef struct {
    CanvasElement* items;
    size_t size;
    size_t capacity;
} CanvasElementsArrayData;
typedef CanvasElementsArrayData CanvasElementsArray[1];

void canvas_elements_array_init(CanvasElementsArray array);
/// Appends a zeroed element and returns it; the caller fills it (strings allocated with
/// malloc/strdup for the id and the text, quon_string_alloc for the path).
CanvasElement* canvas_elements_array_push_new(CanvasElementsArray array);
size_t canvas_elements_array_size(const CanvasElementsArray array);
CanvasElement* canvas_elements_array_get(CanvasElementsArray array, size_t index);
/// Frees every element's id and its path or text and empties the array (its storage too).
void canvas_elements_array_clear(CanvasElementsArray array);

typedef struct CanvasApp CanvasApp;

/// Application entry; the argument is ignored.
int32_t canvas_app(void* args);

/// From any thread. The first call fixes the application's owner `app_id`; a call with another
/// id changes nothing and returns false. Applies the elements in order and stops at the first
/// that fails (an id drawn before as the other type, or an image path outside
/// CANVAS_ASSETS_FOLDER); elements before it stay applied. True when every element was applied.
bool canvas_show_elements(CanvasApp* canvas, const char* app_id, CanvasElementsArray elements);

#ifdef __cplusplus
}
#endif
