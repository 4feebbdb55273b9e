// "display/draw": elements drawn through the canvas application, which is started through the
// desktop when it does not run yet.

#include "api_i.h"

#include <canvas_app.h>
#include <desktop.h>
#include <loader.h>

#include <core/kernel.h>
#include <core/record.h>

#include <cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Longest wait, in milliseconds, for the canvas record to appear after the app is started; the
// record is polled every 10 ms.
constexpr int kCanvasStartMs = 5000;

// Returns null for a missing key, a value that is not a string, or a null object.
const char* json_string(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A coordinate: a number, not negative, that fits the element's field.
bool json_coordinate(const cJSON* object, const char* key, uint16_t* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // The !(v >= 0) test also rejects NaN. For example, 12.7 is truncated to 12, while -1 and
    // 70000 fail.
    if(!cJSON_IsNumber(item) || !(item->valuedouble >= 0) || item->valuedouble > 65535) return false;
    *out = static_cast<uint16_t>(item->valuedouble);
    return true;
}

// Appends to elements only after every field has passed, so a rejected item adds nothing. The
// strings are duplicated because parse_draw deletes the cJSON tree before the elements are shown.
bool parse_element(const cJSON* json, const char* app_id, CanvasElementsArray elements) {
    if(!cJSON_IsObject(json)) return false;
    const char* id = json_string(json, "id");
    const char* type = json_string(json, "type");
    const char* display = json_string(json, "display");
    uint16_t x = 0;
    uint16_t y = 0;
    if(!id || !type || !json_coordinate(json, "x", &x) || !json_coordinate(json, "y", &y)) return false;
    // display is optional and defaults to front; any value other than "front" or "back" rejects
    // the element.
    uint8_t display_id = GuiDisplayIdFront;
    if(display && std::strcmp(display, "back") == 0) {
        display_id = GuiDisplayIdBack;
    } else if(display && std::strcmp(display, "front") != 0) {
        return false;
    }
    uint32_t timeout = 0;
    const cJSON* timeout_item = cJSON_GetObjectItemCaseSensitive(json, "timeout");
    // timeout is optional. A missing or non-numeric value, or one not above zero, leaves 0, and
    // values of 4294967295 or more are clamped to it; for example, 1500.9 becomes 1500.
    if(cJSON_IsNumber(timeout_item) && timeout_item->valuedouble > 0) {
        timeout =
            timeout_item->valuedouble >= 4294967295.0 ? 4294967295U : static_cast<uint32_t>(timeout_item->valuedouble);
    }
    CanvasElementType element_type;
    const char* content = nullptr;
    if(std::strcmp(type, "image") == 0) {
        element_type = CanvasElementTypeImage;
        content = json_string(json, "path");
    } else if(std::strcmp(type, "text") == 0) {
        element_type = CanvasElementTypeText;
        content = json_string(json, "text");
    } else {
        return false;
    }
    if(!content) return false;
    CanvasElement* element = canvas_elements_array_push_new(elements);
    element->element_id = strdup(id);
    element->timeout = timeout;
    element->x = x;
    element->y = y;
    element->display = display_id;
    element->type = element_type;
    if(element_type == CanvasElementTypeImage) {
        // An image path is joined under the app's asset folder, the same layout
        // api_assets_upload_headers writes into.
        element->file_path = quon_string_alloc_printf("%s/%s/%s", CANVAS_ASSETS_FOLDER, app_id, content);
    } else {
        element->text_str = strdup(content);
    }
    return true;
}

// 0 when the elements were parsed, 400 otherwise.
bool parse_draw(const HttpdStr& body, char** app_id, CanvasElementsArray elements) {
    // If parsing fails, root is null; the lookups below then return null, and ok stays false.
    cJSON* root = cJSON_ParseWithLength(body.buf, body.len);
    bool ok = false;
    const char* id = json_string(root, "app_id");
    const cJSON* items = cJSON_GetObjectItemCaseSensitive(root, "elements");
    // An empty elements array is refused. Parsing stops at the first bad element, and elements
    // already appended stay for the caller to clear.
    if(id && cJSON_IsArray(items) && cJSON_GetArraySize(items) > 0) {
        ok = true;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, items) {
            if(!parse_element(item, id, elements)) {
                ok = false;
                break;
            }
        }
        // app_id is duplicated only on success, so on failure the caller frees a null pointer.
        if(ok) *app_id = strdup(id);
    }
    cJSON_Delete(root);
    return ok;
}

} // namespace

// When the canvas record is absent, starts the canvas app through the desktop. The one current app
// name the loader check refuses answers 423 instead. It then waits up to kCanvasStartMs for the
// record before showing the elements. app_id and elements are released at the end on every path.
bool api_display_draw(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void*) {
    if(!quon_string_empty(path_remain)) return false;
    CanvasElementsArray elements;
    canvas_elements_array_init(elements);
    char* app_id = nullptr;
    if(!parse_draw(hm->body, &app_id, elements)) {
        api_reply_error(c, 400, "Bad Request");
    } else {
        bool running = quon_record_exists(RECORD_CANVAS);
        bool ready = true;
        if(!running) {
            auto* loader = static_cast<Loader*>(quon_record_open(RECORD_LOADER));
            QuonString* name = quon_string_alloc();
            const bool has_app = loader_get_application_name(loader, name);
            quon_record_close(RECORD_LOADER);
            if(has_app && std::strcmp(quon_string_get_cstr(name), "Kivo") == 0) {
                api_reply_error(c, 423, "Loader is busy with another app");
                ready = false;
            } else {
                auto* desktop = static_cast<Desktop*>(quon_record_open(RECORD_DESKTOP));
                if(!desktop_replace_current_app(desktop, "canvas", "")) {
                    api_reply_error(c, 503, "Failed to load app");
                    ready = false;
                }
                quon_record_close(RECORD_DESKTOP);
            }
            quon_string_free(name);
        }
        // The server thread must not wait for ever on an application that never came up.
        for(int waited = 0; ready && !quon_record_exists(RECORD_CANVAS); waited += 10) {
            // For example, after 500 polls of 10 ms, waited reaches 5000 and the request answers
            // 503.
            if(waited >= kCanvasStartMs) {
                api_reply_error(c, 503, "Failed to load app");
                ready = false;
                break;
            }
            quon_delay_ms(10);
        }
        if(ready) {
            auto* canvas = static_cast<CanvasApp*>(quon_record_open(RECORD_CANVAS));
            // A false result from the canvas app is reported as 400.
            if(canvas_show_elements(canvas, app_id, elements)) {
                api_reply_ok(c);
            } else {
                api_reply_error(c, 400, "Bad Request");
            }
            quon_record_close(RECORD_CANVAS);
        }
    }
    free(app_id);
    canvas_elements_array_clear(elements);
    return true;
}

// Stops the running app only when the loader names it "Canvas", and answers OK either way,
// including when nothing was stopped.
bool api_display_draw_delete(QuonString* path_remain, HttpdConn* c, HttpdMessage*, void*) {
    if(!quon_string_empty(path_remain)) return false;
    auto* loader = static_cast<Loader*>(quon_record_open(RECORD_LOADER));
    QuonString* name = quon_string_alloc();
    if(loader_get_application_name(loader, name) && std::strcmp(quon_string_get_cstr(name), "Canvas") == 0) {
        loader_stop(loader);
    }
    quon_string_free(name);
    quon_record_close(RECORD_LOADER);
    api_reply_ok(c);
    return true;
}
