// The request path without a network: requests split at every size give the same events as
// requests that arrive whole (the parser keeps offsets into a buffer that grows between reads),
// limits and errors give their status, and random damage to valid requests never breaks the
// library (the same inputs as the fuzz target).

#include "request_harness.h"

#include <httpd/httpd.h>

#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new quon_test::RuntimeEnvironment);

// Feeds the input in pieces of the given size and returns the recorded events and sent data.
std::string transcript(const std::string& input, size_t piece) {
    return httpd_test::request_transcript(reinterpret_cast<const uint8_t*>(input.data()), input.size(), piece);
}

// Each request takes a different path: a query with a long header, a JSON body, a chunked body
// with an extension and a trailer, three pipelined requests, a route taking raw data, two upgrades
// each followed by a client frame, and a dot-dot path with an overlong query value.
const char* const kRequests[] = {
    "GET /a/b?v=1%202&w=x HTTP/1.1\r\nHost: h\r\nX-Long-Header-Name: some value here\r\n\r\n",
    "POST /p HTTP/1.1\r\nContent-Length: 21\r\n\r\n{\"a\":[7],\"name\":\"n\"}\n",
    "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n \r\n5\r\nworld\r\n0\r\nTrailer: "
    "t\r\n\r\n",
    "GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /3?v=%41 HTTP/1.1\r\n\r\n",
    "POST /take HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789",
    "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
    "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
    "\x81\x85\x01\x02\x03\x04\x69\x67\x6f\x68\x6e",
    "GET /../x?v=toolongforthebuffer HTTP/1.1\r\n\r\n",
    "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
    "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
    "\x81\x85\x01\x02\x03\x04\x67\x6e\x6c\x6b\x65",
};

TEST(RequestPath, SplitInputGivesTheSameEvents) {
    for(const char* request : kRequests) {
        // 1 << 20 is larger than every request, so the input arrives in one piece.
        const std::string whole = transcript(request, 1 << 20);
        ASSERT_NE(whole.find("headers /"), std::string::npos) << request << "\n" << whole;
        // Pieces of 1 to 17 bytes cut every token, header and frame at many offsets.
        for(size_t piece = 1; piece <= 17; piece++)
            ASSERT_EQ(transcript(request, piece), whole) << "pieces of " << piece << " bytes:\n" << request;
    }
}

TEST(RequestPath, EventsCarryTheRequest) {
    struct Case {
        const char* request;
        const char* expect;
    } cases[] = {
        {kRequests[0], "uri /a/b\nquery v=1%202&w=x\n"},
        {kRequests[0], "name X-Long-Header-Name\nvalue some value here\n"},
        {kRequests[0], "var 3 1 2\n"},
        {kRequests[1], "json 7 n\n"},
        {kRequests[2], "body hello world\n"},
        {kRequests[3], "uri /1\n"},
        {kRequests[3], "body abc\n"},
        {kRequests[3], "uri /3\nquery v=%41\nbody \n"},
        {kRequests[4], "headers /take\nraw 0123456789\n"},
        {kRequests[5], "101 Switching Protocols"},
        {kRequests[5], "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"},
        {kRequests[5], "ws hello\n"},
        {kRequests[5], "\r\n\r\n\x81\x05hello"},
        {kRequests[6], "var -2\nsane 0\n"},
        // 4000-byte messages stop being queued once 16384 bytes wait for a peer that does not read.
        {kRequests[7], "ws flood\nflood 5\n"},
    };
    // Each case searches the whole-request transcript for one fragment; in the chunked request, 5
    // + 1 + 5 bytes join into "hello world".
    for(const Case& c : cases) {
        const std::string out = transcript(c.request, 1 << 20);
        EXPECT_NE(out.find(c.expect), std::string::npos) << "expected " << c.expect << " in\n" << out;
    }
}

TEST(RequestPath, LimitsAndErrors) {
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET /" + std::string(130, 'u') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 "},
        {"GET / HTTP/1.1\r\nX: " + std::string(600, 'v') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"GET / HTTP/1.1\r\nX: " + std::string(600, 'v'), "HTTP/1.1 431 "},
        {"GET / HTTP/1.1\r\na: 1\r\nb: 1\r\nc: 1\r\nd: 1\r\ne: 1\r\nf: 1\r\ng: 1\r\nh: 1\r\ni: 1\r\n\r\n",
         "HTTP/1.1 431 "},
        {"POST / HTTP/1.1\r\nContent-Length: 2000\r\n\r\n", "HTTP/1.1 413 "},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'x'), "HTTP/1.1 413 "},
        {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 "},
        {"BREW / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
        {"GET / HTTP/1.1\r\nHost\r\n\r\n", "HTTP/1.1 400 "},
    };
    // The harness limits are small: a 130-byte path gives 414, a 600-byte header 431 even before
    // the head ends, nine headers 431, a length of 2000 or a chunk size of hex 800 (2048) 413.
    // Each is fed byte by byte, in 7-byte pieces and whole.
    for(const Case& c : cases)
        for(size_t piece : {size_t(1), size_t(7), size_t(1) << 20}) {
            const std::string out = transcript(c.request, piece);
            EXPECT_NE(out.find(std::string("sent:\n") + c.status), std::string::npos)
                << c.request.substr(0, 40) << " in pieces of " << piece << ":\n"
                << out;
        }
}

TEST(RequestPath, PipelinedRequestsWaitForAPeerThatDoesNotRead) {
    std::string flood;
    // Each request is 19 bytes, 95000 in all, sent at once to a peer that reads nothing.
    for(int i = 0; i < 5000; i++) flood += "GET /1 HTTP/1.1\r\n\r\n";
    const std::string out =
        httpd_test::request_transcript(reinterpret_cast<const uint8_t*>(flood.data()), flood.size(), 1 << 20, false);
    size_t answered = 0;
    for(size_t at = out.find("method GET"); at != std::string::npos; at = out.find("method GET", at + 1)) answered++;
    // Each answer is 39 bytes: parsing stops once 64 KiB of them wait.
    EXPECT_GT(answered, 1000u);
    EXPECT_LT(answered, 1700u);
}

TEST(RequestPath, DamagedRequestsNeverBreakTheLibrary) {
    // A fixed seed makes every run replay the same 20000 inputs.
    std::mt19937 random(1234);
    for(int round = 0; round < 20000; round++) {
        std::string input = kRequests[random() % std::size(kRequests)];
        const int edits = 1 + int(random() % 8);
        // One to eight edits: overwrite a byte, erase up to 8 bytes, insert up to 300 copies of
        // one byte, or append up to 40 bytes copied from a random point.
        for(int e = 0; e < edits && !input.empty(); e++) {
            const size_t at = random() % input.size();
            switch(random() % 4) {
            case 0: input[at] = char(random()); break;
            case 1: input.erase(at, 1 + random() % 8); break;
            case 2: input.insert(at, std::string(1 + random() % 300, char(random()))); break;
            default: input += input.substr(at, 40); break;
            }
        }
        // Laid out as for the fuzz target: one random leading byte, then the damaged request.
        std::vector<uint8_t> data(1, uint8_t(random()));
        data.insert(data.end(), input.begin(), input.end());
        httpd_request_fuzz_one(data.data(), data.size());
    }
}

TEST(Helpers, QueryValuesAndPaths) {
    struct Var {
        const char* query;
        const char* name;
        size_t buffer;
        int result;
        const char* value;
    } vars[] = {
        {"a=1&b=two", "b", 8, 3, "two"},
        {"ab=1&b=2", "b", 8, 1, "2"},
        {"a=x+y%21", "a", 8, 4, "x y!"},
        {"a=1234567", "a", 8, 7, "1234567"},
        {"a=12345678", "a", 8, -2, ""},
        {"a=%4", "a", 8, -2, ""},
        {"a=%zz", "a", 8, -2, ""},
        {"a", "a", 8, -1, ""},
        {"", "a", 8, -1, ""},
        {"a=", "a", 8, 0, ""},
    };
    // Results: the value's length, -1 without a name=value pair for the name, -2 when the value
    // does not fit or has a bad escape. With buffer 8, "1234567" plus its terminator fits and
    // gives 7; "12345678" gives -2.
    for(const Var& v : vars) {
        char buf[16] = "unchanged";
        HttpdStr query = httpd_str(v.query);
        EXPECT_EQ(httpd_get_var(&query, v.name, buf, v.buffer), v.result) << v.query;
        // The buffer is compared only for results of zero or more.
        if(v.result >= 0) {
            EXPECT_STREQ(buf, v.value) << v.query;
        }
    }
    struct Path {
        const char* path;
        bool sane;
    } paths[] = {{"/a/b.txt", true}, {"/a/..b/c", true}, {"/a/../b", false}, {"..", false},
                 {"/a/..", false},   {"/a\\b", false},   {"/.../x", true},   {"", true}};
    // A ".." segment or a backslash anywhere is refused; names that merely start with dots, like
    // "..b" or "...", pass.
    for(const Path& p : paths) EXPECT_EQ(httpd_path_is_sane(httpd_str(p.path)), p.sane) << p.path;
}

} // namespace
