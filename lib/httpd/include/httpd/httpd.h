#pragma once

// A small HTTP/1.1 and WebSocket server on lwIP sockets. One thread owns a connection manager
// and polls it; every event handler runs on that thread. Other threads reach a connection only
// through httpd_wakeup(), addressed by the connection's id.
//
// Requests are parsed by http_parser, WebSocket frames by wslay, and files are served through a
// file-system interface (HttpdFs) that the user supplies. The library knows nothing about the
// device: routes, access rules and storage belong to its user.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A piece of text that is not terminated (points into a buffer the library owns).
typedef struct {
    const char* buf;
    size_t len;
} HttpdStr;

/// A growable byte buffer (receive and send buffers of a connection).
typedef struct {
    uint8_t* buf;
    size_t len;
    size_t size;
} HttpdBuf;

/// Removes `len` bytes at `offset` (clamped to the buffer).
void httpd_buf_del(HttpdBuf* buf, size_t offset, size_t len);
/// Appends bytes; the buffer grows as needed.
void httpd_buf_add(HttpdBuf* buf, const void* data, size_t len);

#define HTTPD_MAX_HEADERS 30
#define HTTPD_USER_DATA_SIZE 32

typedef struct {
    HttpdStr name;
    HttpdStr value;
} HttpdHeader;

/// A parsed request. The texts point into the connection's receive buffer and are valid only
/// during the event that carries the message.
typedef struct {
    HttpdStr method, uri, query, proto;
    HttpdHeader headers[HTTPD_MAX_HEADERS];
    size_t header_count;
    HttpdStr body;           // whole body (HttpdEvHttpMsg); what has arrived so far (HttpdEvHttpHeaders)
    HttpdStr head;           // request line and headers, up to and including the empty line
    HttpdStr message;        // head and body
    uint64_t content_length; // announced body length (0 without Content-Length)
    bool chunked;            // the body comes in chunked transfer coding
} HttpdMessage;

typedef enum {
    HttpdEvAccept,      // a new connection (ev_data null)
    HttpdEvHttpHeaders, // request head received, body may still follow (HttpdMessage*)
    HttpdEvHttpMsg,     // whole request received (HttpdMessage*)
    HttpdEvRead,        // bytes arrived on a connection that was taken over (HttpdBuf*: c->recv)
    HttpdEvWsOpen,      // WebSocket handshake done (HttpdMessage* of the upgrade request)
    HttpdEvWsMsg,       // whole WebSocket data message (HttpdWsMessage*)
    HttpdEvWsCtl,       // WebSocket ping, pong or close (HttpdWsMessage*)
    HttpdEvWakeup,      // httpd_wakeup() from another thread (HttpdStr*: its bytes)
    HttpdEvClose,       // the connection is going away (ev_data null)
} HttpdEvent;

typedef enum {
    HttpdWsContinuation = 0x0,
    HttpdWsText = 0x1,
    HttpdWsBinary = 0x2,
    HttpdWsClose = 0x8,
    HttpdWsPing = 0x9,
    HttpdWsPong = 0xA,
} HttpdWsOpcode;

typedef struct {
    HttpdStr data;
    uint8_t flags; // 0x80 | opcode, as in the first byte of the frame that ended the message
} HttpdWsMessage;

typedef struct HttpdConn HttpdConn;
typedef struct HttpdMgr HttpdMgr;

typedef void (*HttpdEventHandler)(HttpdConn* c, HttpdEvent ev, void* ev_data, void* fn_data);

/// One connection. The fields are read by handlers; the flags may be set by them.
struct HttpdConn {
    unsigned long id;                   // unique in the manager, never 0
    uint8_t data[HTTPD_USER_DATA_SIZE]; // free for the handler (zero at accept)
    HttpdBuf recv;                      // bytes received and not consumed
    HttpdBuf send;                      // bytes waiting to go out
    uint32_t peer_ip;                   // IPv4 address of the peer, network byte order
    uint16_t peer_port;                 // host byte order
    bool is_websocket;                  // upgraded
    bool is_taken_over;                 // parser detached: bytes arrive as HttpdEvRead
    bool is_draining;                   // close once the send buffer (and any file) is out
    bool is_closing;                    // close at once, unsent bytes are dropped
    HttpdMgr* mgr;
    HttpdEventHandler fn;
    void* fn_data;
};

/// Limits and time-outs of a listener (0 in a field takes the default shown).
typedef struct {
    size_t max_head;          // 8192: request line and headers together; more gets 431
    size_t max_uri;           // 2048: request target; longer gets 414
    size_t max_header_count;  // HTTPD_MAX_HEADERS: more gets 431
    size_t max_body;          // 65536: a body kept whole in memory; longer gets 413
    size_t max_connections;   // 12: more are accepted and closed at once
    uint32_t head_timeout_ms; // 10000: a request head must be complete this long after it began
    uint32_t idle_timeout_ms; // 30000: a connection with nothing to do is closed (not WebSockets)
    size_t ws_max_message;    // 65536: longer WebSocket messages close the connection (1009)
    size_t ws_max_unsent;     // 65536: httpd_ws_send refuses a message while this many bytes wait
    uint32_t keepalive_s;     // 60: TCP keep-alive probes after this long without traffic; a peer
                              // that answers none of 3 probes 10 s apart is gone (half-open)
} HttpdLimits;

typedef enum {
    HttpdLogNone = 0,
    HttpdLogError = 1,
    HttpdLogInfo = 2,
    HttpdLogDebug = 3,
    HttpdLogTrace = 4,
} HttpdLogLevel;

/// Where the library's log lines go (one call per line, no line end). Without a sink they go
/// to the system log under the tag "Httpd".
typedef void (*HttpdLogSink)(HttpdLogLevel level, const char* function, unsigned line, const char* text, void* context);
void httpd_log_set(HttpdLogLevel level, HttpdLogSink sink, void* context);

/// A manager. The calling thread must be able to use lwIP sockets (its per-thread semaphore).
HttpdMgr* httpd_mgr_alloc(void);
/// Closes every connection (HttpdEvClose each) and frees the manager.
void httpd_mgr_free(HttpdMgr* mgr);
/// Listens on TCP `port` of every interface with `limits` (null: defaults). False when the port
/// cannot be bound.
bool httpd_listen(HttpdMgr* mgr, uint16_t port, const HttpdLimits* limits, HttpdEventHandler fn, void* fn_data);
/// The port actually bound by the last httpd_listen (useful with port 0).
uint16_t httpd_listen_port(HttpdMgr* mgr);
/// Waits up to `timeout_ms` for network activity or a wake-up and handles what happened.
void httpd_mgr_poll(HttpdMgr* mgr, uint32_t timeout_ms);
/// Number of open connections (listeners not counted).
size_t httpd_mgr_connection_count(HttpdMgr* mgr);

/// From any thread (not interrupts): delivers a copy of `buf` to connection `id` as
/// HttpdEvWakeup on the manager's thread. False when the manager's queue is full; a connection
/// that is gone by then gets nothing.
bool httpd_wakeup(HttpdMgr* mgr, unsigned long id, const void* buf, size_t len);

/// Sending. All append to the send buffer; the poll loop writes it out.
void httpd_send(HttpdConn* c, const void* data, size_t len);
void httpd_printf(HttpdConn* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
void httpd_vprintf(HttpdConn* c, const char* format, va_list args);
/// A whole reply: status line, `headers` (each ending in "\r\n", may be null), Content-Length
/// and the formatted body.
void httpd_reply(HttpdConn* c, int status, const char* headers, const char* body_format, ...)
    __attribute__((format(printf, 4, 5)));
/// The reason phrase of a status code ("OK", "Not Found", ...).
const char* httpd_status_text(int status);

/// Takes the connection over from the HTTP parser (in HttpdEvHttpHeaders): the request head is
/// removed from the receive buffer and every byte from now on (including body bytes already
/// received) arrives as HttpdEvRead. The handler removes what it consumes from c->recv.
void httpd_take_over(HttpdConn* c, HttpdMessage* hm);

/// Request helpers.
HttpdStr* httpd_get_header(HttpdMessage* hm, const char* name);
/// URL-decodes the value of `name` in a query or form text into `dst`. Returns its length, -1
/// when absent, -2 when `dst` is too small or the value is malformed.
int httpd_get_var(const HttpdStr* query, const char* name, char* dst, size_t dst_len);
/// URL-decodes; returns the length or -1 when `dst` is too small or the text is malformed.
int httpd_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, bool plus_is_space);
/// True when `path` has no ".." segment and no backslash (a path inside its root).
bool httpd_path_is_sane(HttpdStr path);
HttpdStr httpd_str(const char* text);
bool httpd_str_eq(HttpdStr a, const char* text);
/// Case-insensitive comparison with a terminated text.
bool httpd_str_caseeq(HttpdStr a, const char* text);

/// WebSockets. httpd_ws_upgrade answers the handshake of an upgrade request (101 with
/// `extra_headers`), or 400 when the request is not one; HttpdEvWsOpen follows at once.
bool httpd_ws_upgrade(HttpdConn* c, HttpdMessage* hm, const char* extra_headers);
/// Queues one message (HttpdWsText, HttpdWsBinary, HttpdWsPing, HttpdWsPong). False after the
/// close handshake began, and while the peer has not taken `ws_max_unsent` bytes (a client that
/// stops reading must not fill the memory with pictures it will never see): the message is
/// dropped.
bool httpd_ws_send(HttpdConn* c, const void* data, size_t len, HttpdWsOpcode op);
/// Starts the close handshake with `code` (1000: normal).
void httpd_ws_close(HttpdConn* c, uint16_t code);

/// The file-system interface for serving files.
enum { HttpdFsRead = 1, HttpdFsWrite = 2, HttpdFsDir = 4 };
typedef struct {
    /// Flags of an existing path (HttpdFsRead/Write/Dir) with its size and time; 0 when missing.
    int (*st)(const char* path, size_t* size, time_t* mtime, void* ctx);
    /// Calls `fn` with each entry name of a folder.
    void (*ls)(const char* path, void (*fn)(const char* name, void* fn_ctx), void* fn_ctx, void* ctx);
    /// Opens for HttpdFsRead or HttpdFsWrite (appending, created when missing); null on failure.
    void* (*op)(const char* path, int flags, void* ctx);
    void (*cl)(void* fd, void* ctx);
    size_t (*rd)(void* fd, void* buf, size_t len, void* ctx);
    size_t (*wr)(void* fd, const void* buf, size_t len, void* ctx);
    /// Absolute seek; returns the new offset.
    size_t (*sk)(void* fd, size_t offset, void* ctx);
    bool (*mv)(const char* from, const char* to, void* ctx);
    bool (*rm)(const char* path, void* ctx);
    bool (*mkd)(const char* path, void* ctx);
    void* ctx;
} HttpdFs;

typedef struct {
    const char* root_dir;      // folder served (httpd_serve_dir)
    const char* extra_headers; // added to every reply, each ending in "\r\n"; may be null
    const char* mime_types;    // extra "ext=type,ext=type" pairs, checked first; "*=type" for all
    const HttpdFs* fs;
} HttpdServeOpts;

/// Serves the path of the request under opts->root_dir: files with MIME type, ETag and
/// If-None-Match (304), Range (206/416), HEAD; folders with their index.html or a listing;
/// 404 when missing, 400 for a path that leaves the root.
void httpd_serve_dir(HttpdConn* c, HttpdMessage* hm, const HttpdServeOpts* opts);
/// Serves one file the same way.
void httpd_serve_file(HttpdConn* c, HttpdMessage* hm, const char* path, const HttpdServeOpts* opts);

/// JSON reading over a text. `path` is "$" followed by ".name" and "[index]" steps.
/// Number at the path; false when missing or not a number.
bool httpd_json_get_num(HttpdStr json, const char* path, double* value);
bool httpd_json_get_bool(HttpdStr json, const char* path, bool* value);
/// Integer at the path, `fallback` when missing or not a number.
long httpd_json_get_long(HttpdStr json, const char* path, long fallback);
/// Copy of the string at the path (free with free()); null when missing or not a string.
char* httpd_json_get_str(HttpdStr json, const char* path);
/// True when the text is valid JSON and the value at the path exists ("$": the root, which must
/// then not be empty: not an empty object, array or string).
bool httpd_json_has(HttpdStr json, const char* path);

#ifdef __cplusplus
}
#endif
