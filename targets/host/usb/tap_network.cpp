// The far end on a TAP interface: frames go to and come from the host's network stack, so a
// real DHCP client, mDNS resolver or iperf on the host talks to the device.

#include "far_end_network.h"

#include <tap_device.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>

namespace usbcable {
namespace {

class TapNetwork : public FarEndNetwork {
public:
    bool open_tap(const std::string& name) {
        std::string error;
        if(!tap_.open(name, &error)) {
            std::fprintf(stderr, "kivo-usb-host: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    bool set_host_mac(const uint8_t mac[6]) override {
        ifreq request{};
        request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        std::memcpy(request.ifr_hwaddr.sa_data, mac, 6);
        if(ioctl(tap_.fd(), SIOCSIFHWADDR, &request) != 0) {
            std::fprintf(stderr, "kivo-usb-host: TAP MAC address: %s\n", strerror(errno));
            return false;
        }
        return true;
    }

    void input(const uint8_t* frame, size_t length) override { tap_.write_frame(frame, length); }

    int fill_poll(std::vector<pollfd>& fds) override {
        tap_.add_poll(fds);
        return 1000;
    }

    void handle_poll(const std::vector<pollfd>& fds) override { tap_.read_frames(fds, output_); }

private:
    hostnet::TapDevice tap_;
};

} // namespace

std::unique_ptr<FarEndNetwork> make_tap_network(const FarEndConfig& config) {
    auto network = std::make_unique<TapNetwork>();
    if(!network->open_tap(config.tap)) return nullptr;
    return network;
}

} // namespace usbcable
