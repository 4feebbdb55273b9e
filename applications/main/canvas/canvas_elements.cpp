// The elements array and the rule for image paths.

#include "canvas_app_i.h"

#include <core/check.h>

#include <cstdlib>
#include <cstring>

extern "C" {

// Leaves the array with no storage and no elements; canvas_elements_array_clear calls it again
// after freeing, so a cleared array can be pushed to at once.
void canvas_elements_array_init(CanvasElementsArray array) {
    quon_check(array);
    array->items = nullptr;
    array->size = 0;
    array->capacity = 0;
}

CanvasElement* canvas_elements_array_push_new(CanvasElementsArray array) {
    quon_check(array);
    if(array->size == array->capacity) {
        // Capacity doubles from a first block of 4, so the sizes go 4, 8, 16; pushing the fifth
        // element moves the items into 8 slots, and any element pointer taken before that may
        // point into the old block.
        const size_t capacity = array->capacity ? array->capacity * 2 : 4;
        auto* items = static_cast<CanvasElement*>(std::realloc(array->items, capacity * sizeof(CanvasElement)));
        quon_check(items);
        array->items = items;
        array->capacity = capacity;
    }
    CanvasElement* element = &array->items[array->size++];
    // Zeroing the new slot leaves element_id, text_str and file_path null until the caller sets
    // them, which is what clear expects when it frees them.
    std::memset(element, 0, sizeof(*element));
    return element;
}

size_t canvas_elements_array_size(const CanvasElementsArray array) {
    quon_check(array);
    return array->size;
}

CanvasElement* canvas_elements_array_get(CanvasElementsArray array, size_t index) {
    quon_check(array && index < array->size);
    return &array->items[index];
}

void canvas_elements_array_clear(CanvasElementsArray array) {
    quon_check(array);
    for(size_t i = 0; i < array->size; i++) {
        CanvasElement* element = &array->items[i];
        std::free(element->element_id);
        // The element's type decides which string it owns: image elements free file_path, every
        // other type frees text_str.
        if(element->type == CanvasElementTypeImage) {
            if(element->file_path) quon_string_free(element->file_path);
        } else {
            std::free(element->text_str);
        }
    }
    std::free(array->items);
    canvas_elements_array_init(array);
}

} // extern "C"

bool canvas_path_is_allowed(const char* path) {
    quon_check(path);
    const size_t folder_length = std::strlen(CANVAS_ASSETS_FOLDER);
    // The folder name must be followed by '/', so the folder itself, the folder with a trailing
    // '/' and nothing after it, and a longer name that merely starts with the folder's name are
    // all refused.
    if(std::strncmp(path, CANVAS_ASSETS_FOLDER, folder_length) != 0 || path[folder_length] != '/') return false;
    // Backslashes are refused outright, so no second separator can hide a ".." name from the loop
    // below.
    if(std::strchr(path, '\\')) return false;
    // Every name after the folder: not empty, not "." and not "..".
    const char* name = path + folder_length + 1;
    while(true) {
        const char* end = std::strchr(name, '/');
        const size_t length = end ? static_cast<size_t>(end - name) : std::strlen(name);
        // A zero length comes from "//" or a trailing '/', as in "app//pic.bin" or "pic.bin/".
        if(length == 0) return false;
        // Only names that are exactly "." or ".." are refused; "..pic.bin" has length 9 and is
        // allowed.
        if(length == 1 && name[0] == '.') return false;
        if(length == 2 && name[0] == '.' && name[1] == '.') return false;
        if(!end) return true;
        name = end + 1;
    }
}
