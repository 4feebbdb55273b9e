// Messages on the simulated USB cable.

#include "cable_protocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace usbcable {

bool send_message(int fd, uint8_t type, const uint8_t* payload, size_t length, bool wait) {
    iovec parts[2] = {{&type, 1}, {const_cast<uint8_t*>(payload), length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = length > 0 ? 2 : 1;
    while(true) {
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if(sent >= 0) return true;
        if(errno == EINTR) continue;
        return false;
    }
}

std::optional<std::vector<uint8_t>> receive_message(int fd, int timeout_ms) {
    if(timeout_ms >= 0) {
        pollfd p{fd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&p, 1, timeout_ms);
        } while(ready < 0 && errno == EINTR);
        if(ready <= 0) return std::nullopt;
    }
    // Received on the stack, then copied at its size: in the simulator every allocation comes
    // from the firmware heap, and a buffer held while the cable waits for its next message would
    // show in the device's heap figures as 4 KiB that come and go with the traffic.
    uint8_t buffer[kMaxMessage];
    while(true) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if(got > 0) return std::vector<uint8_t>(buffer, buffer + got);
        if(got < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

bool make_cable(int fds[2]) {
    if(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    for(int i = 0; i < 2; i++) {
        int size = 4 * 1024 * 1024;
        setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    return true;
}

} // namespace usbcable
