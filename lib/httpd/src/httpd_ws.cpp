// WebSockets: the opening handshake (SHA-1 and Base64 from Mbed TLS) and the framing by wslay,
// which joins fragments, answers pings and runs the close handshake.

#include "httpd_i.h"

#include <core/check.h>

#include <mbedtls/base64.h>
#include <mbedtls/sha1.h>

#include <cstring>

namespace {

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Feeds wslay from the connection's receive buffer by copying up to len bytes from the front and
// removing them. With len 4096 and 10 bytes buffered it returns 10; the next call finds the buffer
// empty and reports WSLAY_ERR_WOULDBLOCK, so wslay_event_recv stops until the next
// httpd_ws_process.
ssize_t ws_recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user_data) {
    auto* conn = static_cast<HttpdConnImpl*>(user_data);
    HttpdBuf& recv = conn->pub.recv;
    if(recv.len == 0) {
        wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
        return -1;
    }
    const size_t n = len < recv.len ? len : recv.len;
    memcpy(buf, recv.buf, n);
    httpd_buf_del(&recv, 0, n);
    return ssize_t(n);
}

// Appends every byte to the send buffer and reports all of them taken, so wslay never has to retry
// a partial write; the check in httpd_ws_send is what holds application messages back.
ssize_t ws_send(wslay_event_context_ptr, const uint8_t* data, size_t len, int, void* user_data) {
    auto* conn = static_cast<HttpdConnImpl*>(user_data);
    httpd_buf_add(&conn->pub.send, data, len);
    return ssize_t(len);
}

// Decodes each sequence: the lead byte sets the count of continuation bytes (1 for 110xxxxx, 2 for
// 1110xxxx, 3 for 11110xxx), and any other byte of 0x80 or more fails. Example: C3 A9 decodes to
// 0xE9, at least 0x80, so it passes; C1 81 decodes to 0x41 and is refused as overlong.
bool utf8_valid(const uint8_t* s, size_t len) {
    size_t i = 0;
    while(i < len) {
        const uint8_t c = s[i];
        size_t extra;
        uint32_t cp;
        if(c < 0x80) {
            i++;
            continue;
        } else if((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs bytes up to index i + extra, so one cut off by the end of the message
        // fails instead of reading past it.
        if(i + extra >= len) return false;
        for(size_t k = 1; k <= extra; k++) {
            if((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point.
        if((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
           (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

void ws_on_msg(wslay_event_context_ptr ctx, const wslay_event_on_msg_recv_arg* arg, void* user_data) {
    auto* conn = static_cast<HttpdConnImpl*>(user_data);
    HttpdConn* c = &conn->pub;
    // An invalid text message queues close code 1007 and stops reading, so no later message
    // reaches the handler; the close goes out on the flush in httpd_ws_process.
    if(arg->opcode == WSLAY_TEXT_FRAME && !utf8_valid(arg->msg, arg->msg_length)) {
        HTTPD_LOG(HttpdLogDebug, "%lu text message is not UTF-8", c->id);
        wslay_event_queue_close(ctx, 1007, nullptr, 0);
        wslay_event_shutdown_read(ctx);
        return;
    }
    // The message points into wslay's data, and its opcode is wslay's with bit 0x80 set.
    HttpdWsMessage message{{reinterpret_cast<const char*>(arg->msg), arg->msg_length}, uint8_t(0x80 | arg->opcode)};
    // Opcodes with bit 0x8 set (close, ping, pong) reach the handler as HttpdEvWsCtl, data
    // messages as HttpdEvWsMsg.
    const bool control = (arg->opcode & 0x8) != 0;
    httpd_call(c, control ? HttpdEvWsCtl : HttpdEvWsMsg, &message);
}

// wslay checks the length of a message only as its bytes arrive; a frame that announces more
// than the limit is refused at once rather than waited for.
void ws_on_frame_start(wslay_event_context_ptr ctx, const wslay_event_on_frame_recv_start_arg* arg, void* user_data) {
    auto* conn = static_cast<HttpdConnImpl*>(user_data);
    if(arg->payload_length > conn->listener->limits.ws_max_message) {
        HTTPD_LOG(HttpdLogDebug, "%lu frame of %llu bytes refused", conn->pub.id,
                  static_cast<unsigned long long>(arg->payload_length));
        wslay_event_queue_close(ctx, 1009, nullptr, 0);
        wslay_event_shutdown_read(ctx);
        // Drops what is already buffered, so ws_recv finds nothing and the rest of the frame is
        // never parsed. With ws_max_message 4096, a frame announcing 5000 bytes is closed with
        // 1009 before any payload is kept.
        conn->pub.recv.len = 0;
    }
}

// Positional in wslay's field order: receive, send, mask generator, frame start, frame chunk,
// frame end, whole message.
const wslay_event_callbacks kCallbacks = {ws_recv, ws_send, nullptr, ws_on_frame_start, nullptr, nullptr, ws_on_msg};

// wslay_event_send writes queued frames through ws_send; a failure sets ws_failed, after which
// process, send, close and done treat the connection as having no WebSocket.
void flush(HttpdConnImpl* conn) {
    if(conn->ws == nullptr || conn->ws_failed) return;
    if(wslay_event_send(conn->ws) != 0) conn->ws_failed = true;
}

} // namespace

bool httpd_ws_upgrade(HttpdConn* c, HttpdMessage* hm, const char* extra_headers) {
    quon_check(c != nullptr && hm != nullptr);
    HttpdConnImpl* conn = httpd_impl(c);
    HttpdStr* key = httpd_get_header(hm, "Sec-WebSocket-Key");
    // The input buffer below holds at most 64 key bytes, hence that bound; a non-GET request or a
    // second upgrade is refused too, and the connection drains after the 400.
    if(key == nullptr || key->len == 0 || key->len > 64 || !httpd_str_eq(hm->method, "GET") || c->is_websocket) {
        httpd_reply(c, 400, "Content-Type: text/plain\r\n", "Not a WebSocket request\n");
        c->is_draining = true;
        return false;
    }
    unsigned char input[64 + sizeof(kGuid)];
    memcpy(input, key->buf, key->len);
    memcpy(input + key->len, kGuid, sizeof(kGuid) - 1);
    unsigned char digest[20];
    // The SHA-1 of key plus kGuid (its length minus the NUL) is Base64-encoded: 20 digest bytes
    // become 28 characters, which fit in accept.
    mbedtls_sha1_ret(input, key->len + sizeof(kGuid) - 1, digest);
    unsigned char accept[32];
    size_t accept_len = 0;
    quon_check(mbedtls_base64_encode(accept, sizeof(accept), &accept_len, digest, sizeof(digest)) == 0);
    // The final "%s\r\n" ends the head, so every line in extra_headers needs its own CRLF.
    httpd_printf(c,
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: %.*s\r\n%s\r\n",
                 int(accept_len), accept, extra_headers != nullptr ? extra_headers : "");
    // Created after the 101 head is in the send buffer, so frames follow it, and before
    // HttpdEvWsOpen, so the handler can already send.
    quon_check(wslay_event_context_server_init(&conn->ws, &kCallbacks, conn) == 0);
    wslay_event_config_set_max_recv_msg_length(conn->ws, conn->listener->limits.ws_max_message);
    c->is_websocket = true;
    HTTPD_LOG(HttpdLogDebug, "%lu WebSocket open", c->id);
    httpd_call(c, HttpdEvWsOpen, hm);
    return true;
}

void httpd_ws_process(HttpdConnImpl* conn) {
    if(conn->ws == nullptr || conn->ws_failed) {
        conn->pub.recv.len = 0;
        return;
    }
    // A nonzero result means wslay gave up on the stream during the callbacks.
    if(wslay_event_recv(conn->ws) != 0) {
        // wslay gives up on some protocol faults without a word: the peer still learns why.
        HTTPD_LOG(HttpdLogDebug, "%lu WebSocket protocol error", conn->pub.id);
        // The fixed frame goes straight into the send buffer, bypassing wslay, and only when no
        // close was sent, so the peer never gets two.
        if(!wslay_event_get_close_sent(conn->ws)) {
            static const uint8_t kCloseProtocolError[] = {0x88, 0x02, 0x03, 0xEA};
            httpd_buf_add(&conn->pub.send, kCloseProtocolError, sizeof(kCloseProtocolError));
        }
        conn->ws_failed = true;
        conn->pub.recv.len = 0;
        return;
    }
    // Sends what the callbacks queued, wslay's replies and the handler's messages.
    flush(conn);
}

bool httpd_ws_send(HttpdConn* c, const void* data, size_t len, HttpdWsOpcode op) {
    quon_check(c != nullptr);
    HttpdConnImpl* conn = httpd_impl(c);
    if(conn->ws == nullptr || conn->ws_failed) return false;
    // Once unsent data reaches ws_max_unsent, messages are dropped. With 16384 and 4000-byte
    // messages, about 16000 bytes wait after four, so a fifth is taken and a sixth refused.
    if(c->send.len >= conn->listener->limits.ws_max_unsent) {
        HTTPD_LOG(HttpdLogDebug, "%lu peer is not reading, message of %zu bytes dropped", c->id, len);
        return false;
    }
    wslay_event_msg msg{uint8_t(op), static_cast<const uint8_t*>(data), len};
    if(wslay_event_queue_msg(conn->ws, &msg) != 0) return false;
    flush(conn);
    return true;
}

void httpd_ws_close(HttpdConn* c, uint16_t code) {
    quon_check(c != nullptr);
    HttpdConnImpl* conn = httpd_impl(c);
    if(conn->ws == nullptr || conn->ws_failed) {
        c->is_draining = true;
        return;
    }
    // Queues a close with no reason; the connection ends when httpd_ws_done sees the closes.
    wslay_event_queue_close(conn->ws, code, nullptr, 0);
    flush(conn);
}

bool httpd_ws_done(HttpdConnImpl* conn) {
    if(conn->ws == nullptr || conn->ws_failed) return true;
    // Over once both sides have sent their close frame, or ours is out and the peer's
    // side is shut (a protocol error).
    if(wslay_event_get_close_sent(conn->ws) &&
       (wslay_event_get_close_received(conn->ws) || !wslay_event_get_read_enabled(conn->ws)))
        return true;
    return !wslay_event_want_read(conn->ws) && !wslay_event_want_write(conn->ws);
}

void httpd_ws_free(HttpdConnImpl* conn) {
    // Clearing the pointer makes a second call do nothing.
    if(conn->ws != nullptr) wslay_event_context_free(conn->ws);
    conn->ws = nullptr;
}
