// HTTP/1.1 requests: http_parser over the receive buffer, limits, keep-alive and pipelining,
// replies and the request helpers.

#include "httpd_i.h"

#include <core/check.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// parser->data is set to the connection in start_request, so every callback finds its connection
// this way.
HttpdConnImpl* conn_of(http_parser* parser) {
    return static_cast<HttpdConnImpl*>(parser->data);
}

// Positions are kept as offsets from the start of the receive buffer rather than as pointers, so
// they keep their meaning if the buffer grows and moves between parser runs.
size_t offset_of(HttpdConnImpl* conn, const char* at) {
    return size_t(at - reinterpret_cast<const char*>(conn->pub.recv.buf));
}

// A limit broken while parsing: remember the status and stop the parser.
int fail(HttpdConnImpl* conn, int status) {
    // Only the first broken limit counts: a 414 from on_url stays even if a later callback would
    // report 431. The nonzero return stops http_parser with a callback error, which
    // httpd_http_process turns into this status.
    if(conn->p.error_status == 0) conn->p.error_status = status;
    return 1;
}

// The request always starts at offset 0 because earlier requests are deleted from the buffer, so
// the end offset of a piece is the head size so far. Example: max_head 8192, a value at 8100 with
// length 100 ends at 8200, which gives 431.
bool head_too_big(HttpdConnImpl* conn, const char* at, size_t len) {
    return offset_of(conn, at) + len > conn->listener->limits.max_head;
}

// Marks that the request has begun, so httpd_http_process stops moving the head timer's start once
// bytes have arrived.
int on_message_begin(http_parser* parser) {
    HttpdConnImpl* conn = conn_of(parser);
    conn->p.started = true;
    return 0;
}

// The target may come in several pieces across parser runs. The offset is taken from the first
// piece and the lengths are summed, since the pieces are contiguous in the buffer: "/a" then "bc"
// give one target of length 4. The 414 check runs before the 431 check.
int on_url(http_parser* parser, const char* at, size_t len) {
    HttpdConnImpl* conn = conn_of(parser);
    if(conn->p.url_len == 0) conn->p.url_off = offset_of(conn, at);
    conn->p.url_len += len;
    if(conn->p.url_len > conn->listener->limits.max_uri) return fail(conn, 414);
    if(head_too_big(conn, at, len)) return fail(conn, 431);
    return 0;
}

// A new header begins when the previous callback was a value, or when there is none yet. A field
// piece that follows another field piece only adds to its length. One header past max_header_count
// stops the parse with 431.
int on_header_field(http_parser* parser, const char* at, size_t len) {
    HttpdConnImpl* conn = conn_of(parser);
    HttpdParse& p = conn->p;
    if(head_too_big(conn, at, len)) return fail(conn, 431);
    if(p.in_value || p.header_count == 0 || p.field_len[p.header_count - 1] == 0) {
        if(p.in_value || p.header_count == 0) {
            if(p.header_count >= conn->listener->limits.max_header_count) return fail(conn, 431);
            p.header_count++;
            p.field_len[p.header_count - 1] = 0;
            p.value_len[p.header_count - 1] = 0;
        }
        p.field_off[p.header_count - 1] = offset_of(conn, at);
    }
    p.in_value = false;
    p.field_len[p.header_count - 1] += len;
    return 0;
}

// The first value piece after a field sets the value's offset and later pieces extend it.
// header_count - 1 relies on a field callback having come first.
int on_header_value(http_parser* parser, const char* at, size_t len) {
    HttpdConnImpl* conn = conn_of(parser);
    HttpdParse& p = conn->p;
    if(head_too_big(conn, at, len)) return fail(conn, 431);
    if(!p.in_value) {
        p.value_off[p.header_count - 1] = offset_of(conn, at);
        p.value_len[p.header_count - 1] = 0;
    }
    p.in_value = true;
    p.value_len[p.header_count - 1] += len;
    return 0;
}

// A major version other than 1 is only recorded here. httpd_http_process answers it with 505 once
// the pause returns control.
int on_headers_complete(http_parser* parser) {
    HttpdConnImpl* conn = conn_of(parser);
    conn->p.headers_done = true;
    if(parser->http_major != 1) conn->p.error_status = 505;
    // Hand the head to the user before any body byte is looked at.
    http_parser_pause(parser, 1);
    return 0;
}

// The limit counts body bytes across all chunks: with max_body 65536, a body_len of 65000 plus a
// 600-byte piece gives 413.
int on_body(http_parser* parser, const char* at, size_t len) {
    HttpdConnImpl* conn = conn_of(parser);
    HttpdParse& p = conn->p;
    if(p.body_len + len > conn->listener->limits.max_body) return fail(conn, 413);
    // Chunked bodies arrive in pieces between chunk lines: move each piece down so the body is
    // one run right behind the head. The parser only reads ahead of `at`, so this is safe.
    char* dst = reinterpret_cast<char*>(conn->pub.recv.buf) + p.head_len + p.body_len;
    if(dst != at) memmove(dst, at, len);
    p.body_len += len;
    return 0;
}

// Pausing keeps a pipelined next request unparsed until the handler has run and this request's
// bytes have been deleted.
int on_message_complete(http_parser* parser) {
    HttpdConnImpl* conn = conn_of(parser);
    conn->p.message_done = true;
    http_parser_pause(parser, 1);
    return 0;
}

// http_parser's positional order: message begin, url, status (unused), header field, header value,
// headers complete, body, message complete, then the two chunk callbacks (unused).
const http_parser_settings kSettings = {
    on_message_begin,    on_url,  nullptr, on_header_field, on_header_value, on_headers_complete, on_body,
    on_message_complete, nullptr, nullptr,
};

// A view into the receive buffer; it is valid only until the buffer is changed.
HttpdStr str_at(HttpdConnImpl* conn, size_t off, size_t len) {
    return HttpdStr{reinterpret_cast<const char*>(conn->pub.recv.buf) + off, len};
}

// The target is split at its first '?': "/a?b=1" gives uri "/a" (2) and query "b=1" (6 - 2 - 1 =
// 3). The parser counts down the body bytes still to come, so adding body_len gives the announced
// length at both the head and the message event.
void fill_message(HttpdConnImpl* conn, HttpdMessage* hm) {
    memset(hm, 0, sizeof(*hm));
    const HttpdParse& p = conn->p;
    hm->method = httpd_str(http_method_str(http_method(conn->parser.method)));
    HttpdStr url = str_at(conn, p.url_off, p.url_len);
    const char* q = static_cast<const char*>(memchr(url.buf, '?', url.len));
    if(q != nullptr) {
        hm->uri = HttpdStr{url.buf, size_t(q - url.buf)};
        hm->query = HttpdStr{q + 1, url.len - hm->uri.len - 1};
    } else {
        hm->uri = url;
    }
    hm->proto = conn->parser.http_minor == 0 ? httpd_str("HTTP/1.0") : httpd_str("HTTP/1.1");
    hm->header_count = p.header_count;
    for(size_t i = 0; i < p.header_count; i++) {
        hm->headers[i].name = str_at(conn, p.field_off[i], p.field_len[i]);
        hm->headers[i].value = str_at(conn, p.value_off[i], p.value_len[i]);
    }
    hm->head = str_at(conn, 0, p.head_len);
    hm->body = str_at(conn, p.head_len, p.body_len);
    hm->message = str_at(conn, 0, p.head_len + p.body_len);
    hm->chunked = (conn->parser.flags & F_CHUNKED) != 0;
    hm->content_length = (conn->parser.flags & F_CONTENTLENGTH) != 0 ? p.body_len + conn->parser.content_length : 0;
}

// Resets the parser and all per-request state for the next request on the connection. started_ms
// is set again when the first byte arrives.
void start_request(HttpdConnImpl* conn) {
    http_parser_init(&conn->parser, HTTP_REQUEST);
    conn->parser.data = conn;
    conn->p = HttpdParse{};
    conn->p.started_ms = httpd_now_ms();
}

// Replies waiting for a peer that sends requests but does not read the answers: the next
// request waits (and with it the reading of the socket) until they are out.
constexpr size_t kMaxUnsentReplies = 65536;

// Interim answer to "Expect: 100-continue", telling the client to send its body.
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// While any of these holds, httpd_http_process parses nothing and received bytes stay in c->recv.
// An example is 65536 bytes of replies still unsent.
bool busy(HttpdConnImpl* conn) {
    const HttpdConn* c = &conn->pub;
    return c->is_closing || c->is_draining || c->is_taken_over || c->is_websocket || conn->file != nullptr ||
           c->send.len >= kMaxUnsentReplies;
}

} // namespace

void httpd_http_init(HttpdConnImpl* conn) {
    start_request(conn);
}

// The body is the reason phrase plus "\n", hence the +1: for 404, "Not Found\n" is 10 bytes.
// Dropping the received bytes and draining means no later pipelined request is parsed, and the
// connection closes once the reply is out.
void httpd_http_error(HttpdConnImpl* conn, int status) {
    HttpdConn* c = &conn->pub;
    HTTPD_LOG(HttpdLogDebug, "%lu %d %s", c->id, status, httpd_status_text(status));
    httpd_printf(c,
                 "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: %zu\r\n\r\n%s\n",
                 status, httpd_status_text(status), strlen(httpd_status_text(status)) + 1, httpd_status_text(status));
    c->recv.len = 0;
    c->is_draining = true;
}

// Each pass feeds the parser only the bytes after p.parsed. The loop ends when the connection is
// busy, when every byte has been parsed, or when the parser needs more bytes.
void httpd_http_process(HttpdConnImpl* conn) {
    HttpdConn* c = &conn->pub;
    while(!busy(conn) && c->recv.len > conn->p.parsed) {
        // The head timer runs from the first byte of a request, not from the reset after the
        // previous request.
        if(conn->p.parsed == 0 && !conn->p.started) conn->p.started_ms = httpd_now_ms();
        const size_t n =
            http_parser_execute(&conn->parser, &kSettings, reinterpret_cast<const char*>(c->recv.buf) + conn->p.parsed,
                                c->recv.len - conn->p.parsed);
        conn->p.parsed += n;
        const http_errno error = HTTP_PARSER_ERRNO(&conn->parser);
        // A broken limit keeps its status; any other parse error gives 400.
        if(error != HPE_OK && error != HPE_PAUSED) {
            const int status = conn->p.error_status != 0 ? conn->p.error_status : 400;
            HTTPD_LOG(HttpdLogDebug, "%lu parse error %s", c->id, http_errno_name(error));
            httpd_http_error(conn, status);
            return;
        }
        // Unpausing lets the next run continue where the pause stopped.
        if(error == HPE_PAUSED) http_parser_pause(&conn->parser, 0);
        // head_len == 0 makes the head event fire once per request. Example: "GET /
        // HTTP/1.1\r\n\r\n" has 18 bytes; the parser stops at 17, byte 17 is '\n', so head_len is
        // 18.
        if(conn->p.headers_done && conn->p.head_len == 0) {
            // Paused at the end of the head, right before its last line feed.
            conn->p.head_len = conn->p.parsed + (conn->p.parsed < c->recv.len && c->recv.buf[conn->p.parsed] == '\n');
            if(conn->p.error_status != 0) {
                httpd_http_error(conn, conn->p.error_status);
                return;
            }
            HttpdMessage hm;
            fill_message(conn, &hm);
            // A client that waits for leave to send its body gets it once nobody has answered
            // at the header stage (an answer there, such as a refusal, takes its place).
            HttpdStr* expect = httpd_get_header(&hm, "Expect");
            // Only HTTP/1.1 and later clients get 100 Continue.
            const bool wants_continue =
                expect != nullptr && httpd_str_caseeq(*expect, "100-continue") && conn->parser.http_minor >= 1;
            const uint64_t content_length = hm.content_length;
            const size_t sent_before = c->send.len;
            httpd_call(c, HttpdEvHttpHeaders, &hm);
            // Any bytes added to the send buffer, or a draining or closing flag, count as the
            // handler having answered the head itself.
            const bool answered = c->send.len != sent_before || c->is_draining || c->is_closing;
            // The handler took over or made the connection busy (upgrade, file, draining), so
            // parsing here ends. After a take-over, body bytes already received are handed over at
            // once, because no new bytes may come to trigger them.
            if(c->is_taken_over || busy(conn)) {
                if(c->is_taken_over && wants_continue && !answered) httpd_send(c, kContinue, sizeof(kContinue) - 1);
                if(c->is_taken_over && c->recv.len > 0 && !c->is_closing) httpd_call(c, HttpdEvRead, &c->recv);
                return;
            }
            // This check runs only after the take-over path has returned, so a handler that takes
            // over may accept bodies larger than max_body.
            if(content_length > conn->listener->limits.max_body) {
                httpd_http_error(conn, 413);
                return;
            }
            if(wants_continue && !answered) httpd_send(c, kContinue, sizeof(kContinue) - 1);
            // Parsing continues with the body.
            continue;
        }
        if(conn->p.message_done) {
            const bool keep_alive = http_should_keep_alive(&conn->parser) != 0;
            const bool upgrade = conn->parser.upgrade != 0;
            HttpdMessage hm;
            fill_message(conn, &hm);
            httpd_call(c, HttpdEvHttpMsg, &hm);
            if(c->is_taken_over) return;
            // Deletes exactly this request, because the parser paused at its end. A pipelined next
            // request moves to offset 0, which the stored offsets assume.
            httpd_buf_del(&c->recv, 0, conn->p.parsed);
            if(c->is_websocket) {
                // Frames sent right behind the handshake are waiting already.
                if(c->recv.len > 0) httpd_ws_process(conn);
                return;
            }
            // Without keep-alive, or for an Upgrade the handler did not accept, the connection
            // closes after the reply. Draining makes busy() true, so the loop stops at its next
            // check.
            if(!keep_alive || upgrade) c->is_draining = true;
            start_request(conn);
            continue;
        }
        // A head can exceed max_head without any callback noticing it, so it is also measured by
        // the parsed byte count.
        if(!conn->p.headers_done && conn->p.parsed > conn->listener->limits.max_head) {
            httpd_http_error(conn, 431);
            return;
        }
        break; // needs more bytes
    }
}

// At the head event parsed is usually 17 and head_len 18 (see above), so only the head is removed.
// After chunked body pieces, the stale chunk framing between body_end and parsed is deleted first,
// leaving the body bytes first and then the unparsed bytes.
void httpd_take_over(HttpdConn* c, HttpdMessage* hm) {
    quon_check(c != nullptr && hm != nullptr);
    HttpdConnImpl* conn = httpd_impl(c);
    // The body bytes received so far sit behind the head (moved together for chunked bodies);
    // anything the parser has not looked at yet follows them.
    const size_t body_end = conn->p.head_len + conn->p.body_len;
    if(conn->p.parsed > body_end) httpd_buf_del(&c->recv, body_end, conn->p.parsed - body_end);
    httpd_buf_del(&c->recv, 0, conn->p.head_len);
    c->is_taken_over = true;
}

// Once the connection is closing, sent bytes are dropped.
void httpd_send(HttpdConn* c, const void* data, size_t len) {
    quon_check(c != nullptr);
    if(c->is_closing) return;
    httpd_buf_add(&c->send, data, len);
}

// The first pass uses a copy because a va_list cannot be reused once consumed. Output of 256 bytes
// or more is formatted again into the heap: 300 characters give a 301-byte allocation.
void httpd_vprintf(HttpdConn* c, const char* format, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if(n < 0) return;
    if(size_t(n) < sizeof(small)) {
        httpd_send(c, small, size_t(n));
        return;
    }
    char* big = static_cast<char*>(malloc(size_t(n) + 1));
    quon_check(big != nullptr);
    vsnprintf(big, size_t(n) + 1, format, args);
    httpd_send(c, big, size_t(n));
    free(big);
}

void httpd_printf(HttpdConn* c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    httpd_vprintf(c, format, args);
    va_end(args);
}

// The body is measured with a null buffer first so that Content-Length is exact. Each header must
// end in "\r\n", since the headers are placed right before Content-Length.
void httpd_reply(HttpdConn* c, int status, const char* headers, const char* body_format, ...) {
    quon_check(c != nullptr && body_format != nullptr);
    HttpdBuf body{};
    va_list args;
    va_start(args, body_format);
    {
        va_list copy;
        va_copy(copy, args);
        const int n = vsnprintf(nullptr, 0, body_format, copy);
        va_end(copy);
        if(n > 0) {
            body.buf = static_cast<uint8_t*>(malloc(size_t(n) + 1));
            quon_check(body.buf != nullptr);
            vsnprintf(reinterpret_cast<char*>(body.buf), size_t(n) + 1, body_format, args);
            body.len = size_t(n);
        }
    }
    va_end(args);
    httpd_printf(c, "HTTP/1.1 %d %s\r\n%sContent-Length: %zu\r\n\r\n", status, httpd_status_text(status),
                 headers != nullptr ? headers : "", body.len);
    httpd_send(c, body.buf, body.len);
    free(body.buf);
}

// Codes not listed, such as 418, give "Unknown".
const char* httpd_status_text(int status) {
    switch(status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 423: return "Locked";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

// A null text gives an empty view.
HttpdStr httpd_str(const char* text) {
    return HttpdStr{text, text != nullptr ? strlen(text) : 0};
}

// The lengths must match, so "Hos" does not equal "Host".
bool httpd_str_eq(HttpdStr a, const char* text) {
    const size_t n = strlen(text);
    return a.len == n && memcmp(a.buf, text, n) == 0;
}

bool httpd_str_caseeq(HttpdStr a, const char* text) {
    const size_t n = strlen(text);
    if(a.len != n) return false;
    for(size_t i = 0; i < n; i++)
        if(tolower(static_cast<unsigned char>(a.buf[i])) != tolower(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The first header with the name wins, compared without regard to case; later duplicates are not
// seen.
HttpdStr* httpd_get_header(HttpdMessage* hm, const char* name) {
    for(size_t i = 0; i < hm->header_count; i++)
        if(httpd_str_caseeq(hm->headers[i].name, name)) return &hm->headers[i].value;
    return nullptr;
}

// out + 1 >= dst_len is tested before each character to keep room for the terminator: with dst_len
// 4, "abcd" fails at the fourth character. A '%' needs two hex digits after it, so a trailing "%4"
// fails.
int httpd_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, bool plus_is_space) {
    size_t out = 0;
    for(size_t i = 0; i < src_len; i++) {
        if(out + 1 >= dst_len) return -1;
        char ch = src[i];
        if(ch == '%') {
            if(i + 2 >= src_len) return -1;
            if(!isxdigit(static_cast<unsigned char>(src[i + 1])) || !isxdigit(static_cast<unsigned char>(src[i + 2])))
                return -1;
            char hex[3] = {src[i + 1], src[i + 2], 0};
            ch = char(strtol(hex, nullptr, 16));
            i += 2;
        } else if(ch == '+' && plus_is_space) {
            ch = ' ';
        }
        dst[out++] = ch;
    }
    if(dst_len == 0) return -1;
    dst[out] = '\0';
    return int(out);
}

// An item matches only as "name=" at its start: for name "a", "ab=1" is skipped and a bare "a" is
// not found. Example: "x=1&y=a%20b" with "y" writes "a b" and returns 3. Decode failures give -2.
int httpd_get_var(const HttpdStr* query, const char* name, char* dst, size_t dst_len) {
    quon_check(query != nullptr && name != nullptr && dst != nullptr);
    if(dst_len > 0) dst[0] = '\0';
    const size_t name_len = strlen(name);
    const char* p = query->buf;
    const char* end = query->buf + query->len;
    while(p != nullptr && p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', size_t(end - p)));
        const char* item_end = amp != nullptr ? amp : end;
        if(size_t(item_end - p) > name_len && p[name_len] == '=' && memcmp(p, name, name_len) == 0) {
            const char* value = p + name_len + 1;
            const int n = httpd_url_decode(value, size_t(item_end - value), dst, dst_len, true);
            return n < 0 ? -2 : n;
        }
        p = amp != nullptr ? amp + 1 : nullptr;
    }
    return -1;
}

// i == path.len acts as a final '/' so the last segment is checked too. Only a segment of exactly
// two dots fails: "/a/../b" is refused, while "..." and "a..b" pass.
bool httpd_path_is_sane(HttpdStr path) {
    size_t segment_start = 0;
    for(size_t i = 0; i <= path.len; i++) {
        if(i < path.len && path.buf[i] == '\\') return false;
        if(i == path.len || path.buf[i] == '/') {
            if(i - segment_start == 2 && path.buf[segment_start] == '.' && path.buf[segment_start + 1] == '.')
                return false;
            segment_start = i + 1;
        }
    }
    return true;
}
