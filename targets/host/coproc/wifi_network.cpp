// The radio's networks: libslirp with its own DHCP server and gateway (the default, no
// privileges), or a host TAP interface (root) where a DHCP server of the host serves the device.

#include "wifi_network.h"

#include <slirp_stack.h>
#include <tap_device.h>

#include <cstring>

namespace coproc::wifi {

namespace {

in_addr to_addr(const std::array<uint8_t, 4>& octets) {
    in_addr addr{};
    std::memcpy(&addr.s_addr, octets.data(), 4); // first octet first: network order
    return addr;
}

class SlirpNetwork : public RadioNetwork {
public:
    bool start(const NetworkOptions& options, const std::array<uint8_t, 4>& device,
               const std::function<void(const std::string&)>& note, std::string* error) {
        hostnet::SlirpStackConfig cfg;
        // Like a home router: DHCP with the gateway's address (slirp leaves the router out of
        // its leases when restricted), and the gateway forwards to the host's networks, but not
        // to the host's own loopback services.
        cfg.restricted = false;
        cfg.disable_dhcp = false;
        cfg.network = to_addr(kSlirpNetwork);
        cfg.netmask = to_addr(kSlirpMask);
        cfg.host = to_addr(kSlirpGateway);
        cfg.dhcp_start = to_addr(kSlirpDhcpStart);
        cfg.nameserver = to_addr({10, 0, 5, 3});
        cfg.device = to_addr(device);
        cfg.forwards = {{options.http_port, 80}, {options.shell_port, 23}, {options.iperf_port, 5001}};
        // a port taken by another program costs only that forward
        if(note) cfg.forward_failed = [note](int port) { note("cannot forward 127.0.0.1:" + std::to_string(port)); };
        if(!stack_.start(cfg, [this](const uint8_t* frame, size_t size) {
               if(output_) output_(frame, size);
           })) {
            if(error) *error = "slirp_new failed";
            return false;
        }
        return true;
    }

    void input(const uint8_t* frame, size_t size) override { stack_.input(frame, size); }
    int fill_poll(std::vector<pollfd>& fds) override { return stack_.fill_poll(fds); }
    void handle_poll(const std::vector<pollfd>& fds) override { stack_.handle_poll(fds); }

private:
    hostnet::SlirpStack stack_;
};

class TapNetwork : public RadioNetwork {
public:
    bool open_tap(const std::string& name, std::string* error) { return tap_.open(name, error); }

    void input(const uint8_t* frame, size_t size) override { tap_.write_frame(frame, size); }

    int fill_poll(std::vector<pollfd>& fds) override {
        tap_.add_poll(fds);
        return -1;
    }

    void handle_poll(const std::vector<pollfd>& fds) override { tap_.read_frames(fds, output_); }

private:
    hostnet::TapDevice tap_;
};

} // namespace

std::unique_ptr<RadioNetwork> network_start(const NetworkOptions& options, const std::array<uint8_t, 4>& device_address,
                                            const std::function<void(const std::string&)>& note, std::string* error) {
    if(!options.tap.empty()) {
        auto tap = std::make_unique<TapNetwork>();
        if(!tap->open_tap(options.tap, error)) return nullptr;
        return tap;
    }
    auto slirp = std::make_unique<SlirpNetwork>();
    if(!slirp->start(options, device_address, note, error)) return nullptr;
    return slirp;
}

} // namespace coproc::wifi
