// The radio's networks: libslirp with its own DHCP server and gateway (the default, no
// privileges), or a host TAP interface (root) where a DHCP server of the host serves the device.

#include "wifi_network.h"

extern "C" {
#include <libslirp.h>
}

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>

namespace coproc::wifi {

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

in_addr to_addr(const std::array<uint8_t, 4>& octets) {
    in_addr addr{};
    std::memcpy(&addr.s_addr, octets.data(), 4); // first octet first: network order
    return addr;
}

class SlirpNetwork : public RadioNetwork {
public:
    struct Timer {
        SlirpTimerCb callback;
        void* opaque;
        int64_t expire_ms = -1;
    };

    bool start(const NetworkOptions& options, const std::array<uint8_t, 4>& device,
               const std::function<void(const std::string&)>& note, std::string* error) {
        callbacks_.send_packet = [](const void* buf, size_t len, void* opaque) -> ssize_t {
            auto* self = static_cast<SlirpNetwork*>(opaque);
            if(self->output_) self->output_(static_cast<const uint8_t*>(buf), len);
            return ssize_t(len);
        };
        callbacks_.guest_error = [](const char*, void*) {};
        callbacks_.clock_get_ns = [](void*) -> int64_t { return now_ns(); };
        callbacks_.timer_new = [](SlirpTimerCb cb, void* cb_opaque, void* opaque) -> void* {
            auto* self = static_cast<SlirpNetwork*>(opaque);
            self->timers_.push_back(new Timer{cb, cb_opaque});
            return self->timers_.back();
        };
        callbacks_.timer_free = [](void* timer, void* opaque) {
            auto* self = static_cast<SlirpNetwork*>(opaque);
            self->timers_.remove(static_cast<Timer*>(timer));
            delete static_cast<Timer*>(timer);
        };
        callbacks_.timer_mod = [](void* timer, int64_t expire_ms, void*) {
            static_cast<Timer*>(timer)->expire_ms = expire_ms;
        };
        callbacks_.register_poll_fd = [](int, void*) {};
        callbacks_.unregister_poll_fd = [](int, void*) {};
        callbacks_.notify = [](void*) {};

        SlirpConfig cfg{};
        cfg.version = 4;
        // Like a home router: DHCP with the gateway's address (slirp leaves the router out of
        // its leases when restricted), and the gateway forwards to the host's networks, but not
        // to the host's own loopback services.
        cfg.restricted = 0;
        cfg.in_enabled = true;
        cfg.vnetwork = to_addr(kSlirpNetwork);
        cfg.vnetmask = to_addr(kSlirpMask);
        cfg.vhost = to_addr(kSlirpGateway);
        cfg.vdhcp_start = to_addr(kSlirpDhcpStart);
        cfg.vnameserver = to_addr({10, 0, 5, 3});
        cfg.in6_enabled = false;
        cfg.disable_dns = true;
        cfg.disable_host_loopback = true;
        slirp_ = slirp_new(&cfg, &callbacks_, this);
        if(slirp_ == nullptr) {
            if(error) *error = "slirp_new failed";
            return false;
        }
        in_addr loopback{};
        inet_pton(AF_INET, "127.0.0.1", &loopback);
        const int forwards[3][2] = {{options.http_port, 80}, {options.shell_port, 23}, {options.iperf_port, 5001}};
        for(const auto& forward : forwards) {
            if(forward[0] <= 0) continue;
            // a port taken by another program costs only that forward
            if(slirp_add_hostfwd(slirp_, 0, loopback, forward[0], to_addr(device), forward[1]) != 0 && note)
                note("cannot forward 127.0.0.1:" + std::to_string(forward[0]));
        }
        return true;
    }

    ~SlirpNetwork() override {
        if(slirp_) slirp_cleanup(slirp_);
        for(Timer* timer : timers_) delete timer;
    }

    void input(const uint8_t* frame, size_t size) override { slirp_input(slirp_, frame, int(size)); }

    int fill_poll(std::vector<pollfd>& fds) override {
        fds_ = &fds;
        uint32_t timeout = 1000;
        slirp_pollfds_fill(
            slirp_, &timeout,
            [](int fd, int events, void* opaque) -> int {
                auto* self = static_cast<SlirpNetwork*>(opaque);
                short flags = 0;
                if(events & SLIRP_POLL_IN) flags |= POLLIN;
                if(events & SLIRP_POLL_OUT) flags |= POLLOUT;
                if(events & SLIRP_POLL_PRI) flags |= POLLPRI;
                self->fds_->push_back({fd, flags, 0});
                return int(self->fds_->size() - 1);
            },
            this);
        const int64_t now_ms = now_ns() / 1000000;
        int64_t wait = timeout;
        for(Timer* timer : timers_)
            if(timer->expire_ms >= 0) wait = std::min<int64_t>(wait, std::max<int64_t>(0, timer->expire_ms - now_ms));
        return int(wait);
    }

    void handle_poll(const std::vector<pollfd>& fds) override {
        fds_ = const_cast<std::vector<pollfd>*>(&fds);
        slirp_pollfds_poll(
            slirp_, 0,
            [](int index, void* opaque) -> int {
                auto* self = static_cast<SlirpNetwork*>(opaque);
                const short revents = (*self->fds_)[size_t(index)].revents;
                int result = 0;
                if(revents & POLLIN) result |= SLIRP_POLL_IN;
                if(revents & POLLOUT) result |= SLIRP_POLL_OUT;
                if(revents & POLLPRI) result |= SLIRP_POLL_PRI;
                if(revents & POLLERR) result |= SLIRP_POLL_ERR;
                if(revents & POLLHUP) result |= SLIRP_POLL_HUP;
                return result;
            },
            this);
        const int64_t now_ms = now_ns() / 1000000;
        std::vector<Timer*> due;
        for(Timer* timer : timers_)
            if(timer->expire_ms >= 0 && timer->expire_ms <= now_ms) due.push_back(timer);
        for(Timer* timer : due) {
            // a callback may free another due timer: run only those still registered
            if(std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) continue;
            timer->expire_ms = -1;
            timer->callback(timer->opaque);
        }
    }

private:
    SlirpCb callbacks_{};
    Slirp* slirp_ = nullptr;
    std::list<Timer*> timers_;
    std::vector<pollfd>* fds_ = nullptr;
};

class TapNetwork : public RadioNetwork {
public:
    bool open_tap(const std::string& name, std::string* error) {
        fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if(fd_ < 0) {
            if(error) *error = std::string("/dev/net/tun: ") + std::strerror(errno);
            return false;
        }
        ifreq request{};
        request.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name.c_str());
        if(ioctl(fd_, TUNSETIFF, &request) != 0) {
            if(error) *error = "TAP " + name + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    ~TapNetwork() override {
        if(fd_ >= 0) close(fd_);
    }

    void input(const uint8_t* frame, size_t size) override {
        ssize_t written = write(fd_, frame, size);
        (void)written; // a frame the host cannot take is lost, as on the air
    }

    int fill_poll(std::vector<pollfd>& fds) override {
        index_ = fds.size();
        fds.push_back({fd_, POLLIN, 0});
        return -1;
    }

    void handle_poll(const std::vector<pollfd>& fds) override {
        if(index_ >= fds.size() || !(fds[index_].revents & POLLIN)) return;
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
