// Attaching to a TAP interface (no packet information header, non-blocking) and moving frames.

#include "tap_device.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hostnet {

// Opens non-blocking so read_frames can drain until read reports nothing left, without stalling
// the poll loop. If the ioctl below fails, the descriptor stays in fd_ and the destructor closes
// it.
bool TapDevice::open(const std::string& name, std::string* error) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if(fd_ < 0) {
        if(error) *error = std::string("/dev/net/tun: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    // IFF_NO_PI: each read and write carries a bare Ethernet frame with no packet-information
    // prefix.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if(ioctl(fd_, TUNSETIFF, &request) != 0) {
        if(error) *error = "TAP " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

TapDevice::~TapDevice() {
    if(fd_ >= 0) close(fd_);
}

void TapDevice::write_frame(const uint8_t* frame, size_t length) {
    ssize_t written = write(fd_, frame, length);
    (void)written;
}

void TapDevice::add_poll(std::vector<pollfd>& fds) {
    // Remembers this descriptor's slot so read_frames can find its revents, which means fds must
    // keep its order between the two calls.
    index_ = fds.size();
    fds.push_back({fd_, POLLIN, 0});
}

void TapDevice::read_frames(const std::vector<pollfd>& fds, const std::function<void(const uint8_t*, size_t)>& output) {
    if(index_ >= fds.size() || !(fds[index_].revents & POLLIN)) return;
    uint8_t frame[2048];
    // At most 64 frames per poll round, so a busy interface cannot hold up the rest of the loop.
    // The non-blocking read ends the loop early once the queue is empty.
    for(int n = 0; n < 64; n++) {
        ssize_t got = read(fd_, frame, sizeof(frame));
        if(got <= 0) break;
        if(output) output(frame, size_t(got));
    }
}

} // namespace hostnet
