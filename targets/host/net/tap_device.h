#pragma once

// A host TAP interface as a frame port: opened by name, frames written to it go to the host's
// network stack, frames the host sends come out of read_frames.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hostnet {

class TapDevice {
public:
    TapDevice() = default;
    TapDevice(const TapDevice&) = delete;
    TapDevice& operator=(const TapDevice&) = delete;
    ~TapDevice();

    /// Attaches to the TAP interface `name`. False with `error` set ("/dev/net/tun: ..." or
    /// "TAP <name>: ...") when it cannot.
    bool open(const std::string& name, std::string* error);
    int fd() const { return fd_; }
    /// A frame for the host; one the host cannot take is lost, as on a wire.
    void write_frame(const uint8_t* frame, size_t length);
    /// Adds the interface's descriptor to `fds`.
    void add_poll(std::vector<pollfd>& fds);
    /// Passes the frames waiting on the interface (when poll reported any) to `output`.
    void read_frames(const std::vector<pollfd>& fds, const std::function<void(const uint8_t*, size_t)>& output);

private:
    int fd_ = -1;
    size_t index_ = 0;
};

} // namespace hostnet
