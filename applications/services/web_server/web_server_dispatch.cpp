// Route tables turned into handler lists, and the two dispatch stages over a list.

#include "web_server_i.h"

#include <core/check.h>

#include <cstring>

// One instance per added row, kept in add order. `context` is that row's own state: it is made
// once when the row is added and handed to every callback of that row.
struct HttpHandlerInstance {
    const HttpHandler* row;
    void* context;
    HttpHandlerInstance* next;
};

// A singly linked list with a tail pointer. Each add appends in constant time, and dispatch walks
// the rows in the order they were added.
struct HttpHandlersList {
    HttpHandlerInstance* head;
    HttpHandlerInstance* tail;
};

HttpHandlersList* http_handlers_list_alloc(void) {
    return new HttpHandlersList{};
}

void http_handler_add(HttpHandlersList* list, const HttpHandler* row) {
    quon_check(list && row);
    auto* instance = new HttpHandlerInstance{row, nullptr, nullptr};
    // Only custom rows get a context, and only when the row supplies ctx_alloc; every other row
    // keeps nullptr.
    if(row->type == HttpHandlerCustom && row->ctx_alloc) instance->context = row->ctx_alloc();
    if(list->tail) {
        list->tail->next = instance;
    } else {
        list->head = instance;
    }
    list->tail = instance;
}

namespace {

// The pattern "*" accepts any method; any other pattern must equal the request method.
bool method_matches(const char* pattern, const HttpdStr& method) {
    return std::strcmp(pattern, "*") == 0 || httpd_str_eq(method, pattern);
}

// The path with the row's prefix and then one "/" removed; false when the prefix does not match.
bool path_remain_for(const char* path, const char* prefix, QuonString* remain) {
    const size_t prefix_len = std::strlen(prefix);
    if(std::strncmp(path, prefix, prefix_len) != 0) return false;
    const char* rest = path + prefix_len;
    // For example, path "/api/v1/info" with prefix "/api" leaves "/v1/info" here, and `remain`
    // becomes "v1/info".
    if(*rest == '/') rest++;
    quon_string_set_str(remain, rest);
    return true;
}

} // namespace

bool http_handle_headers(const char* path, HttpHandlersList* list, HttpdConn* c, HttpdMessage* hm) {
    QuonString* remain = quon_string_alloc();
    bool handled = false;
    // Stops at the first row whose on_headers returns true; a false return lets later rows see the
    // headers. `remain` is rewritten by each row whose prefix matches, so a handler sees only its
    // own remainder.
    for(HttpHandlerInstance* it = list->head; it && !handled; it = it->next) {
        const HttpHandler* row = it->row;
        if(row->type != HttpHandlerCustom || !row->on_headers) continue;
        if(!method_matches(row->method, hm->method) || !path_remain_for(path, row->uri, remain)) continue;
        handled = row->on_headers(remain, c, hm, it->context);
    }
    quon_string_free(remain);
    return handled;
}

bool http_handle_request(const char* path, HttpHandlersList* list, HttpdConn* c, HttpdMessage* hm) {
    QuonString* remain = quon_string_alloc();
    bool handled = false;
    for(HttpHandlerInstance* it = list->head; it && !handled; it = it->next) {
        const HttpHandler* row = it->row;
        // The first matching row wins. File and dir rows always count as handled, so a later row
        // with the same prefix and method never runs for that request. A custom row without
        // on_request is passed over.
        if(!method_matches(row->method, hm->method) || !path_remain_for(path, row->uri, remain)) continue;
        // Built for every matched row, custom ones included: the row's root path, extra headers,
        // custom MIME types and the storage-backed file system.
        HttpdServeOpts opts{row->path, row->extra_headers, row->mime_types_custom, http_fs_get()};
        switch(row->type) {
        case HttpHandlerFile:
            httpd_serve_file(c, hm, row->path, &opts);
            handled = true;
            break;
        case HttpHandlerDir:
            httpd_serve_dir(c, hm, &opts);
            handled = true;
            break;
        case HttpHandlerCustom:
            if(row->on_request) handled = row->on_request(remain, c, hm, it->context);
            break;
        }
    }
    quon_string_free(remain);
    return handled;
}
