// The API table (paths under "/api/") and the sub-tables of its routes that have them.

#include "api_i.h"

namespace {

// A sub-table's rows become the route's own list; its on_request/on_headers walk that list.
template <const HttpHandler* rows, size_t count>
void* sub_table_alloc() {
    HttpHandlersList* list = http_handlers_list_alloc();
    for(size_t i = 0; i < count; i++) http_handler_add(list, &rows[i]);
    return list;
}

bool sub_table_request(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context) {
    return http_handle_request(quon_string_get_cstr(path_remain), static_cast<HttpHandlersList*>(context), c, hm);
}

bool sub_table_headers(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context) {
    return http_handle_headers(quon_string_get_cstr(path_remain), static_cast<HttpHandlersList*>(context), c, hm);
}

constexpr HttpHandler custom(const char* uri, const char* method, HttpHandlerCallback on_request,
                             HttpHandlerCallback on_headers = nullptr, void* (*ctx_alloc)() = nullptr) {
    return HttpHandler{uri,     method,    HttpHandlerCustom, nullptr,    nullptr,
                       nullptr, ctx_alloc, nullptr,           on_request, on_headers};
}

const HttpHandler assets_rows[] = {
    custom("upload", "POST", nullptr, api_assets_upload_headers, api_assets_ctx_alloc),
    custom("upload", "DELETE", api_assets_delete),
};
const HttpHandler audio_rows[] = {
    custom("play", "POST", api_audio_play),
    custom("play", "DELETE", api_audio_stop),
    custom("volume", "GET", api_audio_volume_get),
    custom("volume", "POST", api_audio_volume_set),
};
const HttpHandler display_rows[] = {
    custom("draw", "POST", api_display_draw),
    custom("draw", "DELETE", api_display_draw_delete),
    custom("brightness", "GET", api_display_brightness_get),
    custom("brightness", "POST", api_display_brightness_set),
};

} // namespace

// Rows without handlers ("storage", "wifi", "update") are routes whose endpoints are not built
// yet: they handle nothing, so their requests end like any unknown path.
const HttpHandler api_handlers[] = {
    custom("version", "GET", api_version),
    custom("assets", "*", sub_table_request, sub_table_headers,
           sub_table_alloc<assets_rows, sizeof(assets_rows) / sizeof(assets_rows[0])>),
    custom("storage", "*", nullptr),
    custom("display", "*", sub_table_request, nullptr,
           sub_table_alloc<display_rows, sizeof(display_rows) / sizeof(display_rows[0])>),
    custom("audio", "*", sub_table_request, nullptr,
           sub_table_alloc<audio_rows, sizeof(audio_rows) / sizeof(audio_rows[0])>),
    custom("input", "*", api_input, nullptr, api_input_ctx_alloc),
    custom("status", "GET", api_status),
    custom("wifi", "*", nullptr),
    custom("update", "POST", nullptr),
    custom("screen", "*", api_screen),
    custom("screen/ws", "*", api_screen_ws, nullptr, api_screen_ctx_alloc),
};
const size_t api_handlers_count = sizeof(api_handlers) / sizeof(api_handlers[0]);
