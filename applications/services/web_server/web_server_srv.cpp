// Service web_server: the connection manager on port 80, the root route table and the event
// handler that dispatches each connection's events to its routes or its hooks.

#include "web_server_i.h"

#include <usb_network.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <atomic>
#include <cstdio>
#include <string>

#define TAG "WebSrv"

namespace {

// Atomic because code outside the poll loop reads it through web_srv_get_mgr, such as the test
// socket's timer callback.
std::atomic<HttpdMgr*> web_srv_mgr{nullptr};

// Rows are tried in this order and the first match wins. The "" row matches every GET path and, as
// a dir row, always handles it, so a row placed after it would never see a GET.
const HttpHandler root_table[] = {
    {"/api", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, api_root_ctx_alloc, nullptr, api_root_on_request,
     api_root_on_headers},
    {"/api", "OPTIONS", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     [](QuonString*, HttpdConn* c, HttpdMessage*, void*) {
         httpd_reply(c, 200, HTTP_CORS_HEADERS, "%s", "");
         return true;
     },
     nullptr},
    {"/ws_test", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, ws_test_ctx_alloc, nullptr, ws_test_on_request,
     nullptr},
    {"", "GET", HttpHandlerDir, "/ext/apps_assets/web_server/www/", nullptr, HTTP_CORS_HEADERS, nullptr, nullptr,
     nullptr, nullptr},
};

// The library's log in the system log's raw output, prefixed like the system's own lines.
void log_sink(HttpdLogLevel level, const char* function, unsigned line, const char* text, void*) {
    // Unknown levels keep a blank letter and the reset colour.
    const char* letter = " ";
    const char* colour = "\033[0m";
    switch(level) {
    case HttpdLogError: letter = "E", colour = "\033[0;31m"; break;
    case HttpdLogInfo: letter = "I", colour = "\033[0;32m"; break;
    case HttpdLogDebug: letter = "D", colour = "\033[0;34m"; break;
    case HttpdLogTrace: letter = "T", colour = "\033[0;35m"; break;
    default: break;
    }
    char prefix[96];
    // snprintf cuts the prefix at 96 bytes. The text follows as a separate write, ended by CRLF.
    std::snprintf(prefix, sizeof(prefix), "%lu %s[%s][%s] \033[0m%s:%u ", static_cast<unsigned long>(quon_get_tick()),
                  colour, letter, "Httpd", function, line);
    quon_log_puts(prefix);
    quon_log_puts(text);
    quon_log_puts("\r\n");
}

// The URI arrives as a buffer and a length. Copying it gives the NUL-terminated path that the
// dispatch stages need.
std::string request_path(HttpdMessage* hm) {
    return std::string(hm->uri.buf, hm->uri.len);
}

void event_handler(HttpdConn* c, HttpdEvent ev, void* ev_data, void* fn_data) {
    // fn_data is the root handler list that was passed to httpd_listen.
    auto* root = static_cast<HttpHandlersList*>(fn_data);
    ConnectionContext* ctx = connection_context(c);
    const ConnectionHooks* hooks = ctx->hooks;
    switch(ev) {
    case HttpdEvHttpHeaders:
        // A connection with hooks has been taken over, so its headers and messages skip the route
        // table.
        if(!hooks) {
            auto* hm = static_cast<HttpdMessage*>(ev_data);
            // The result is not used; only the full-message stage answers a request that no row
            // matched.
            http_handle_headers(request_path(hm).c_str(), root, c, hm);
        }
        break;
    case HttpdEvHttpMsg:
        if(!hooks) {
            auto* hm = static_cast<HttpdMessage*>(ev_data);
            // No row handled the request, so it is answered with 400 in the JSON error shape.
            if(!http_handle_request(request_path(hm).c_str(), root, c, hm)) {
                api_reply_error(c, 400, "Bad Request");
            }
        }
        break;
    case HttpdEvRead:
        if(hooks && hooks->on_data) {
            hooks->on_data(c, &c->recv, ctx->context);
        } else {
            httpd_buf_del(&c->recv, 0, c->recv.len); // a refused request's rest: dropped
        }
        break;
    case HttpdEvClose:
        if(hooks && hooks->on_close) hooks->on_close(c, ctx->context);
        break;
    case HttpdEvWsOpen:
        if(hooks && hooks->on_open) hooks->on_open(c, static_cast<HttpdMessage*>(ev_data), ctx->context);
        break;
    // Data and control frames both go to on_message, which tells them apart by the message flags.
    case HttpdEvWsMsg:
    case HttpdEvWsCtl:
        if(hooks && hooks->on_message) hooks->on_message(c, static_cast<HttpdWsMessage*>(ev_data), ctx->context);
        break;
    case HttpdEvWakeup:
        if(hooks && hooks->on_wakeup) {
            // The wakeup payload arrives as a buffer and a length, for example "Tick" with length
            // 4 from the test socket.
            auto* data = static_cast<HttpdStr*>(ev_data);
            hooks->on_wakeup(c, data->buf, data->len, ctx->context);
        }
        break;
    default: break;
    }
}

} // namespace

HttpdMgr* web_srv_get_mgr(void) {
    return web_srv_mgr.load();
}

// Sets up USB networking and the library log before the manager is created.
extern "C" int32_t web_srv_start(void*) {
    auto* usb_network = static_cast<UsbNetwork*>(quon_record_open(RECORD_USB_NETWORK));
    usb_network_thread_init(usb_network);
    httpd_log_set(HttpdLogInfo, log_sink, nullptr);

    HttpdMgr* mgr = httpd_mgr_alloc();
    quon_check(mgr);
    // The list is built before listening because it becomes the event handler's fn_data for every
    // connection.
    HttpHandlersList* root = http_handlers_list_alloc();
    for(const HttpHandler& row : root_table) http_handler_add(root, &row);
    // Published before listening and polling, so wakeups from other code can find the manager.
    web_srv_mgr.store(mgr);
    // A failed listen is only logged; the loop below still polls the manager.
    if(!httpd_listen(mgr, 80, nullptr, event_handler, root)) {
        QUON_LOG_E(TAG, "Cannot listen on port 80");
    } else {
        QUON_LOG_I(TAG, "Listening on http://0.0.0.0:80");
    }
    while(true) httpd_mgr_poll(mgr, 1000);
    // Never reached, because the poll loop does not exit.
    return 0;
}
