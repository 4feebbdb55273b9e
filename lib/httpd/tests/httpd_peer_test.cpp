// The library on lwIP against real clients: curl for requests, limits, files and uploads, and a
// Python client (standard library only, httpd_peer.py) for what curl cannot do: pipelining, slow
// and broken requests, time-outs, simultaneous connections and WebSockets.

#include "test_network.h"
#include "test_server.h"

#include <core/thread.h>
#include <lwip_port/lwip_port.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

using httpd_test::test_server;

// Exit status (-1 when the command could not start or did not exit normally) and all it printed.
struct Result {
    int status;
    std::string out;
};

Result run(const std::string& command) {
    Result result{-1, ""};
    // Appending 2>&1 puts curl's -v trace into out, which KeepAliveReusesTheConnection and the
    // upload test search.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if(pipe == nullptr) return result;
    std::array<char, 4096> buf;
    size_t n;
    while((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.out.append(buf.data(), n);
    const int status = pclose(pipe);
    // A death by signal counts as -1, like a failed start.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(test_server().host_port) + path;
}

void write_file(const std::string& path, const std::string& content) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line runs.
    std::ofstream(path, std::ios::binary) << content;
}

// The served folder goes away with the program.
class TempFolderCleanup : public testing::Environment {
public:
    // Runs once after every test and removes the whole served tree, large.out and upload.bin
    // included.
    void TearDown() override {
        if(!test_server().root.empty()) std::filesystem::remove_all(test_server().root);
    }
};
// Registered during static initialisation; gtest takes ownership of the environment.
const testing::Environment* const cleanup = testing::AddGlobalTestEnvironment(new TempFolderCleanup);

class PeerTest : public testing::Test {
protected:
    // Builds the tree once for the suite: an odd name for the listing check, a folder with an
    // index page, and secret.txt outside files/ as the target of the traversal cases.
    static void SetUpTestSuite() {
        const std::string& root = test_server().root;
        mkdir((root + "/files").c_str(), 0755);
        mkdir((root + "/files/sub").c_str(), 0755);
        mkdir((root + "/files/site").c_str(), 0755);
        write_file(root + "/files/a.txt", "0123456789");
        write_file(root + "/files/page.html", "<p>hi</p>");
        write_file(root + "/files/style.css", "p{}");
        write_file(root + "/files/blob.dat", "xyz");
        write_file(root + "/files/noext", "plain");
        write_file(root + "/files/a&b <c>.txt", "odd name");
        write_file(root + "/files/site/index.html", "<h1>index</h1>");
        write_file(root + "/secret.txt", "outside the served folder");
        // The server is up once it answers.
        for(int i = 0; i < 100; i++) {
            if(run("curl -s -m 2 " + url("/hello")).out == "hello\n") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "test server does not answer";
    }

    static std::string status_of(const std::string& curl_args) {
        // -o /dev/null drops the body and -w prints only the status, so out is three digits such
        // as "404".
        return run("curl -s -o /dev/null -w '%{http_code}' " + curl_args).out;
    }
};

// Scenarios of the Python client, each a set of checks that must all hold.
class PeerScenario : public PeerTest, public testing::WithParamInterface<const char*> {};

// The script gets the port and the scenario name; exit code 0 means every check held, otherwise
// its output is shown.
TEST_P(PeerScenario, Holds) {
    const Result result = run(std::string("/usr/bin/python3 ") + HTTPD_PEER_SCRIPT + " " +
                              std::to_string(test_server().host_port) + " " + GetParam());
    EXPECT_EQ(result.status, 0) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Client, PeerScenario,
                         testing::Values("pipeline", "pipeline_split", "deny", "http10", "concurrent", "slow_head",
                                         "idle", "garbage", "ws", "ws_server_close", "ws_abuse", "wakeup"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(PeerTest, DroppedConnectionsAreAllClosed) {
    const Result result = run(std::string("/usr/bin/python3 ") + HTTPD_PEER_SCRIPT + " " +
                              std::to_string(test_server().host_port) + " many");
    ASSERT_EQ(result.status, 0) << result.out;
    // Every connection ends in HttpdEvClose: reset ones at once, silent ones by the idle time-out.
    for(int i = 0; i < 200 && test_server().open != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(test_server().open, 0);
}

// A second manager on the device's port 81: freed while a client is connected, it closes the
// connection (the client sees the end) and reports HttpdEvClose for it.
TEST_F(PeerTest, FreeingTheManagerClosesItsConnections) {
    struct Probe {
        std::atomic<bool> listening{false};
        std::atomic<int> accepted{0};
        std::atomic<int> closed{0};
    } probe;
    // The second manager runs on its own thread, which allocates its lwIP port semaphore before
    // any library call and frees it last.
    QuonThread* thread = quon_thread_alloc_ex(
        "SecondMgr", 16384,
        [](void* context) -> int32_t {
            auto* probe = static_cast<Probe*>(context);
            lwip_port_thread_sem_alloc();
            HttpdMgr* mgr = httpd_mgr_alloc();
            const auto handler = [](HttpdConn*, HttpdEvent ev, void*, void* fn_data) {
                auto* p = static_cast<Probe*>(fn_data);
                if(ev == HttpdEvAccept) p->accepted++;
                if(ev == HttpdEvClose) p->closed++;
            };
            // listening is set only after httpd_listen succeeds, so the main thread connects to a
            // bound port.
            if(httpd_listen(mgr, 81, nullptr, handler, probe)) probe->listening = true;
            // Polls in 50 ms steps for at most about 10 seconds, stopping at the first accepted
            // connection, then frees the manager with that connection still open.
            for(int i = 0; i < 200 && probe->accepted == 0; i++) httpd_mgr_poll(mgr, 50);
            httpd_mgr_free(mgr);
            lwip_port_thread_sem_free();
            return 0;
        },
        &probe);
    quon_thread_start(thread);
    for(int i = 0; i < 100 && !probe.listening; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // network_second_port gives the port on this side that leads to the device's port 81.
    addr.sin_port = htons(uint16_t(httpd_test::network_second_port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Joining ensures the manager is freed and its events counted before the checks.
    quon_thread_join(thread);
    quon_thread_free(thread);
    EXPECT_EQ(probe.accepted, 1);
    EXPECT_EQ(probe.closed, 1);
    timeval timeout{10, 0};
    // With a 10-second receive time-out, recv returns 0 once the server has closed, or -1 if no
    // end came in time.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the client sees the connection end";
    close(fd);
}

TEST_F(PeerTest, KeepAliveReusesTheConnection) {
    // Both URLs in one curl call share a connection when the server keeps it open; -v prints the
    // reuse line.
    const Result result = run("curl -sv " + url("/hello") + " " + url("/echo") + " -d x");
    EXPECT_NE(result.out.find("Re-using existing connection"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("len=1:x"), std::string::npos) << result.out;
}

TEST_F(PeerTest, LimitsAnswerWithTheirStatus) {
    // "/hello?" is 7 characters, so 300 q's make 307, while the 249 below make exactly 256, which
    // must still pass.
    const std::string long_uri = "/hello?" + std::string(300, 'q');
    const std::string big_header = "-H 'X-Big: " + std::string(1100, 'h') + "'";
    std::string many_headers;
    for(int i = 0; i < 31; i++) many_headers += " -H 'X-H" + std::to_string(i) + ": v'";
    const std::string big_body = std::string(5000, 'b');
    struct Case {
        const char* name;
        std::string args;
        const char* status;
    } cases[] = {
        {"URI over 256", "'" + url(long_uri) + "'", "414"},
        {"URI at the limit", "'" + url("/hello?" + std::string(249, 'q')) + "'", "200"},
        {"head over 1024", big_header + " " + url("/hello"), "431"},
        {"31 headers", many_headers + " " + url("/hello"), "431"},
        {"body over 4096", "-d " + big_body + " " + url("/echo"), "413"},
        {"body over 4096, asking leave first", "-H 'Expect: 100-continue' -d " + big_body + " " + url("/echo"), "413"},
        {"chunked body over 4096", "-H 'Transfer-Encoding: chunked' -d " + big_body + " " + url("/echo"), "413"},
        {"unknown route", url("/nothing"), "404"},
    };
    // Each case checks only the reply's status code.
    for(const Case& c : cases) EXPECT_EQ(status_of(c.args), c.status) << c.name;
    // After every refusal the server must still answer a normal request.
    EXPECT_EQ(run("curl -s " + url("/hello")).out, "hello\n") << "still serving";
}

TEST_F(PeerTest, ChunkedRequestBodyIsJoined) {
    EXPECT_EQ(run("curl -s -H 'Transfer-Encoding: chunked' --data-binary 'one two three' " + url("/echo")).out,
              "len=13:one two three");
}

TEST_F(PeerTest, StaticFiles) {
    struct Case {
        const char* name;
        std::string args;
        const char* expect; // text the reply (head and body) must contain
    } cases[] = {
        {"html type", url("/files/page.html"), "Content-Type: text/html"},
        {"css type", url("/files/style.css"), "Content-Type: text/css"},
        {"custom type", url("/files/blob.dat"), "Content-Type: application/x-test-data"},
        {"no extension", url("/files/noext"), "Content-Type: text/plain"},
        {"extra headers", url("/files/a.txt"), "X-Test: 1"},
        {"range", "-r 2-5 " + url("/files/a.txt"), "Content-Range: bytes 2-5/10\r\nContent-Length: 4\r\n\r\n2345"},
        {"open range", "-r 7- " + url("/files/a.txt"), "206 Partial Content"},
        {"suffix range", "-r -3 " + url("/files/a.txt"), "\r\n\r\n789"},
        {"range past the end", "-r 10-20 " + url("/files/a.txt"), "416 Range Not Satisfiable"},
        {"head", "-I " + url("/files/a.txt"), "Content-Length: 10"},
        {"missing", url("/files/none.txt"), "404 Not Found"},
        {"folder without slash", url("/files/sub"), "Location: /files/sub/"},
        {"index page", url("/files/site/"), "<h1>index</h1>"},
        {"listing escapes names", url("/files/"), "<a href=\"a%26b%20%3Cc%3E.txt\">a&amp;b &lt;c&gt;.txt</a>"},
        {"listing shows folders", url("/files/"), "<a href=\"sub/\">sub/</a>"},
        {"dot-dot", "--path-as-is " + url("/files/../secret.txt"), "400 Bad Request"},
        {"encoded dot-dot", "--path-as-is " + url("/files/%2e%2e/secret.txt"), "400 Bad Request"},
        {"backslash", "--path-as-is '" + url("/files/..\\secret.txt") + "'", "400 Bad Request"},
        {"encoded nul", url("/files/a.txt%00.html"), "400 Bad Request"},
    };
    // Each case searches head and body together (curl -i). In "0123456789", bytes 2-5 are "2345"
    // (4 bytes), the last 3 are "789", and a range starting at 10 lies past the last byte, hence
    // 416; --path-as-is keeps curl from removing the dot segments before sending.
    for(const Case& c : cases) {
        const Result result = run("curl -s -i " + c.args);
        EXPECT_NE(result.out.find(c.expect), std::string::npos) << c.name << "\n" << result.out;
    }
}

TEST_F(PeerTest, EtagAnswersNotModified) {
    const Result first = run("curl -s -i " + url("/files/a.txt"));
    const size_t at = first.out.find("Etag: ");
    ASSERT_NE(at, std::string::npos) << first.out;
    // Takes the text after "Etag: " (6 characters) up to the end of its line.
    const std::string etag = first.out.substr(at + 6, first.out.find("\r\n", at) - at - 6);
    EXPECT_EQ(status_of("-H 'If-None-Match: " + etag + "' " + url("/files/a.txt")), "304");
    EXPECT_EQ(status_of("-H 'If-None-Match: \"other\"' " + url("/files/a.txt")), "200");
    // A changed file has another tag.
    write_file(test_server().root + "/files/a.txt", "0123456789abc");
    // 13 bytes instead of 10, so the old tag must no longer match.
    EXPECT_EQ(status_of("-H 'If-None-Match: " + etag + "' " + url("/files/a.txt")), "200");
    // Restores the 10 bytes that the range and length cases of StaticFiles expect.
    write_file(test_server().root + "/files/a.txt", "0123456789");
}

TEST_F(PeerTest, LargeFileArrivesWhole) {
    // Just over 3 MiB, an odd size, from a fixed seed, so every run sends the same bytes.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for(char& ch : content) ch = char(random());
    write_file(test_server().root + "/files/large.bin", content);
    const std::string out = test_server().root + "/large.out";
    ASSERT_EQ(run("curl -s -o " + out + " " + url("/files/large.bin")).status, 0);
    std::ifstream in(out, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared with == so a failure prints sizes, not megabytes of data.
    EXPECT_TRUE(got == content) << "got " << got.size() << " bytes of " << content.size();
}

TEST_F(PeerTest, StreamedUploadArrivesAsRawData) {
    // Larger than the body limit: only a route that takes the connection over can receive it.
    std::string content(300000, '\0');
    std::mt19937 random(11);
    for(char& ch : content) ch = char(random());
    const std::string path = test_server().root + "/upload.bin";
    write_file(path, content);
    // 32-bit FNV-1a over the content, which the reply is expected to report with its length.
    uint32_t hash = 2166136261u;
    for(char ch : content) hash = (hash ^ uint8_t(ch)) * 16777619u;
    char expected[64];
    snprintf(expected, sizeof(expected), "received %zu fnv=%08x\n", content.size(), hash);
    // An empty Expect header stops curl from asking for 100 Continue, so the body follows the head
    // at once.
    EXPECT_EQ(run("curl -s -H 'Expect:' --data-binary @" + path + " " + url("/upload")).out, expected);
    // A client that asks leave first gets "100 Continue" before it sends the body.
    const Result asked =
        run("curl -sv -H 'Expect: 100-continue' --expect100-timeout 30 --data-binary @" + path + " " + url("/upload"));
    EXPECT_NE(asked.out.find("< HTTP/1.1 100 Continue"), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find(expected), std::string::npos) << asked.out;
}

TEST_F(PeerTest, JsonBodyIsRead) {
    struct Case {
        const char* body;
        const char* reply;
    } cases[] = {
        {R"({"a":{"b":[5,42]},"name":"kivo"})", "b1=42 name=kivo root=1\n"},
        {R"({"a":{"b":[5]}})", "b1=-1 name=(none) root=1\n"},
        {R"({"a":{"b":[5,"x"]},"name":3})", "b1=-1 name=(none) root=1\n"},
        {"{}", "b1=-1 name=(none) root=0\n"},
        {"{not json", "b1=-1 name=(none) root=0\n"},
    };
    // -1 and (none) come from a missing element or one of the wrong type, as the [5] and [5,"x"]
    // cases show.
    for(const Case& c : cases)
        EXPECT_EQ(run(std::string("curl -s --data-binary '") + c.body + "' " + url("/json")).out, c.reply) << c.body;
}

} // namespace
