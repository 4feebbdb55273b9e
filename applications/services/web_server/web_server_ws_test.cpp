// "/ws_test": a WebSocket that echoes text and sends "Tick" every second, for diagnostics.

#include "web_server_i.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/timer.h>

#include <list>

#define TAG "WsTest"

namespace {

// `id` is the connection's id, used to reach the connection again from the timer and to find this
// client on close. The client owns `timer`.
struct WsTestClient {
    unsigned long id;
    QuonTimer* timer;
};

// One context per route row, shared by every socket on that row, so it holds all open test
// sockets.
struct WsTestCtx {
    std::list<WsTestClient*> clients;
};

// Runs from the timer, apart from the connection. The wakeup carries "Tick" to the connection with
// this id, where on_wakeup sends it as a text frame.
void tick(void* context) {
    auto* client = static_cast<WsTestClient*>(context);
    httpd_wakeup(web_srv_get_mgr(), client->id, "Tick", 4);
}

void on_open(HttpdConn* c, HttpdMessage*, void* context) {
    auto* ctx = static_cast<WsTestCtx*>(context);
    auto* client = new WsTestClient{c->id, nullptr};
    client->timer = quon_timer_alloc(tick, QuonTimerTypePeriodic, client);
    ctx->clients.push_back(client);
    // The timer is periodic, firing every 1000 ms until on_close stops it.
    quon_timer_start(client->timer, quon_ms_to_ticks(1000));
    QUON_LOG_I(TAG, "Open");
}

void on_message(HttpdConn* c, HttpdWsMessage* wm, void*) {
    QUON_LOG_D(TAG, "Msg flags: %02X len: %u", wm->flags, static_cast<unsigned>(wm->data.len));
    // The low four bits hold the frame opcode. Only text frames are echoed back; others are only
    // logged.
    if((wm->flags & 0x0F) == HttpdWsText) {
        QUON_LOG_D(TAG, "%.*s", static_cast<int>(wm->data.len), wm->data.buf);
        httpd_ws_send(c, wm->data.buf, wm->data.len, HttpdWsText);
    }
}

void on_wakeup(HttpdConn* c, const void* buf, size_t len, void*) {
    QUON_LOG_I(TAG, "Wakeup");
    httpd_ws_send(c, buf, len, HttpdWsText);
}

void on_close(HttpdConn* c, void* context) {
    auto* ctx = static_cast<WsTestCtx*>(context);
    // Clients are matched by connection id. Erase invalidates the iterator, so the loop breaks
    // straight after it.
    for(auto it = ctx->clients.begin(); it != ctx->clients.end(); ++it) {
        if((*it)->id != c->id) continue;
        quon_timer_stop((*it)->timer);
        quon_timer_free((*it)->timer);
        delete *it;
        ctx->clients.erase(it);
        break;
    }
    // Clearing the hooks means no later event on this connection is sent to these callbacks.
    connection_hooks_clear(c);
    QUON_LOG_I(TAG, "Close");
}

const ConnectionHooks ws_test_hooks = {on_open, on_message, nullptr, on_close, on_wakeup};

} // namespace

void* ws_test_ctx_alloc(void) {
    return new WsTestCtx{};
}

bool ws_test_on_request(QuonString*, HttpdConn* c, HttpdMessage* hm, void* context) {
    // Without the WebSocket key header the request is not claimed, so later rows such as the GET
    // dir row can serve it.
    if(!httpd_get_header(hm, "Sec-WebSocket-Key")) return false;
    // The hooks go in before the upgrade, so the open event that follows finds on_open.
    connection_hooks_set(c, &ws_test_hooks, context);
    httpd_ws_upgrade(c, hm, nullptr);
    return true;
}
