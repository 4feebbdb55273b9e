#pragma once

// A user-mode network (libslirp) driven from the owner's poll loop: the callbacks table, the
// timers, the clock and the descriptor bridging that every user of libslirp here needs. The
// owner says only what differs: the addresses, restricted or not, DHCP, the loopback forwards
// and what to do with libslirp's complaints.

#include <netinet/in.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

struct Slirp;

namespace hostnet {

struct SlirpForward {
    int host_port;   // loopback port on the host (0 or less: no forward)
    int device_port; // the device's port it reaches
};

struct SlirpStackConfig {
    bool restricted = true; // true: the device cannot reach beyond the stack's own host
    bool disable_dhcp = true;
    in_addr network{};
    in_addr netmask{};
    in_addr host{};       // the stack's own address (gateway)
    in_addr dhcp_start{}; // first address of the DHCP pool
    in_addr nameserver{};
    in_addr device{}; // where the forwards lead
    std::vector<SlirpForward> forwards;
    /// libslirp's remarks about the device's traffic; null: ignored.
    std::function<void(const char* message)> guest_error;
    /// A forward that could not be set up (a port taken by another program costs only that
    /// forward); null: ignored.
    std::function<void(int host_port)> forward_failed;
};

using FrameOutput = std::function<void(const uint8_t* frame, size_t length)>;

class SlirpStack {
public:
    SlirpStack() = default;
    SlirpStack(const SlirpStack&) = delete;
    SlirpStack& operator=(const SlirpStack&) = delete;
    ~SlirpStack();

    /// Creates the network; frames for the device go to `output`. False when libslirp refuses.
    bool start(const SlirpStackConfig& config, FrameOutput output);
    /// A frame from the device.
    void input(const uint8_t* frame, size_t length);
    /// Adds the stack's descriptors to `fds`; returns the poll timeout in ms.
    int fill_poll(std::vector<pollfd>& fds);
    /// Handles what poll reported for the descriptors fill_poll added, then runs due timers.
    void handle_poll(const std::vector<pollfd>& fds);

private:
    struct Timer;

    FrameOutput output_;
    std::function<void(const char*)> guest_error_;
    Slirp* slirp_ = nullptr;
    std::list<Timer*> timers_;
    std::vector<pollfd>* fds_ = nullptr;
};

} // namespace hostnet
