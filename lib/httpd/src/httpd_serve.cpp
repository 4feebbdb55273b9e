// Static files and folders through the user's file-system interface: MIME types, ETag with
// If-None-Match, single byte ranges, HEAD, index pages and directory listings. File bodies are
// read into the send buffer piece by piece as it drains, so a large file never sits in memory.

#include "httpd_i.h"

#include <core/check.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Longest decoded request path accepted, including its terminator.
constexpr size_t kPathMax = 512;
constexpr size_t kPumpChunk = 4096;
// Pumping stops adding chunks once this much waits in the send buffer. A chunk added just below
// the mark can bring the buffer to about 20 KiB.
constexpr size_t kSendHighWater = 16384;

struct MimeType {
    const char* ext;
    const char* type;
};

const MimeType kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"gz", "application/gzip"},
    {"zip", "application/zip"},
    {"tar", "application/x-tar"},
    {"pdf", "application/pdf"},
    {"bin", "application/octet-stream"},
};

// Case-insensitive equality of two counted strings, so "PNG" matches "png".
bool ext_matches(const char* ext, size_t ext_len, const char* want, size_t want_len) {
    if(ext_len != want_len) return false;
    for(size_t i = 0; i < ext_len; i++)
        if(tolower(static_cast<unsigned char>(ext[i])) != tolower(static_cast<unsigned char>(want[i]))) return false;
    return true;
}

std::string mime_type(const char* path, const char* custom) {
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(path, '.');
    // The extension is taken only from a dot in the last path component: "a.d/file" has none, and
    // "x.tar.gz" has "gz".
    const char* ext = (dot != nullptr && (slash == nullptr || dot > slash)) ? dot + 1 : "";
    const size_t ext_len = strlen(ext);
    // Custom pairs "ext=type,ext=type" come first; "*" stands for every extension.
    for(const char* p = custom; p != nullptr && *p != '\0';) {
        const char* comma = strchr(p, ',');
        const char* end = comma != nullptr ? comma : p + strlen(p);
        const char* eq = static_cast<const char*>(memchr(p, '=', size_t(end - p)));
        if(eq != nullptr) {
            const size_t key_len = size_t(eq - p);
            if((key_len == 1 && *p == '*') || ext_matches(ext, ext_len, p, key_len))
                return std::string(eq + 1, size_t(end - eq - 1));
        }
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    for(const MimeType& m : kMimeTypes)
        if(ext_matches(ext, ext_len, m.ext, strlen(m.ext))) return m.type;
    // An unknown or missing extension falls back to plain text.
    return "text/plain; charset=utf-8";
}

// Plain-text status reply with a one-line body, carrying the caller's extra headers.
void reply_simple(HttpdConn* c, int status, const HttpdServeOpts* opts, const char* text) {
    char headers[64];
    snprintf(headers, sizeof(headers), "Content-Type: text/plain\r\n");
    std::string all = headers;
    if(opts->extra_headers != nullptr) all += opts->extra_headers;
    httpd_reply(c, status, all.c_str(), "%s\n", text);
}

// Parses "bytes=a-b", "bytes=a-" or "bytes=-n" against `size`. Returns 1 with the range, 0 when
// the header is not one single byte range (the whole file is sent), -1 when unsatisfiable.
int parse_range(const HttpdStr* header, size_t size, size_t* start, size_t* end) {
    char text[64];
    // A header of 64 bytes or more is treated as absent, and a list with a comma also gets the
    // whole file.
    if(header->len >= sizeof(text)) return 0;
    memcpy(text, header->buf, header->len);
    text[header->len] = '\0';
    if(strncmp(text, "bytes=", 6) != 0 || strchr(text, ',') != nullptr) return 0;
    const char* spec = text + 6;
    const char* dash = strchr(spec, '-');
    if(dash == nullptr) return 0;
    char* tail = nullptr;
    // Suffix form: for a 1000-byte file "bytes=-200" gives 800–999, and "-5000" gives the whole
    // file. "-0", or any suffix on an empty file, is unsatisfiable.
    if(dash == spec) {
        const unsigned long long n = strtoull(dash + 1, &tail, 10);
        if(tail == dash + 1 || *tail != '\0') return 0;
        if(n == 0 || size == 0) return -1;
        *start = n >= size ? 0 : size - size_t(n);
        *end = size - 1;
        return 1;
    }
    const unsigned long long a = strtoull(spec, &tail, 10);
    if(tail != dash) return 0;
    // Open form: "bytes=500-" on 1000 bytes runs to 999. An end beyond the file is cut to the last
    // byte, so "0-4999" gives 0–999. An end before the start makes the header ignored.
    unsigned long long b = size == 0 ? 0 : size - 1;
    if(dash[1] != '\0') {
        b = strtoull(dash + 1, &tail, 10);
        if(*tail != '\0') return 0;
        if(b < a) return 0;
    }
    // A start at or past the end, such as "bytes=1000-" on 1000 bytes, gives 416.
    if(a >= size) return -1;
    if(b >= size) b = size - 1;
    *start = size_t(a);
    *end = size_t(b);
    return 1;
}

// Escapes the four characters that matter inside element text and double-quoted attributes.
void html_escape(std::string& out, const char* s) {
    for(; *s != '\0'; s++) {
        switch(*s) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += *s;
        }
    }
}

// Keeps letters, digits and "-._~". Every other byte becomes %XX in upper-case hex, so a space
// becomes %20.
void url_encode(std::string& out, const char* s) {
    static const char hex[] = "0123456789ABCDEF";
    for(; *s != '\0'; s++) {
        const unsigned char ch = static_cast<unsigned char>(*s);
        if(isalnum(ch) || strchr("-._~", ch) != nullptr) {
            out += char(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
}

void serve_listing(HttpdConn* c, HttpdMessage* hm, const char* dir, const HttpdServeOpts* opts) {
    const HttpdFs* fs = opts->fs;
    std::vector<std::string> names;
    // The callback collects every entry name except "." and "..", and the names are then sorted in
    // byte order.
    fs->ls(
        dir,
        [](const char* name, void* ctx) {
            if(strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                static_cast<std::vector<std::string>*>(ctx)->push_back(name);
        },
        &names, fs->ctx);
    std::sort(names.begin(), names.end());
    char uri[kPathMax];
    // The title shows the decoded request path, left empty when it cannot be decoded within
    // kPathMax.
    if(httpd_url_decode(hm->uri.buf, hm->uri.len, uri, sizeof(uri), false) < 0) uri[0] = '\0';
    std::string body = "<!DOCTYPE html><html><head><title>Index of ";
    html_escape(body, uri);
    body += "</title></head><body><h1>Index of ";
    html_escape(body, uri);
    // A ".." link is always emitted, even at the root.
    body += "</h1><table><tr><th>Name</th><th>Size</th></tr>\n<tr><td><a href=\"..\">..</a></td><td></td></tr>\n";
    for(const std::string& name : names) {
        std::string full = std::string(dir) + "/" + name;
        size_t size = 0;
        time_t mtime = 0;
        // Each entry is stat'ed by its full path. A folder shows "[DIR]" and gets a trailing slash
        // in both its link and its name.
        const int flags = fs->st(full.c_str(), &size, &mtime, fs->ctx);
        const bool is_dir = (flags & HttpdFsDir) != 0;
        body += "<tr><td><a href=\"";
        url_encode(body, name.c_str());
        if(is_dir) body += "/";
        body += "\">";
        html_escape(body, name.c_str());
        if(is_dir) body += "/";
        body += "</a></td><td>";
        body += is_dir ? std::string("[DIR]") : std::to_string(size);
        body += "</td></tr>\n";
    }
    body += "</table></body></html>\n";
    std::string headers = "Content-Type: text/html; charset=utf-8\r\n";
    if(opts->extra_headers != nullptr) headers += opts->extra_headers;
    // The whole page is built in memory so its Content-Length is known. HEAD gets the same headers
    // without the body.
    httpd_printf(c, "HTTP/1.1 200 OK\r\n%sContent-Length: %zu\r\n\r\n", headers.c_str(), body.size());
    if(!httpd_str_eq(hm->method, "HEAD")) httpd_send(c, body.data(), body.size());
}

} // namespace

void httpd_serve_file(HttpdConn* c, HttpdMessage* hm, const char* path, const HttpdServeOpts* opts) {
    quon_check(c != nullptr && hm != nullptr && path != nullptr && opts != nullptr && opts->fs != nullptr);
    HttpdConnImpl* conn = httpd_impl(c);
    const HttpdFs* fs = opts->fs;
    size_t size = 0;
    time_t mtime = 0;
    // A zero flag word from st means the path does not exist; folders are not served here.
    const int flags = fs->st(path, &size, &mtime, fs->ctx);
    if(flags == 0 || (flags & HttpdFsDir) != 0) {
        reply_simple(c, 404, opts, "Not found");
        return;
    }
    char etag[48];
    // The tag is the mtime and size in hex: mtime 0x65 and size 26 give "65.1a" in quotes. A
    // change in either one gives a new tag.
    snprintf(etag, sizeof(etag), "\"%" PRIx64 ".%zx\"", uint64_t(mtime), size);
    std::string headers =
        "Content-Type: " + mime_type(path, opts->mime_types) + "\r\nEtag: " + etag + "\r\nAccept-Ranges: bytes\r\n";
    if(opts->extra_headers != nullptr) headers += opts->extra_headers;
    HttpdStr* inm = httpd_get_header(hm, "If-None-Match");
    // The header must equal the tag exactly. A list of tags or a weak tag does not match, and the
    // full file is sent.
    if(inm != nullptr && httpd_str_eq(*inm, etag)) {
        httpd_printf(c, "HTTP/1.1 304 Not Modified\r\n%sContent-Length: 0\r\n\r\n", headers.c_str());
        return;
    }
    // Without a valid Range, the whole file goes out with 200; an empty file sends length 0.
    size_t start = 0, end = size == 0 ? 0 : size - 1;
    int status = 200;
    HttpdStr* range = httpd_get_header(hm, "Range");
    if(range != nullptr) {
        const int r = parse_range(range, size, &start, &end);
        if(r < 0) {
            httpd_printf(
                c, "HTTP/1.1 416 Range Not Satisfiable\r\n%sContent-Range: bytes */%zu\r\nContent-Length: 0\r\n\r\n",
                headers.c_str(), size);
            return;
        }
        if(r > 0) {
            status = 206;
            char content_range[80];
            snprintf(content_range, sizeof(content_range), "Content-Range: bytes %zu-%zu/%zu\r\n", start, end, size);
            headers += content_range;
        }
    }
    // For a range of 800–999 this gives 200 bytes.
    const size_t length = size == 0 ? 0 : end - start + 1;
    void* fd = nullptr;
    // HEAD requests and empty bodies never open the file. The file is opened and positioned before
    // the status line is written, so a failure can still become a 404.
    if(!httpd_str_eq(hm->method, "HEAD") && length > 0) {
        fd = fs->op(path, HttpdFsRead, fs->ctx);
        if(fd == nullptr || (start > 0 && fs->sk(fd, start, fs->ctx) != start)) {
            if(fd != nullptr) fs->cl(fd, fs->ctx);
            reply_simple(c, 404, opts, "Not found");
            return;
        }
    }
    httpd_printf(c, "HTTP/1.1 %d %s\r\n%sContent-Length: %zu\r\n\r\n", status, httpd_status_text(status),
                 headers.c_str(), length);
    if(fd != nullptr) {
        // Any earlier file on this connection is closed first. The new one is streamed by
        // httpd_file_pump as the send buffer drains, with a first fill right away.
        httpd_file_close(conn);
        conn->file = fd;
        conn->file_fs = fs;
        conn->file_remaining = length;
        httpd_file_pump(conn);
    }
}

void httpd_serve_dir(HttpdConn* c, HttpdMessage* hm, const HttpdServeOpts* opts) {
    quon_check(c != nullptr && hm != nullptr && opts != nullptr && opts->fs != nullptr && opts->root_dir != nullptr);
    char uri[kPathMax];
    // The path is rejected if decoding fails, if it holds a NUL, or if httpd_path_is_sane refuses
    // it.
    const int n = httpd_url_decode(hm->uri.buf, hm->uri.len, uri, sizeof(uri), false);
    if(n < 0 || memchr(uri, '\0', size_t(n)) != nullptr || !httpd_path_is_sane(HttpdStr{uri, size_t(n)})) {
        reply_simple(c, 400, opts, "Bad request");
        return;
    }
    // Trailing slashes of the root are trimmed, the URI appended, and trailing slashes trimmed
    // again: root "/www/" and URI "/docs/" give "/www/docs".
    std::string path = opts->root_dir;
    while(!path.empty() && path.back() == '/') path.pop_back();
    if(uri[0] != '/') path += '/';
    path += uri;
    while(path.size() > 1 && path.back() == '/') path.pop_back();
    size_t size = 0;
    time_t mtime = 0;
    const int flags = opts->fs->st(path.c_str(), &size, &mtime, opts->fs->ctx);
    if(flags == 0) {
        reply_simple(c, 404, opts, "Not found");
        return;
    }
    // A regular file goes to httpd_serve_file, with ETag and range handling.
    if((flags & HttpdFsDir) == 0) {
        httpd_serve_file(c, hm, path.c_str(), opts);
        return;
    }
    // The redirect keeps the original, still-encoded URI, adds the slash and sends an empty body.
    if(hm->uri.len == 0 || hm->uri.buf[hm->uri.len - 1] != '/') {
        // Relative links of the page must resolve inside the folder.
        std::string headers = "Location: " + std::string(hm->uri.buf, hm->uri.len) + "/\r\n";
        if(opts->extra_headers != nullptr) headers += opts->extra_headers;
        httpd_reply(c, 301, headers.c_str(), "%s", "");
        return;
    }
    // An index.html that is a regular file is served in place of a listing.
    const std::string index = path + "/index.html";
    const int index_flags = opts->fs->st(index.c_str(), &size, &mtime, opts->fs->ctx);
    if(index_flags != 0 && (index_flags & HttpdFsDir) == 0) {
        httpd_serve_file(c, hm, index.c_str(), opts);
        return;
    }
    serve_listing(c, hm, path.c_str(), opts);
}

// Reads in 4 KiB pieces while the send buffer is below the high-water mark.
void httpd_file_pump(HttpdConnImpl* conn) {
    if(conn->file == nullptr) return;
    HttpdConn* c = &conn->pub;
    uint8_t chunk[kPumpChunk];
    // write_to calls this whenever the buffer empties, so the file is read only as fast as the
    // peer takes it.
    while(conn->file_remaining > 0 && c->send.len < kSendHighWater) {
        const size_t want = conn->file_remaining < sizeof(chunk) ? conn->file_remaining : sizeof(chunk);
        const size_t got = conn->file_fs->rd(conn->file, chunk, want, conn->file_fs->ctx);
        if(got == 0) {
            // The promised length cannot be kept: the peer must see the reply end early.
            HTTPD_LOG(HttpdLogError, "%lu file read failed, %zu bytes short", c->id, conn->file_remaining);
            c->is_closing = true;
            break;
        }
        httpd_buf_add(&c->send, chunk, got);
        conn->file_remaining -= got;
    }
    // The file closes once fully read, or on a read failure. This clears has_output and lets a
    // draining connection finish.
    if(conn->file_remaining == 0 || c->is_closing) httpd_file_close(conn);
}

// Repeated calls do nothing more. Resetting the remaining length means has_output no longer counts
// the file.
void httpd_file_close(HttpdConnImpl* conn) {
    if(conn->file != nullptr) conn->file_fs->cl(conn->file, conn->file_fs->ctx);
    conn->file = nullptr;
    conn->file_fs = nullptr;
    conn->file_remaining = 0;
}
