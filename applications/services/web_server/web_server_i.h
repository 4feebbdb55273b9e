#pragma once

// Internals of the web server: connection hooks, reply shapes, the API root and the routes.

#include "web_server.h"

#include <string.h>

/// What a route that took a connection over wants to hear about it. WebSocket routes set
/// on_open/on_message, streamed bodies on_data.
typedef struct {
    void (*on_open)(HttpdConn* c, HttpdMessage* hm, void* context);
    void (*on_message)(HttpdConn* c, HttpdWsMessage* wm, void* context);
    void (*on_data)(HttpdConn* c, HttpdBuf* buf, void* context);
    void (*on_close)(HttpdConn* c, void* context);
    void (*on_wakeup)(HttpdConn* c, const void* buf, size_t len, void* context);
} ConnectionHooks;

/// Kept in the connection's user-data area. A connection whose `hooks` is set is never
/// dispatched as an ordinary request again.
typedef struct {
    const ConnectionHooks* hooks;
    void* context;
} ConnectionContext;
static_assert(sizeof(ConnectionContext) <= HTTPD_USER_DATA_SIZE, "hooks must fit the user-data area");

static inline ConnectionContext* connection_context(HttpdConn* c) {
    return reinterpret_cast<ConnectionContext*>(c->data);
}
static inline void connection_hooks_set(HttpdConn* c, const ConnectionHooks* hooks, void* context) {
    connection_context(c)->hooks = hooks;
    connection_context(c)->context = context;
}
static inline void connection_hooks_clear(HttpdConn* c) {
    memset(c->data, 0, sizeof(ConnectionContext));
}

#define HTTP_CORS_HEADERS                                                                                              \
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"              \
    "Access-Control-Allow-Headers: *\r\n"
#define HTTP_JSON_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"

void api_reply_ok(HttpdConn* c);
void api_reply_error(HttpdConn* c, int status, const char* text);
/// 200 with "{" fields "}\n".
void api_reply_data(HttpdConn* c, const char* fields);

/// Detaches the parser from a connection whose request was refused at the header stage and
/// closes it once the reply is out; the bytes that still arrive are dropped.
void api_refuse_connection(HttpdConn* c, HttpdMessage* hm);

/// Query value into a buffer; false when missing or too long for it.
bool api_query(HttpdMessage* hm, const char* name, char* dst, size_t dst_len);
/// The method equals `method`.
bool api_method_is(HttpdMessage* hm, const char* method);

// Access control (web_server_access.cpp).
typedef enum {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
} ApiAccessMode;

#define API_ACCESS_KEY_MIN 4
#define API_ACCESS_KEY_MAX 10

/// Text stored for a key: "sha256$" salt (hex) "$" digest (hex). `salt` is 16 bytes.
void api_access_digest(const char* key, size_t key_len, const uint8_t salt[16], char* out, size_t out_len);
/// True when `stored` is a digest text of that form.
bool api_access_is_digest(const char* stored);
/// True when `token` is the key whose stored form is `stored` (a digest, or a plain key of 4 to
/// 10 characters); compares in constant time.
bool api_access_key_matches(const char* stored, const char* token, size_t token_len);
/// A usable key is stored: a digest, or a plain text of 4 to 10 characters.
bool api_access_key_valid(const char* stored);

typedef struct ApiRootCtx ApiRootCtx;
void* api_root_ctx_alloc(void);
bool api_root_on_headers(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_root_on_request(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);

/// Parses the "X-API-Sem-Ver" value: 0 passes, 400 or 405 otherwise.
int api_version_check(const HttpdStr* header);

/// The API table's rows (http_api/).
extern const HttpHandler api_handlers[];
extern const size_t api_handlers_count;

void* ws_test_ctx_alloc(void);
bool ws_test_on_request(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
