// The far end on a TAP interface: frames go to and come from the host's network stack, so a
// real DHCP client, mDNS resolver or iperf on the host talks to the device.

#include "far_end_network.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if_arp.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace usbcable {
namespace {

class TapNetwork : public FarEndNetwork {
public:
    bool open_tap(const std::string& name) {
        fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if(fd_ < 0) {
            std::fprintf(stderr, "kivo-usb-host: /dev/net/tun: %s\n", strerror(errno));
            return false;
        }
        ifreq request{};
        request.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name.c_str());
        if(ioctl(fd_, TUNSETIFF, &request) != 0) {
            std::fprintf(stderr, "kivo-usb-host: TAP %s: %s\n", name.c_str(), strerror(errno));
            return false;
        }
        return true;
    }

    bool set_host_mac(const uint8_t mac[6]) override {
        ifreq request{};
        request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        std::memcpy(request.ifr_hwaddr.sa_data, mac, 6);
        if(ioctl(fd_, SIOCSIFHWADDR, &request) != 0) {
            std::fprintf(stderr, "kivo-usb-host: TAP MAC address: %s\n", strerror(errno));
            return false;
        }
        return true;
    }

    ~TapNetwork() override {
        if(fd_ >= 0) close(fd_);
    }

    void input(const uint8_t* frame, size_t length) override {
        ssize_t written = write(fd_, frame, length);
        (void)written; // a frame the host cannot take is lost, as on a wire
    }

    int fill_poll(std::vector<pollfd>& fds) override {
        index_ = fds.size();
        fds.push_back({fd_, POLLIN, 0});
        return 1000;
    }

    void handle_poll(const std::vector<pollfd>& fds) override {
        if(!(fds[index_].revents & POLLIN)) return;
        uint8_t frame[2048];
        for(int n = 0; n < 64; n++) {
            ssize_t got = read(fd_, frame, sizeof(frame));
            if(got <= 0) break;
            if(output_) output_(frame, size_t(got));
        }
    }

private:
    int fd_ = -1;
    size_t index_ = 0;
};

} // namespace

std::unique_ptr<FarEndNetwork> make_tap_network(const FarEndConfig& config) {
    auto network = std::make_unique<TapNetwork>();
    if(!network->open_tap(config.tap)) return nullptr;
    return network;
}

} // namespace usbcable
