// The default far end: a user-mode network (libslirp). The computer sits at the first address of
// the device's DHCP pool, answers nothing on its own (no DHCP, no DNS, restricted: the device
// cannot reach beyond it) and forwards loopback TCP ports to the device's HTTP and shell ports.

#include "far_end_network.h"

extern "C" {
#include <libslirp.h>
}

#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <list>

namespace usbcable {
namespace {

struct Timer {
    SlirpTimerCb callback;
    void* opaque;
    int64_t expire_ms = -1;
};

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class SlirpNetwork : public FarEndNetwork {
public:
    bool start(const FarEndConfig& config) {
        callbacks_.send_packet = [](const void* buf, size_t len, void* opaque) -> ssize_t {
            auto* self = static_cast<SlirpNetwork*>(opaque);
            if(self->output_) self->output_(static_cast<const uint8_t*>(buf), len);
            return ssize_t(len);
        };
        callbacks_.guest_error = [](const char* msg, void*) {
            std::fprintf(stderr, "kivo-usb-host: slirp: %s\n", msg);
        };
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
        cfg.restricted = 1;
        cfg.in_enabled = true;
        cfg.vnetmask = config.netmask;
        cfg.vnetwork.s_addr = config.device_ip.s_addr & config.netmask.s_addr;
        cfg.vhost = config.host_ip;
        cfg.vdhcp_start = config.host_ip;
        cfg.vnameserver = config.host_ip;
        cfg.in6_enabled = false;
        cfg.disable_dns = true;
        cfg.disable_dhcp = true;
        cfg.disable_host_loopback = true;
        slirp_ = slirp_new(&cfg, &callbacks_, this);
        if(slirp_ == nullptr) {
            std::fprintf(stderr, "kivo-usb-host: slirp_new failed\n");
            return false;
        }
        in_addr loopback{};
        inet_pton(AF_INET, "127.0.0.1", &loopback);
        const int forwards[3][2] = {{config.http_port, 80}, {config.shell_port, 23}, {config.iperf_port, 5001}};
        for(const auto& forward : forwards) {
            if(forward[0] <= 0) continue;
            if(slirp_add_hostfwd(slirp_, 0, loopback, forward[0], config.device_ip, forward[1]) != 0) {
                // A port taken by another program costs only that forward; the computer and
                // its other forwards keep working.
                std::fprintf(stderr, "kivo-usb-host: cannot forward 127.0.0.1:%d\n", forward[0]);
            }
        }
        return true;
    }

    ~SlirpNetwork() override {
        if(slirp_) slirp_cleanup(slirp_);
        for(Timer* timer : timers_) delete timer;
    }

    void input(const uint8_t* frame, size_t length) override { slirp_input(slirp_, frame, int(length)); }

    int fill_poll(std::vector<pollfd>& fds) override {
        fds_ = &fds;
        first_ = fds.size();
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
        for(Timer* timer : timers_) {
            if(timer->expire_ms < 0) continue;
            wait = std::min<int64_t>(wait, std::max<int64_t>(0, timer->expire_ms - now_ms));
        }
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
            timer->expire_ms = -1;
            timer->callback(timer->opaque);
        }
    }

private:
    SlirpCb callbacks_{};
    Slirp* slirp_ = nullptr;
    std::list<Timer*> timers_;
    std::vector<pollfd>* fds_ = nullptr;
    size_t first_ = 0;
};

} // namespace

std::unique_ptr<FarEndNetwork> make_slirp_network(const FarEndConfig& config) {
    auto network = std::make_unique<SlirpNetwork>();
    if(!network->start(config)) return nullptr;
    return network;
}

} // namespace usbcable
