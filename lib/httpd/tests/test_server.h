#pragma once

// A server on the test network with a few routes that exercise the library the way a web
// server uses it. Runs its manager on its own thread until the program ends.

#include <httpd/httpd.h>

#include <atomic>
#include <string>

namespace httpd_test {

struct TestServer {
    int host_port = 0;        // loopback port that reaches the server
    std::string root;         // folder served under /files
    std::atomic<int> open{0}; // connections accepted and not yet closed (HttpdEvClose)
    HttpdMgr* mgr = nullptr;
};

/// Starts the server once (limits: head 1024 bytes, URI 256, body 4096, head time-out 1 s,
/// idle time-out 4 s) and returns it.
TestServer& test_server();

} // namespace httpd_test
