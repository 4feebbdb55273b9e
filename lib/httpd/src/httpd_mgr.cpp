// The connection manager: listeners, accepting, the poll loop over lwIP sockets, sending,
// time-outs, closing, and cross-thread wake-ups.

#include "httpd_i.h"

#include <lwip/sockets.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/mutex.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define TAG "Httpd"

// lwIP's own poll flags (the system's differ); the library must never see <poll.h>.
static_assert(POLLIN == 0x1 && POLLOUT == 0x2, "lwIP poll flags expected");

namespace {

// Defaults for each limit a caller leaves at zero; see limits_with_defaults.
constexpr size_t kDefaultMaxHead = 8192;
constexpr size_t kDefaultMaxUri = 2048;
constexpr size_t kDefaultMaxBody = 65536;
constexpr size_t kDefaultMaxConnections = 12;
constexpr uint32_t kDefaultHeadTimeoutMs = 10000;
constexpr uint32_t kDefaultIdleTimeoutMs = 30000;
constexpr size_t kDefaultWsMaxMessage = 65536;
constexpr size_t kDefaultWsMaxUnsent = 65536;
constexpr uint32_t kDefaultKeepaliveS = 60;
// With the default keep-alive idle of 60 s, a silent peer is given up after about 60 + 3 × 10 = 90
// s without an answer.
constexpr int kKeepaliveIntervalS = 10;
constexpr int kKeepaliveCount = 3;
constexpr size_t kReadChunk = 2048;
// Cap on queued wake-ups; httpd_wakeup refuses more until the poll thread drains the queue.
constexpr size_t kMaxWakeups = 64;

// Optional sink that replaces the platform log; httpd_log_set sets it.
HttpdLogSink g_log_sink = nullptr;
void* g_log_context = nullptr;

// Zero in any field means "use the default", and a null pointer gives all defaults. The header
// count is also capped at HTTPD_MAX_HEADERS, because the per-request offset arrays in HttpdParse
// have exactly that many slots.
HttpdLimits limits_with_defaults(const HttpdLimits* in) {
    HttpdLimits l{};
    if(in != nullptr) l = *in;
    if(l.max_head == 0) l.max_head = kDefaultMaxHead;
    if(l.max_uri == 0) l.max_uri = kDefaultMaxUri;
    if(l.max_header_count == 0 || l.max_header_count > HTTPD_MAX_HEADERS) l.max_header_count = HTTPD_MAX_HEADERS;
    if(l.max_body == 0) l.max_body = kDefaultMaxBody;
    if(l.max_connections == 0) l.max_connections = kDefaultMaxConnections;
    if(l.head_timeout_ms == 0) l.head_timeout_ms = kDefaultHeadTimeoutMs;
    if(l.idle_timeout_ms == 0) l.idle_timeout_ms = kDefaultIdleTimeoutMs;
    if(l.ws_max_message == 0) l.ws_max_message = kDefaultWsMaxMessage;
    if(l.ws_max_unsent == 0) l.ws_max_unsent = kDefaultWsMaxUnsent;
    if(l.keepalive_s == 0) l.keepalive_s = kDefaultKeepaliveS;
    return l;
}

void set_nonblocking(int fd) {
    const int flags = lwip_fcntl(fd, F_GETFL, 0);
    lwip_fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Called with the stack's core lock held: hands the wake-up socket one datagram as if it had
// arrived from the network. Its address is the loopback one, which no interface of the device
// accepts from outside, so nobody else can wake the manager.
void inject_wake_datagram(uint16_t port) {
    ip_addr_t loopback;
    IP_ADDR4(&loopback, 127, 0, 0, 1);
    // Finds the wake-up socket's control block by its port and loopback address, then calls its
    // receive callback directly, so the byte is queued for the socket like a real arrival. If no
    // buffer can be had, nothing is injected. wake_pending stays set, so the queued entries wait
    // until the poll next returns for another reason.
    for(struct udp_pcb* pcb = udp_pcbs; pcb != nullptr; pcb = pcb->next) {
        if(pcb->local_port != port || pcb->recv == nullptr || !ip_addr_cmp(&pcb->local_ip, &loopback)) continue;
        struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 1, PBUF_RAM);
        if(p == nullptr) return;
        static_cast<uint8_t*>(p->payload)[0] = 1;
        pcb->recv(pcb->recv_arg, pcb, p, &loopback, port);
        return;
    }
}

// The handler sees the Close event first, while the buffers, file and WebSocket state still exist;
// only then are they released and the socket closed.
void conn_free(HttpdMgr* mgr, HttpdConnImpl* conn) {
    (void)mgr;
    httpd_call(&conn->pub, HttpdEvClose, nullptr);
    httpd_file_close(conn);
    httpd_ws_free(conn);
    if(conn->fd >= 0) lwip_close(conn->fd);
    free(conn->pub.recv.buf);
    free(conn->pub.send.buf);
    delete conn;
}

// Accepts one waiting connection; false when none was waiting.
bool accept_one(HttpdMgr* mgr, HttpdListener& listener) {
    struct sockaddr_in addr;
    socklen_t addr_len = sizeof(addr);
    const int fd = lwip_accept(listener.fd, reinterpret_cast<struct sockaddr*>(&addr), &addr_len);
    if(fd < 0) return false;
    // Over the limit, the connection is accepted and closed at once. It still returns true, so the
    // caller keeps emptying the backlog.
    if(mgr->conns.size() >= listener.limits.max_connections) {
        HTTPD_LOG(HttpdLogError, "connection limit %zu reached, refusing one", listener.limits.max_connections);
        lwip_close(fd);
        return true;
    }
    set_nonblocking(fd);
    int one = 1;
    // Turns off Nagle's algorithm, so small replies and frames leave without waiting for more
    // data.
    lwip_setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Long-lived connections (WebSockets) whose peer vanished without a word are found by the
    // stack's keep-alive probes: the socket then reports an error and the connection closes.
    const int idle = int(listener.limits.keepalive_s), interval = kKeepaliveIntervalS, count = kKeepaliveCount;
    lwip_setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    lwip_setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    lwip_setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    lwip_setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
    // The connection takes its handler and limits from the listener. Its id is never reused within
    // this manager, and httpd_wakeup uses it to find the connection.
    auto* conn = new HttpdConnImpl();
    conn->fd = fd;
    conn->listener = &listener;
    conn->pub.id = mgr->next_id++;
    conn->pub.mgr = mgr;
    conn->pub.fn = listener.fn;
    conn->pub.fn_data = listener.fn_data;
    conn->pub.peer_ip = addr.sin_addr.s_addr;
    conn->pub.peer_port = lwip_ntohs(addr.sin_port);
    conn->last_activity_ms = httpd_now_ms();
    httpd_http_init(conn);
    mgr->conns.push_back(conn);
    HTTPD_LOG(HttpdLogDebug, "%lu accepted", conn->pub.id);
    httpd_call(&conn->pub, HttpdEvAccept, nullptr);
    return true;
}

// Routes received bytes by mode. A WebSocket goes to the frame layer, a taken-over connection
// hands its raw buffer to the handler, and anything else goes to the HTTP parser.
void deliver_input(HttpdConnImpl* conn) {
    HttpdConn* c = &conn->pub;
    if(c->is_websocket) {
        httpd_ws_process(conn);
    } else if(c->is_taken_over) {
        if(c->recv.len > 0) httpd_call(c, HttpdEvRead, &c->recv);
    } else {
        httpd_http_process(conn);
    }
}

void read_from(HttpdConnImpl* conn) {
    HttpdConn* c = &conn->pub;
    uint8_t chunk[kReadChunk];
    // Reads at most one 2 KiB chunk per ready round, so one busy peer cannot starve the others.
    const ssize_t n = lwip_recv(conn->fd, chunk, sizeof(chunk), 0);
    if(n == 0) {
        // The peer will send nothing more: answer what it asked, then close.
        conn->peer_closed = true;
        c->is_draining = true;
        HTTPD_LOG(HttpdLogDebug, "%lu peer closed", c->id);
    } else if(n < 0) {
        // Would-block means nothing was there after all. Any other error marks the connection for
        // removal at the end of this round.
        if(errno != EWOULDBLOCK && errno != EAGAIN) {
            HTTPD_LOG(HttpdLogDebug, "%lu recv error %d", c->id, errno);
            c->is_closing = true;
        }
        return;
    } else {
        httpd_buf_add(&c->recv, chunk, size_t(n));
        conn->last_activity_ms = httpd_now_ms();
    }
    // Also runs after end-of-stream, so requests already buffered are still parsed and answered
    // before draining closes the connection.
    deliver_input(conn);
}

void write_to(HttpdConnImpl* conn) {
    HttpdConn* c = &conn->pub;
    // A file moves into the send buffer only as the buffer empties, which keeps little of it in
    // memory.
    if(c->send.len == 0) httpd_file_pump(conn);
    while(c->send.len > 0) {
        // Sends until the socket would block. A partial send removes only what went out and leaves
        // the rest at the front of the buffer.
        const ssize_t n = lwip_send(conn->fd, c->send.buf, c->send.len, MSG_DONTWAIT);
        if(n < 0) {
            if(errno != EWOULDBLOCK && errno != EAGAIN) {
                HTTPD_LOG(HttpdLogDebug, "%lu send error %d", c->id, errno);
                c->is_closing = true;
            }
            return;
        }
        httpd_buf_del(&c->send, 0, size_t(n));
        conn->last_activity_ms = httpd_now_ms();
        if(c->send.len == 0) httpd_file_pump(conn);
    }
    // A reply went out: requests that waited behind it may be parsed now.
    if(!c->is_taken_over && !c->is_websocket && conn->file == nullptr && c->recv.len > 0) httpd_http_process(conn);
}

// A connection still has output while bytes are buffered or an open file has not been fully
// pumped.
bool has_output(HttpdConnImpl* conn) {
    return conn->pub.send.len > 0 || conn->file != nullptr;
}

void check_timeouts(HttpdConnImpl* conn, uint32_t now) {
    HttpdConn* c = &conn->pub;
    const HttpdLimits& limits = conn->listener->limits;
    // WebSocket connections rely on keep-alive probes and their close handshake instead of these
    // timers.
    if(c->is_closing || c->is_websocket) return;
    // The head timer runs only while a request has started but its headers are incomplete. It
    // answers 408, which ends the connection.
    if(!c->is_taken_over && conn->p.started && !conn->p.headers_done && c->recv.len > 0 &&
       int32_t(now - conn->p.started_ms) > int32_t(limits.head_timeout_ms)) {
        HTTPD_LOG(HttpdLogInfo, "%lu request head not complete in time", c->id);
        httpd_http_error(conn, 408);
        return;
    }
    // Times may be later than `now`: they were taken while this poll round ran.
    if(int32_t(now - conn->last_activity_ms) > int32_t(limits.idle_timeout_ms)) {
        HTTPD_LOG(HttpdLogDebug, "%lu idle, closing", c->id);
        c->is_closing = true;
    }
}

void drain_wakeups(HttpdMgr* mgr) {
    uint8_t scratch[16];
    // Empties every pending datagram first; their content does not matter, they only woke the
    // poll.
    while(lwip_recv(mgr->wake_fd, scratch, sizeof(scratch), MSG_DONTWAIT) > 0) {}
    // The whole queue is taken under the mutex and processed after releasing it, so handlers run
    // without the lock and may queue new wake-ups. Clearing wake_pending makes the next
    // httpd_wakeup send a fresh datagram.
    std::deque<HttpdWakeup> queue;
    quon_mutex_acquire(mgr->wake_mutex, QuonWaitForever);
    queue.swap(mgr->wake_queue);
    mgr->wake_pending = false;
    quon_mutex_release(mgr->wake_mutex);
    for(HttpdWakeup& w : queue) {
        for(HttpdConnImpl* conn : mgr->conns) {
            // A wake-up whose id is gone or closing is dropped silently; each wake-up reaches at
            // most one connection.
            if(conn->pub.id != w.id || conn->pub.is_closing) continue;
            HttpdStr data{reinterpret_cast<const char*>(w.data.data()), w.data.size()};
            httpd_call(&conn->pub, HttpdEvWakeup, &data);
            break;
        }
    }
}

} // namespace

HttpdLogLevel httpd_log_level = HttpdLogInfo;

// Ticks are scaled in 64 bits to avoid overflow, then truncated to 32 bits, so the value wraps
// after about 49.7 days; callers compare by difference.
uint32_t httpd_now_ms() {
    return uint32_t(uint64_t(quon_get_tick()) * 1000u / quon_kernel_get_tick_frequency());
}

void httpd_log(HttpdLogLevel level, const char* function, unsigned line, const char* format, ...) {
    char text[192];
    va_list args;
    va_start(args, format);
    // Messages longer than 191 characters are cut short.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if(g_log_sink != nullptr) {
        g_log_sink(level, function, line, text, g_log_context);
        return;
    }
    switch(level) {
    case HttpdLogError: QUON_LOG_E(TAG, "%s:%u %s", function, line, text); break;
    case HttpdLogInfo: QUON_LOG_I(TAG, "%s:%u %s", function, line, text); break;
    case HttpdLogDebug: QUON_LOG_D(TAG, "%s:%u %s", function, line, text); break;
    default: QUON_LOG_T(TAG, "%s:%u %s", function, line, text); break;
    }
}

void httpd_log_set(HttpdLogLevel level, HttpdLogSink sink, void* context) {
    httpd_log_level = level;
    g_log_sink = sink;
    g_log_context = context;
}

// An offset past the end does nothing, and a length that is too long is clamped. For a 10-byte
// buffer, deleting 5 at offset 8 removes the last 2.
void httpd_buf_del(HttpdBuf* buf, size_t offset, size_t len) {
    if(offset >= buf->len) return;
    if(len > buf->len - offset) len = buf->len - offset;
    memmove(buf->buf + offset, buf->buf + offset + len, buf->len - offset - len);
    buf->len -= len;
}

void httpd_buf_add(HttpdBuf* buf, const void* data, size_t len) {
    if(len == 0) return;
    // Capacity starts at 256 and doubles until the data fits: adding 700 bytes to an empty buffer
    // grows it 256, 512, 1024. A failed allocation stops at quon_check.
    if(buf->len + len > buf->size) {
        size_t size = buf->size == 0 ? 256 : buf->size;
        while(size < buf->len + len) size *= 2;
        auto* grown = static_cast<uint8_t*>(realloc(buf->buf, size));
        quon_check(grown != nullptr);
        buf->buf = grown;
        buf->size = size;
    }
    memcpy(buf->buf + buf->len, data, len);
    buf->len += len;
}

HttpdMgr* httpd_mgr_alloc(void) {
    auto* mgr = new HttpdMgr();
    mgr->wake_mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    // The wake-up socket is bound to loopback on a port the stack picks; getsockname reads that
    // port back so inject_wake_datagram can find the socket.
    mgr->wake_fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    quon_check(mgr->wake_fd >= 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_len = sizeof(addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = PP_HTONL(0x7F000001UL);
    addr.sin_port = 0;
    quon_check(lwip_bind(mgr->wake_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0);
    socklen_t len = sizeof(addr);
    quon_check(lwip_getsockname(mgr->wake_fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0);
    mgr->wake_port = lwip_ntohs(addr.sin_port);
    set_nonblocking(mgr->wake_fd);
    return mgr;
}

void httpd_mgr_free(HttpdMgr* mgr) {
    quon_check(mgr != nullptr);
    // Each connection gets its Close event before the listeners close.
    for(HttpdConnImpl* conn : mgr->conns) conn_free(mgr, conn);
    mgr->conns.clear();
    for(HttpdListener& listener : mgr->listeners) lwip_close(listener.fd);
    // No wake-up may be injected once the socket is closed.
    quon_mutex_acquire(mgr->wake_mutex, QuonWaitForever);
    lwip_close(mgr->wake_fd);
    mgr->wake_fd = -1;
    quon_mutex_release(mgr->wake_mutex);
    quon_mutex_free(mgr->wake_mutex);
    delete mgr;
}

bool httpd_listen(HttpdMgr* mgr, uint16_t port, const HttpdLimits* limits, HttpdEventHandler fn, void* fn_data) {
    quon_check(mgr != nullptr && fn != nullptr);
    const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if(fd < 0) return false;
    int one = 1;
    // Port 0 lets the stack pick a port; getsockname then records the real one for
    // httpd_listen_port.
    lwip_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_len = sizeof(addr);
    addr.sin_family = AF_INET;
    addr.sin_port = lwip_htons(port);
    addr.sin_addr.s_addr = PP_HTONL(INADDR_ANY);
    // Backlog of 8 pending connections; the poll also accepts at most 8 per listener each round.
    if(lwip_bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 || lwip_listen(fd, 8) != 0) {
        HTTPD_LOG(HttpdLogError, "cannot listen on port %u", unsigned(port));
        lwip_close(fd);
        return false;
    }
    socklen_t len = sizeof(addr);
    lwip_getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
    set_nonblocking(fd);
    // std::list keeps each listener at a fixed address, which matters because connections hold a
    // pointer to it.
    HttpdListener& listener = mgr->listeners.emplace_back();
    listener.fd = fd;
    listener.port = lwip_ntohs(addr.sin_port);
    listener.limits = limits_with_defaults(limits);
    listener.fn = fn;
    listener.fn_data = fn_data;
    HTTPD_LOG(HttpdLogInfo, "listening on port %u", unsigned(listener.port));
    return true;
}

uint16_t httpd_listen_port(HttpdMgr* mgr) {
    // Reports only the most recently added listener, and 0 before any listen has succeeded.
    return mgr->listeners.empty() ? 0 : mgr->listeners.back().port;
}

size_t httpd_mgr_connection_count(HttpdMgr* mgr) {
    return mgr->conns.size();
}

bool httpd_wakeup(HttpdMgr* mgr, unsigned long id, const void* buf, size_t len) {
    // Callable from any thread. The data is copied into the queue, so the caller may reuse its
    // buffer at once.
    quon_check(mgr != nullptr && (buf != nullptr || len == 0));
    bool kick = false;
    quon_mutex_acquire(mgr->wake_mutex, QuonWaitForever);
    // Refuses when the manager is being freed or when 64 wake-ups are already waiting.
    if(mgr->wake_fd < 0 || mgr->wake_queue.size() >= kMaxWakeups) {
        quon_mutex_release(mgr->wake_mutex);
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(buf);
    mgr->wake_queue.push_back(HttpdWakeup{id, std::vector<uint8_t>(bytes, bytes + len)});
    // Only the first wake-up after a drain sends a datagram; later ones share the same poll
    // return.
    if(!mgr->wake_pending) {
        mgr->wake_pending = true;
        kick = true;
    }
    if(kick) {
        // Still under the queue's mutex, so the socket cannot be closed meanwhile.
        LOCK_TCPIP_CORE();
        inject_wake_datagram(mgr->wake_port);
        UNLOCK_TCPIP_CORE();
    }
    quon_mutex_release(mgr->wake_mutex);
    return true;
}

// Each call runs one round: poll, drain wake-ups, accept, read and write each connection, check
// timers, then free the connections that are done.
void httpd_mgr_poll(HttpdMgr* mgr, uint32_t timeout_ms) {
    quon_check(mgr != nullptr);
    std::vector<struct pollfd> fds;
    // The pollfd order is fixed: the wake-up socket, then the listeners, then the connections in
    // the same order as `polled`. The loops below step `index` through that order.
    fds.push_back({mgr->wake_fd, POLLIN, 0});
    for(HttpdListener& listener : mgr->listeners) fds.push_back({listener.fd, POLLIN, 0});
    // A snapshot is needed because accept_one appends to the list during this round. New
    // connections are first polled next round, and the indexes stay aligned.
    std::vector<HttpdConnImpl*> polled(mgr->conns.begin(), mgr->conns.end());
    for(HttpdConnImpl* conn : polled) {
        short events = 0;
        // A connection with a full receive buffer is not read until its handler consumes.
        const size_t cap = conn->listener->limits.max_head + conn->listener->limits.max_body + kReadChunk;
        if(!conn->peer_closed && conn->pub.recv.len < cap) events |= POLLIN;
        if(has_output(conn)) events |= POLLOUT;
        fds.push_back({conn->fd, events, 0});
    }
    // Connections that must go now do not wait for the poll.
    bool urgent = false;
    for(HttpdConnImpl* conn : polled)
        if(conn->pub.is_closing || (conn->pub.is_draining && !has_output(conn))) urgent = true;
    // When a connection is waiting to be freed, the poll does not block, so it is removed in this
    // round.
    const int ready = lwip_poll(fds.data(), fds.size(), urgent ? 0 : int(timeout_ms));
    size_t index = 0;
    // Unless the result is positive, revents are ignored, so a timeout or poll error leaves every
    // flag at zero.
    if(ready > 0 && (fds[index].revents & POLLIN)) drain_wakeups(mgr);
    index++;
    for(HttpdListener& listener : mgr->listeners) {
        if(ready > 0 && (fds[index].revents & POLLIN))
            for(int i = 0; i < 8 && accept_one(mgr, listener); i++) {}
        index++;
    }
    const uint32_t now = httpd_now_ms();
    for(HttpdConnImpl* conn : polled) {
        const short revents = ready > 0 ? fds[index].revents : 0;
        index++;
        if(conn->pub.is_closing) continue;
        // A socket error, including a failed keep-alive probe, marks the connection closed with no
        // further reads or writes.
        if(revents & (POLLERR | POLLNVAL)) {
            conn->pub.is_closing = true;
            continue;
        }
        if(revents & POLLIN) read_from(conn);
        if(!conn->pub.is_closing && (revents & POLLOUT)) write_to(conn);
        // Replies made in event handlers go out at once where the socket takes them.
        if(!conn->pub.is_closing && conn->pub.send.len > 0) write_to(conn);
        // Timers run even without events, so a silent connection is still noticed.
        check_timeouts(conn, now);
    }
    for(auto it = mgr->conns.begin(); it != mgr->conns.end();) {
        HttpdConnImpl* conn = *it;
        // A finished WebSocket is freed only after its last frames have left.
        const bool ws_over = conn->pub.is_websocket && httpd_ws_done(conn) && !has_output(conn);
        if(conn->pub.is_closing || (conn->pub.is_draining && !has_output(conn)) || ws_over) {
            HTTPD_LOG(HttpdLogDebug, "%lu closed", conn->pub.id);
            // The connection is erased before conn_free, so the count seen from its Close handler
            // no longer includes it.
            it = mgr->conns.erase(it);
            conn_free(mgr, conn);
        } else {
            ++it;
        }
    }
}
