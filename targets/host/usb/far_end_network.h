#pragma once

// The network behind the computer at the cable's far end: libslirp or a TAP interface.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <poll.h>

namespace usbcable {

struct FarEndConfig {
    in_addr device_ip{};
    in_addr netmask{};
    in_addr host_ip{};
    int http_port = 8080;
    int shell_port = 2323;
    int iperf_port = 0;
    std::string tap;
};

class FarEndNetwork {
public:
    virtual ~FarEndNetwork() = default;
    /// Where frames for the device go.
    void set_output(std::function<void(const uint8_t*, size_t)> output) { output_ = std::move(output); }
    /// A frame from the device.
    virtual void input(const uint8_t* frame, size_t length) = 0;
    /// The computer's own MAC address, as the device gives it when enumerated (a host's NCM
    /// driver takes it for its interface). False when the network cannot take it; libslirp
    /// has a fixed address of its own and keeps it.
    virtual bool set_host_mac(const uint8_t mac[6]) { return true; }
    /// Adds the network's descriptors; returns the poll timeout in ms (-1: none).
    virtual int fill_poll(std::vector<pollfd>& fds) = 0;
    /// Handles what poll reported (the descriptors after the first one the caller added).
    virtual void handle_poll(const std::vector<pollfd>& fds) = 0;

protected:
    std::function<void(const uint8_t*, size_t)> output_;
};

std::unique_ptr<FarEndNetwork> make_slirp_network(const FarEndConfig& config);
std::unique_ptr<FarEndNetwork> make_tap_network(const FarEndConfig& config);

} // namespace usbcable
