/*
 * Carries a serial line over a Unix sequenced-packet socket pair. Each packet is a
 * SerialPacketHeader holding the sender's baud rate, followed by at most kSerialMaxBurst payload
 * bytes. Sending splits a burst into such packets and uses poll to wait for buffer room. Receiving
 * reads exactly one packet and resizes the vector to its payload. serial_baud_matches decides
 * whether the rates of the two ends are close enough for the bytes to be read.
 */
#include "serial_wire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace board {

bool serial_wire_create(int fds[2]) {
    // SOCK_SEQPACKET keeps packet boundaries, so each recvmsg returns exactly one header together
    // with its own burst.
    if(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    int size = 256 * 1024;
    for(int i = 0; i < 2; i++) {
        setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    return true;
}

// Returns true when poll reports an event and false on timeout or on any error other than EINTR.
// After EINTR the full timeout starts again.
static bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    while(true) {
        int r = poll(&p, 1, timeout_ms);
        if(r > 0) return true;
        if(r == 0) return false;
        if(errno != EINTR) return false;
    }
}

size_t serial_wire_send(int fd, uint32_t baud, const uint8_t* data, size_t size, int timeout_ms) {
    size_t sent = 0;
    SerialPacketHeader header{baud};
    while(sent < size) {
        // For example, a 10000-byte burst goes out as packets of 4096, 4096 and 1808 bytes.
        size_t chunk = size - sent < kSerialMaxBurst ? size - sent : kSerialMaxBurst;
        iovec iov[2] = {{&header, sizeof(header)}, {const_cast<uint8_t*>(data + sent), chunk}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = 2;
        // MSG_DONTWAIT turns a full buffer into EAGAIN, so waiting is bounded by wait_for's
        // timeout. MSG_NOSIGNAL makes a closed peer an error that ends the loop instead of raising
        // SIGPIPE.
        ssize_t r = sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if(r < 0) {
            if(errno == EINTR) continue;
            if((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, timeout_ms)) continue;
            break;
        }
        // On a packet socket a successful send carries the whole packet, so the chunk is counted
        // rather than r.
        sent += chunk;
    }
    return sent;
}

bool serial_wire_receive(int fd, uint32_t& baud, std::vector<uint8_t>& data, int timeout_ms) {
    if(!wait_for(fd, POLLIN, timeout_ms)) return false;
    SerialPacketHeader header{};
    // A packet larger than the header plus kSerialMaxBurst would not fit in this buffer.
    data.resize(kSerialMaxBurst);
    iovec iov[2] = {{&header, sizeof(header)}, {data.data(), data.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t r = recvmsg(fd, &msg, MSG_DONTWAIT);
    // r is 0 for a closed peer and negative for an error; both, like a packet shorter than the
    // header, leave data empty.
    if(r < static_cast<ssize_t>(sizeof(header))) {
        data.clear();
        return false;
    }
    baud = header.baud;
    data.resize(static_cast<size_t>(r) - sizeof(header));
    return true;
}

bool serial_baud_matches(uint32_t a, uint32_t b) {
    // The product is computed in 64 bits, so multiplying any 32-bit rate by 100 cannot overflow.
    uint64_t hi = a > b ? a : b, lo = a > b ? b : a;
    // Accepts when the slower rate is at least 97 % of the faster. For example, 9400 against 9600
    // gives 940000 ≥ 931200 and matches, while 9300 gives 930000 < 931200 and does not.
    return lo * 100 >= hi * 97;
}

} // namespace board
