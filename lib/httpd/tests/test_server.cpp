// Routes of the test server:
//   GET /hello             "hello"
//   POST /echo             "len=N:" and the body (whole-message stage)
//   POST /json             two values read from the JSON body
//   POST /upload           taken over at the header stage: counts and hashes the raw body
//   * /deny                refused with 403 at the header stage, connection closed after it
//   GET /hold              answered only once 8 of them are open at the same time
//   GET /ws                WebSocket echo; "ping-me" makes the server ping, "bye" closes
//   GET /wake              WebSocket fed by wake-ups from another thread
//   GET /files/...         static files and folders from a temporary folder

#include "test_server.h"

#include "test_fs.h"
#include "test_network.h"

#include <core/thread.h>
#include <lwip_port/lwip_port.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace httpd_test {
namespace {

enum class Kind : uint8_t { None, Upload, Ws, Wake, Hold };

// What a route keeps in a connection's user-data area.
struct ConnState {
    Kind kind;
    uint32_t hash;
    uint64_t remaining;
    uint64_t total;
};
static_assert(sizeof(ConnState) <= HTTPD_USER_DATA_SIZE, "fits the user-data area");

ConnState* state_of(HttpdConn* c) {
    return reinterpret_cast<ConnState*>(c->data);
}

// Never destroyed: the server thread still runs while the program exits.
std::vector<HttpdConn*>& g_held = *new std::vector<HttpdConn*>();
constexpr size_t kHoldCount = 8;

uint32_t fnv1a(uint32_t hash, const uint8_t* data, size_t len) {
    for(size_t i = 0; i < len; i++) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

struct WakeJob {
    HttpdMgr* mgr;
    unsigned long id;
};

// Another thread sends three wake-ups to the connection and one to an id nobody has.
int32_t waker(void* context) {
    auto* job = static_cast<WakeJob*>(context);
    for(int i = 1; i <= 3; i++) {
        char text[16];
        snprintf(text, sizeof(text), "tick %d", i);
        httpd_wakeup(job->mgr, job->id, text, strlen(text));
    }
    httpd_wakeup(job->mgr, 999999, "nobody", 6);
    delete job;
    return 0;
}

void on_headers(HttpdConn* c, HttpdMessage* hm) {
    if(httpd_str_eq(hm->uri, "/deny")) {
        // Refused at the header stage, as an access check does: the body is never parsed.
        httpd_take_over(c, hm);
        httpd_reply(c, 403, "Content-Type: text/plain\r\n", "denied\n");
        c->is_draining = true;
        return;
    }
    if(!httpd_str_eq(hm->uri, "/upload")) return;
    ConnState* st = state_of(c);
    st->kind = Kind::Upload;
    st->hash = 2166136261u;
    st->remaining = hm->content_length;
    st->total = hm->content_length;
    httpd_take_over(c, hm);
}

void on_raw(HttpdConn* c) {
    ConnState* st = state_of(c);
    if(st->kind != Kind::Upload) {
        c->recv.len = 0;
        return;
    }
    const size_t n = c->recv.len < st->remaining ? c->recv.len : size_t(st->remaining);
    st->hash = fnv1a(st->hash, c->recv.buf, n);
    st->remaining -= n;
    httpd_buf_del(&c->recv, 0, c->recv.len); // bytes past the announced length are dropped
    if(st->remaining == 0 && n > 0) {
        httpd_reply(c, 200, "Content-Type: text/plain\r\n", "received %llu fnv=%08x\n",
                    static_cast<unsigned long long>(st->total), st->hash);
        c->is_draining = true;
        st->kind = Kind::None;
    }
}

void on_message(HttpdConn* c, HttpdMessage* hm, TestServer* server) {
    if(httpd_str_eq(hm->uri, "/hello")) {
        httpd_reply(c, 200, "Content-Type: text/plain\r\n", "hello\n");
    } else if(httpd_str_eq(hm->uri, "/echo")) {
        httpd_reply(c, 200, "Content-Type: text/plain\r\n", "len=%zu:%.*s", hm->body.len, int(hm->body.len),
                    hm->body.buf);
    } else if(httpd_str_eq(hm->uri, "/json")) {
        char* name = httpd_json_get_str(hm->body, "$.name");
        httpd_reply(c, 200, "Content-Type: text/plain\r\n", "b1=%ld name=%s root=%d\n",
                    httpd_json_get_long(hm->body, "$.a.b[1]", -1), name != nullptr ? name : "(none)",
                    int(httpd_json_has(hm->body, "$")));
        free(name);
    } else if(httpd_str_eq(hm->uri, "/hold")) {
        state_of(c)->kind = Kind::Hold;
        g_held.push_back(c);
        if(g_held.size() == kHoldCount) {
            for(HttpdConn* held : g_held)
                httpd_reply(held, 200, "Content-Type: text/plain\r\n", "held %zu\n", kHoldCount);
            g_held.clear();
        }
    } else if(httpd_str_eq(hm->uri, "/ws") || httpd_str_eq(hm->uri, "/wake")) {
        state_of(c)->kind = httpd_str_eq(hm->uri, "/ws") ? Kind::Ws : Kind::Wake;
        httpd_ws_upgrade(c, hm, nullptr);
    } else if(hm->uri.len >= 6 && memcmp(hm->uri.buf, "/files", 6) == 0) {
        HttpdServeOpts opts{server->root.c_str(), "X-Test: 1\r\n", "dat=application/x-test-data", fs_posix()};
        httpd_serve_dir(c, hm, &opts);
    } else {
        httpd_reply(c, 404, "Content-Type: text/plain\r\n", "no route\n");
    }
}

void on_ws_message(HttpdConn* c, HttpdWsMessage* wm) {
    const uint8_t op = wm->flags & 0x0F;
    if(httpd_str_eq(wm->data, "ping-me")) {
        httpd_ws_send(c, "srv", 3, HttpdWsPing);
    } else if(httpd_str_eq(wm->data, "bye")) {
        httpd_ws_close(c, 1000);
    } else {
        httpd_ws_send(c, wm->data.buf, wm->data.len, HttpdWsOpcode(op));
    }
}

void handler(HttpdConn* c, HttpdEvent ev, void* ev_data, void* fn_data) {
    auto* server = static_cast<TestServer*>(fn_data);
    switch(ev) {
    case HttpdEvHttpHeaders: on_headers(c, static_cast<HttpdMessage*>(ev_data)); break;
    case HttpdEvHttpMsg: on_message(c, static_cast<HttpdMessage*>(ev_data), server); break;
    case HttpdEvRead: on_raw(c); break;
    case HttpdEvWsOpen:
        if(state_of(c)->kind == Kind::Wake) {
            QuonThread* thread = quon_thread_alloc_ex("Waker", 8192, waker, new WakeJob{c->mgr, c->id});
            quon_thread_start(thread);
        }
        break;
    case HttpdEvWsMsg: on_ws_message(c, static_cast<HttpdWsMessage*>(ev_data)); break;
    case HttpdEvWsCtl: {
        auto* wm = static_cast<HttpdWsMessage*>(ev_data);
        if((wm->flags & 0x0F) == HttpdWsPong) {
            char text[64];
            snprintf(text, sizeof(text), "pong seen:%.*s", int(wm->data.len), wm->data.buf);
            httpd_ws_send(c, text, strlen(text), HttpdWsText);
        }
        break;
    }
    case HttpdEvWakeup: {
        auto* data = static_cast<HttpdStr*>(ev_data);
        httpd_ws_send(c, data->buf, data->len, HttpdWsText);
        break;
    }
    case HttpdEvAccept: server->open++; break;
    case HttpdEvClose:
        server->open--;
        for(auto it = g_held.begin(); it != g_held.end(); ++it) {
            if(*it == c) {
                g_held.erase(it);
                break;
            }
        }
        break;
    default: break;
    }
}

int32_t server_thread(void* context) {
    auto* server = static_cast<TestServer*>(context);
    lwip_port_thread_sem_alloc();
    if(getenv("HTTPD_TEST_DEBUG") != nullptr)
        httpd_log_set(
            HttpdLogDebug,
            [](HttpdLogLevel, const char* function, unsigned line, const char* text, void*) {
                fprintf(stderr, "httpd %s:%u %s\n", function, line, text);
            },
            nullptr);
    server->mgr = httpd_mgr_alloc();
    HttpdLimits limits{};
    limits.max_head = 1024;
    limits.max_uri = 256;
    limits.max_body = 4096;
    limits.head_timeout_ms = 1000;
    limits.idle_timeout_ms = 4000;
    if(!httpd_listen(server->mgr, 80, &limits, handler, server)) abort();
    for(;;) httpd_mgr_poll(server->mgr, 100);
    return 0;
}

} // namespace

TestServer& test_server() {
    static TestServer* server = [] {
        auto* s = new TestServer();
        s->host_port = network_start();
        char root[] = "/tmp/httpd-test-XXXXXX";
        if(mkdtemp(root) == nullptr) abort();
        s->root = root;
        QuonThread* thread = quon_thread_alloc_ex("TestHttpd", 65536, server_thread, s);
        quon_thread_start(thread);
        return s;
    }();
    return *server;
}

} // namespace httpd_test
