#pragma once

// The network the radio joins: a user-mode network (libslirp) in the model's own process, or a
// TAP interface of the host. It exists while the device is joined to an access point; frames go
// in with input() and come out through the output function.

#include <poll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace coproc::wifi {

struct NetworkOptions {
    std::string tap;       // TAP interface name; empty: libslirp
    int http_port = 8081;  // loopback port forwarded to the device's port 80 (0: none)
    int shell_port = 2324; // ... to port 23
    int iperf_port = 0;    // ... to port 5001
};

// The user-mode network: 10.0.5.0/24, gateway (slirp's own host) 10.0.5.2, DHCP from 10.0.5.15.
constexpr std::array<uint8_t, 4> kSlirpNetwork = {10, 0, 5, 0};
constexpr std::array<uint8_t, 4> kSlirpMask = {255, 255, 255, 0};
constexpr std::array<uint8_t, 4> kSlirpGateway = {10, 0, 5, 2};
constexpr std::array<uint8_t, 4> kSlirpDhcpStart = {10, 0, 5, 15};

class RadioNetwork {
public:
    virtual ~RadioNetwork() = default;
    void set_output(std::function<void(const uint8_t*, size_t)> output) { output_ = std::move(output); }
    /// A frame from the device.
    virtual void input(const uint8_t* frame, size_t size) = 0;
    /// Adds the network's descriptors to `fds`; returns the poll timeout in ms (-1: none).
    virtual int fill_poll(std::vector<pollfd>& fds) = 0;
    /// Handles what poll reported for the descriptors fill_poll added.
    virtual void handle_poll(const std::vector<pollfd>& fds) = 0;

protected:
    std::function<void(const uint8_t*, size_t)> output_;
};

/// Starts the network for a device that will have `device_address` (where the loopback ports
/// forward to). Null with `error` set when it cannot be started. `note` gets diagnostics.
std::unique_ptr<RadioNetwork> network_start(const NetworkOptions& options, const std::array<uint8_t, 4>& device_address,
                                            const std::function<void(const std::string&)>& note, std::string* error);

} // namespace coproc::wifi
