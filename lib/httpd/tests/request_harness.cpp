/*
 * Builds a bare connection with fixed limits, gives it a recording handler, and pushes the input
 * through the library piece by piece. Before each piece it reads the connection's flags to pick
 * the WebSocket, taken-over or HTTP parser. The handler writes one tagged line per field it sees
 * and answers like a small server. So the returned text shows what was parsed and what left the
 * connection. The fuzz entry point takes the piece size from its first input byte.
 */
#include "request_harness.h"

#include "../src/httpd_i.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace httpd_test {
namespace {

// Copies the string by its length, so it needs no terminating zero, and ends the transcript line
// with a newline.
void append(std::string& out, const char* tag, HttpdStr text) {
    out += tag;
    out.append(text.buf, text.len);
    out += '\n';
}

struct Transcript {
    std::string events;
    std::string raw; // bytes of a taken-over connection, however they were split
};

// Records every event it handles into the transcript passed as fn_data and answers it. The record
// is one line per field, and taken-over bytes go to the separate raw string.
void handler(HttpdConn* c, HttpdEvent ev, void* ev_data, void* fn_data) {
    auto* transcript = static_cast<Transcript*>(fn_data);
    std::string* out = &transcript->events;
    switch(ev) {
    case HttpdEvHttpHeaders: {
        auto* hm = static_cast<HttpdMessage*>(ev_data);
        append(*out, "headers ", hm->uri);
        // Taking over at the header stage means later bytes of this connection arrive as
        // HttpdEvRead instead of being parsed into a message.
        if(httpd_str_eq(hm->uri, "/take")) httpd_take_over(c, hm);
        break;
    }
    case HttpdEvHttpMsg: {
        auto* hm = static_cast<HttpdMessage*>(ev_data);
        append(*out, "method ", hm->method);
        append(*out, "uri ", hm->uri);
        append(*out, "query ", hm->query);
        append(*out, "body ", hm->body);
        for(size_t i = 0; i < hm->header_count; i++) {
            append(*out, "name ", hm->headers[i].name);
            append(*out, "value ", hm->headers[i].value);
        }
        char var[16];
        // The count is printed as returned; the value follows only when it is not negative, so a
        // missing variable leaves "var " and the number alone.
        const int n = httpd_get_var(&hm->query, "v", var, sizeof(var));
        *out += "var " + std::to_string(n) + (n >= 0 ? std::string(" ") + var : "") + "\n";
        *out += "sane " + std::to_string(httpd_path_is_sane(hm->uri)) + "\n";
        // The returned copy is released with free below; a null result prints "-".
        char* name = httpd_json_get_str(hm->body, "$.name");
        *out += "json " + std::to_string(httpd_json_get_long(hm->body, "$.a[0]", -1)) + " " +
                (name != nullptr ? name : "-") + "\n";
        free(name);
        if(httpd_str_eq(hm->uri, "/ws")) {
            httpd_ws_upgrade(c, hm, nullptr);
        } else {
            // The reply body is the request body's length in decimal, e.g. a 5-byte body answers
            // "5".
            httpd_reply(c, 200, nullptr, "%zu", hm->body.len);
        }
        break;
    }
    case HttpdEvRead: {
        auto* buf = static_cast<HttpdBuf*>(ev_data);
        transcript->raw.append(reinterpret_cast<const char*>(buf->buf), buf->len);
        // Emptying the buffer keeps the same bytes from being appended to raw again on the next
        // piece.
        httpd_buf_del(buf, 0, buf->len);
        break;
    }
    case HttpdEvWsMsg: {
        auto* wm = static_cast<HttpdWsMessage*>(ev_data);
        append(*out, "ws ", wm->data);
        if(httpd_str_eq(wm->data, "flood")) {
            // Nothing leaves during one event: the queue fills up.
            static const char kPicture[4000] = {};
            int sent = 0;
            while(sent < 100 && httpd_ws_send(c, kPicture, sizeof(kPicture), HttpdWsBinary)) sent++;
            *out += "flood " + std::to_string(sent) + "\n";
            return;
        }
        // Echoes with the opcode taken from the low four bits of the frame's flags.
        httpd_ws_send(c, wm->data.buf, wm->data.len, HttpdWsOpcode(wm->flags & 0x0F));
        break;
    }
    default: break;
    }
}

} // namespace

// piece must be nonzero, or at never advances and the loop does not end.
std::string request_transcript(const uint8_t* data, size_t size, size_t piece, bool drain) {
    Transcript transcript;
    std::string sent;
    HttpdListener listener;
    listener.limits = HttpdLimits{512, 128, 8, 1024, 4, 1000, 1000, 1024, 16384, 60};
    auto* conn = new HttpdConnImpl();
    conn->listener = &listener;
    conn->pub.id = 1;
    conn->pub.fn = handler;
    conn->pub.fn_data = &transcript;
    httpd_http_init(conn);
    HttpdConn* c = &conn->pub;
    for(size_t at = 0; at < size && !c->is_closing; at += piece) {
        // The last piece is the remainder, e.g. size 10 with piece 4 gives pieces of 4, 4 and 2.
        const size_t n = size - at < piece ? size - at : piece;
        httpd_buf_add(&c->recv, data + at, n);
        // The flags are read before each piece, so an upgrade or take-over made while one piece is
        // parsed applies from the next piece.
        if(c->is_websocket) {
            httpd_ws_process(conn);
        } else if(c->is_taken_over) {
            if(c->recv.len > 0) httpd_call(c, HttpdEvRead, &c->recv);
        } else {
            httpd_http_process(conn);
        }
        // What the server sent leaves at once, as on an idle link.
        if(drain) {
            sent.append(reinterpret_cast<const char*>(c->send.buf), c->send.len);
            // Only the length is reset, so the send buffer keeps its allocation for the next
            // piece.
            c->send.len = 0;
        }
        // Once the server marks the connection draining, no further input is fed.
        if(c->is_draining) break;
    }
    // WebSocket state and both buffers are released before the connection object itself is
    // deleted.
    httpd_ws_free(conn);
    free(c->recv.buf);
    free(c->send.buf);
    delete conn;
    return transcript.events + "raw " + transcript.raw + "\nsent:\n" + sent;
}

} // namespace httpd_test

int httpd_request_fuzz_one(const uint8_t* data, size_t size) {
    // An empty input has no byte to pick a piece size from.
    if(size == 0) return 0;
    // The piece size is 1 to 64, e.g. a first byte of 70 gives 70 % 64 + 1 = 7.
    httpd_test::request_transcript(data + 1, size - 1, size_t(data[0] % 64) + 1);
    return 0;
}

#ifdef KIVO_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return httpd_request_fuzz_one(data, size);
}
#endif
