#pragma once

// The request path of one connection without a network: bytes go into the connection's receive
// buffer in pieces of a chosen size, the library parses them and calls a handler that records
// what it saw and answers the way a web server does. Shared by the request tests and the fuzz
// target.

#include <cstddef>
#include <cstdint>
#include <string>

namespace httpd_test {

/// Feeds `size` bytes in pieces of `piece` bytes; returns a transcript of the events (one line
/// each), then "sent:" and the bytes the server sent.
/// With `drain` false nothing the server sends leaves (a peer that does not read).
std::string request_transcript(const uint8_t* data, size_t size, size_t piece, bool drain = true);

} // namespace httpd_test

/// One fuzz input: its first byte picks the piece size, the rest is the connection's input.
int httpd_request_fuzz_one(const uint8_t* data, size_t size);
