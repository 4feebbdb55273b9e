// libslirp driven by a poll loop: its callbacks, a list of its timers on the monotonic clock, and
// the translation between its descriptor events and poll's.

#include "slirp_stack.h"

extern "C" {
#include <libslirp.h>
}

#include <arpa/inet.h>

#include <algorithm>
#include <ctime>

namespace hostnet {

// A timer created through libslirp; an expire_ms of -1 means not armed.
struct SlirpStack::Timer {
    SlirpTimerCb callback;
    void* opaque;
    int64_t expire_ms = -1;
};

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

bool SlirpStack::start(const SlirpStackConfig& config, FrameOutput output) {
    output_ = std::move(output);
    // Both handlers are kept on the object, where the shared static callbacks reach them through
    // the opaque pointer.
    guest_error_ = config.guest_error;

    // libslirp keeps the pointer: the table lives as long as the process.
    static const SlirpCb callbacks = [] {
        SlirpCb cb{};
        cb.send_packet = [](const void* buf, size_t len, void* opaque) -> ssize_t {
            auto* self = static_cast<SlirpStack*>(opaque);
            if(self->output_) self->output_(static_cast<const uint8_t*>(buf), len);
            // Reports the whole length as sent, even when no output is set and the frame is
            // dropped.
            return ssize_t(len);
        };
        cb.guest_error = [](const char* msg, void* opaque) {
            auto* self = static_cast<SlirpStack*>(opaque);
            if(self->guest_error_) self->guest_error_(msg);
        };
        cb.clock_get_ns = [](void*) -> int64_t { return now_ns(); };
        cb.timer_new = [](SlirpTimerCb callback, void* cb_opaque, void* opaque) -> void* {
            auto* self = static_cast<SlirpStack*>(opaque);
            // The list owns each timer until timer_free or the destructor deletes it.
            self->timers_.push_back(new Timer{callback, cb_opaque});
            return self->timers_.back();
        };
        cb.timer_free = [](void* timer, void* opaque) {
            auto* self = static_cast<SlirpStack*>(opaque);
            // The timer leaves the list before it is deleted, so handle_poll's membership check
            // sees it as gone.
            self->timers_.remove(static_cast<Timer*>(timer));
            delete static_cast<Timer*>(timer);
        };
        // expire_ms is an absolute time in milliseconds on the same monotonic clock as now_ns.
        cb.timer_mod = [](void* timer, int64_t expire_ms, void*) { static_cast<Timer*>(timer)->expire_ms = expire_ms; };
        // Descriptors are collected afresh in each fill_poll, so these notifications need no
        // bookkeeping.
        cb.register_poll_fd = [](int, void*) {};
        cb.unregister_poll_fd = [](int, void*) {};
        cb.notify = [](void*) {};
        return cb;
    }();

    SlirpConfig cfg{};
    cfg.version = 4;
    cfg.restricted = config.restricted ? 1 : 0;
    cfg.in_enabled = true;
    cfg.vnetwork = config.network;
    cfg.vnetmask = config.netmask;
    cfg.vhost = config.host;
    cfg.vdhcp_start = config.dhcp_start;
    cfg.vnameserver = config.nameserver;
    cfg.in6_enabled = false;
    cfg.disable_dns = true;
    cfg.disable_dhcp = config.disable_dhcp;
    cfg.disable_host_loopback = true;
    slirp_ = slirp_new(&cfg, &callbacks, this);
    if(slirp_ == nullptr) return false;

    in_addr loopback{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    for(const SlirpForward& forward : config.forwards) {
        if(forward.host_port <= 0) continue;
        // Each failing forward is reported by its host port, and start still returns true.
        if(slirp_add_hostfwd(slirp_, 0, loopback, forward.host_port, config.device, forward.device_port) != 0 &&
           config.forward_failed)
            config.forward_failed(forward.host_port);
    }
    return true;
}

SlirpStack::~SlirpStack() {
    if(slirp_) slirp_cleanup(slirp_);
    // Timers still in the list are deleted here.
    for(Timer* timer : timers_) delete timer;
}

void SlirpStack::input(const uint8_t* frame, size_t length) {
    slirp_input(slirp_, frame, int(length));
}

// Appends libslirp's descriptors to fds and returns the poll timeout in milliseconds. Each index
// handed back to libslirp is a position in fds, so the same vector, filled in by poll, must then
// go to handle_poll.
int SlirpStack::fill_poll(std::vector<pollfd>& fds) {
    fds_ = &fds;
    uint32_t timeout = 1000;
    slirp_pollfds_fill(
        slirp_, &timeout,
        [](int fd, int events, void* opaque) -> int {
            auto* self = static_cast<SlirpStack*>(opaque);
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

void SlirpStack::handle_poll(const std::vector<pollfd>& fds) {
    fds_ = const_cast<std::vector<pollfd>*>(&fds);
    // The 0 tells libslirp that the poll itself did not fail; it then asks the callback for each
    // descriptor's events by index.
    slirp_pollfds_poll(
        slirp_, 0,
        [](int index, void* opaque) -> int {
            auto* self = static_cast<SlirpStack*>(opaque);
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
    // Due timers are gathered first, because callbacks can create or free timers and so change the
    // list being walked.
    std::vector<Timer*> due;
    for(Timer* timer : timers_)
        if(timer->expire_ms >= 0 && timer->expire_ms <= now_ms) due.push_back(timer);
    for(Timer* timer : due) {
        // a callback may free another due timer: run only those still registered
        if(std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) continue;
        // Disarmed before the callback runs, so a callback that re-arms the timer through
        // timer_mod keeps its new expiry.
        timer->expire_ms = -1;
        timer->callback(timer->opaque);
    }
}

} // namespace hostnet
