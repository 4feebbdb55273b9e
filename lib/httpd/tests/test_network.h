#pragma once

// A device-side lwIP stack with one Ethernet interface (10.0.2.15) whose cable ends in a
// user-mode network (libslirp) in the same process. The network forwards a loopback port of the
// host to the device's port 80, so real clients (curl, Python) reach a server running on lwIP.

#include <cstdint>

namespace httpd_test {

/// Brings the core runtime, the stack and the cable up once per program; returns the host's
/// loopback port that leads to the device's port 80.
int network_start();

/// The host's loopback port that leads to the device's port 81 (a second server, for
/// reference measurements).
int network_second_port();

} // namespace httpd_test
