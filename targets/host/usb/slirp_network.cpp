// The default far end: a user-mode network (libslirp). The computer sits at the first address of
// the device's DHCP pool, answers nothing on its own (no DHCP, no DNS, restricted: the device
// cannot reach beyond it) and forwards loopback TCP ports to the device's HTTP and shell ports.

#include "far_end_network.h"

#include <slirp_stack.h>

#include <cstdio>

namespace usbcable {
namespace {

class SlirpNetwork : public FarEndNetwork {
public:
    bool start(const FarEndConfig& config) {
        hostnet::SlirpStackConfig cfg;
        cfg.restricted = true;
        cfg.disable_dhcp = true;
        cfg.netmask = config.netmask;
        cfg.network.s_addr = config.device_ip.s_addr & config.netmask.s_addr;
        cfg.host = config.host_ip;
        cfg.dhcp_start = config.host_ip;
        cfg.nameserver = config.host_ip;
        cfg.device = config.device_ip;
        cfg.forwards = {{config.http_port, 80}, {config.shell_port, 23}, {config.iperf_port, 5001}};
        cfg.guest_error = [](const char* msg) { std::fprintf(stderr, "kivo-usb-host: slirp: %s\n", msg); };
        // A port taken by another program costs only that forward; the computer and its other
        // forwards keep working.
        cfg.forward_failed = [](int port) {
            std::fprintf(stderr, "kivo-usb-host: cannot forward 127.0.0.1:%d\n", port);
        };
        if(!stack_.start(cfg, [this](const uint8_t* frame, size_t length) {
               if(output_) output_(frame, length);
           })) {
            std::fprintf(stderr, "kivo-usb-host: slirp_new failed\n");
            return false;
        }
        return true;
    }

    void input(const uint8_t* frame, size_t length) override { stack_.input(frame, length); }
    int fill_poll(std::vector<pollfd>& fds) override { return stack_.fill_poll(fds); }
    void handle_poll(const std::vector<pollfd>& fds) override { stack_.handle_poll(fds); }

private:
    hostnet::SlirpStack stack_;
};

} // namespace

std::unique_ptr<FarEndNetwork> make_slirp_network(const FarEndConfig& config) {
    auto network = std::make_unique<SlirpNetwork>();
    if(!network->start(config)) return nullptr;
    return network;
}

} // namespace usbcable
