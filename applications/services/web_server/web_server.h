#pragma once

// The web server service: HTTP/1.1 on port 80 of every interface, a web application served from
// the card and a JSON API under "/api". Routes are tables of HttpHandler rows; a route may take a
// connection over (streamed uploads, WebSockets) through the hooks kept in the connection's
// user-data area. Everything HTTP runs on the thread "WebSrv"; other threads reach a connection
// only with httpd_wakeup() on web_srv_get_mgr(), addressed by the connection's id.

#include <httpd/httpd.h>

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

/// `path_remain`: the request path with the row's prefix and one leading "/" removed. True means
/// "handled".
typedef bool (*HttpHandlerCallback)(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);

/// One row of a route table (constant data).
typedef struct {
    const char* uri;    // prefix of the request path
    const char* method; // "*" or one method
    HttpHandlerType type;
    // file and directory rows
    const char* path;
    const char* mime_types_custom;
    const char* extra_headers;
    // custom rows
    void* (*ctx_alloc)(void);
    void (*ctx_free)(void* context);
    HttpHandlerCallback on_request;
    HttpHandlerCallback on_headers;
} HttpHandler;

typedef struct HttpHandlersList HttpHandlersList;

HttpHandlersList* http_handlers_list_alloc(void);
/// Appends the row (calls its ctx_alloc once).
void http_handler_add(HttpHandlersList* list, const HttpHandler* row);
/// Header stage / message stage over a list; true when a row handled the request.
bool http_handle_headers(const char* path, HttpHandlersList* list, HttpdConn* c, HttpdMessage* hm);
bool http_handle_request(const char* path, HttpHandlersList* list, HttpdConn* c, HttpdMessage* hm);

/// The file-system interface over the storage service.
const HttpdFs* http_fs_get(void);

/// The connection manager (for httpd_wakeup from other threads).
HttpdMgr* web_srv_get_mgr(void);

/// Service entry (thread "WebSrv").
int32_t web_srv_start(void* context);

#ifdef __cplusplus
}
#endif
