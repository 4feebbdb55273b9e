#pragma once

// Internals shared by the library's sources: the manager, a connection's private state and the
// log macro.

#include <httpd/httpd.h>

#include <http_parser.h>
#include <wslay/wslay.h>

#include <deque>
#include <list>
#include <vector>

struct QuonMutex;

struct HttpdListener {
    int fd = -1;
    uint16_t port = 0;
    HttpdLimits limits{};
    HttpdEventHandler fn = nullptr;
    void* fn_data = nullptr;
};

// Where the parser is within the current request (offsets into the receive buffer, whose
// first byte is always the first byte of the request being parsed).
struct HttpdParse {
    bool started = false;
    bool headers_done = false;
    bool message_done = false;
    int error_status = 0; // a limit the request broke: the status to answer
    size_t parsed = 0;    // bytes fed to the parser
    size_t head_len = 0;
    size_t url_off = 0, url_len = 0;
    size_t field_off[HTTPD_MAX_HEADERS], field_len[HTTPD_MAX_HEADERS];
    size_t value_off[HTTPD_MAX_HEADERS], value_len[HTTPD_MAX_HEADERS];
    size_t header_count = 0;
    bool in_value = false;
    size_t body_len = 0; // body bytes so far, moved together right behind the head
    uint32_t started_ms = 0;
};

struct HttpdConnImpl {
    HttpdConn pub{}; // first: a HttpdConn* is a HttpdConnImpl*
    int fd = -1;
    HttpdListener* listener = nullptr;
    http_parser parser{};
    HttpdParse p;
    uint32_t last_activity_ms = 0;
    bool peer_closed = false;
    // A file being sent: read into the send buffer as it drains.
    void* file = nullptr;
    const HttpdFs* file_fs = nullptr;
    size_t file_remaining = 0;
    // WebSocket state once upgraded.
    wslay_event_context_ptr ws = nullptr;
    bool ws_failed = false;
};

struct HttpdWakeup {
    unsigned long id;
    std::vector<uint8_t> data;
};

struct HttpdMgr {
    std::list<HttpdListener> listeners;
    std::list<HttpdConnImpl*> conns;
    unsigned long next_id = 1;
    // Cross-thread wake-ups: a queue under a mutex, and a UDP socket on the loopback address
    // that gets one datagram whenever the queue turns non-empty, so the poll returns.
    QuonMutex* wake_mutex = nullptr;
    std::deque<HttpdWakeup> wake_queue;
    bool wake_pending = false;
    int wake_fd = -1;
    uint16_t wake_port = 0;
};

inline HttpdConnImpl* httpd_impl(HttpdConn* c) {
    return reinterpret_cast<HttpdConnImpl*>(c);
}

uint32_t httpd_now_ms();
void httpd_log(HttpdLogLevel level, const char* function, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
extern HttpdLogLevel httpd_log_level;
#define HTTPD_LOG(level, ...)                                                                                          \
    do {                                                                                                               \
        if((level) <= httpd_log_level) httpd_log(level, __func__, __LINE__, __VA_ARGS__);                              \
    } while(0)

/// HTTP side: feeds received bytes to the parser and delivers events.
void httpd_http_init(HttpdConnImpl* conn);
void httpd_http_process(HttpdConnImpl* conn);
/// An error reply that ends the connection.
void httpd_http_error(HttpdConnImpl* conn, int status);

/// WebSocket side.
void httpd_ws_process(HttpdConnImpl* conn);
void httpd_ws_free(HttpdConnImpl* conn);
/// True when the close handshake is over (or the WebSocket failed) and the connection can go.
bool httpd_ws_done(HttpdConnImpl* conn);

/// File sending: moves more of the open file into the send buffer.
void httpd_file_pump(HttpdConnImpl* conn);
void httpd_file_close(HttpdConnImpl* conn);

inline void httpd_call(HttpdConn* c, HttpdEvent ev, void* ev_data) {
    if(c->fn != nullptr) c->fn(c, ev, ev_data, c->fn_data);
}
