#pragma once

// The wireless co-processor's side of the link, without any I/O of its own: bytes from the
// main processor's Usart1, the request line and the board's control events go in; bytes for
// the link, request-line levels and status-light colours come out through CoprocIo.
// The process main (main.cpp) wires it to its descriptors; tests wire it to a board in-process.

#include "coproc_frame.h"
#include "coproc_shell.h"
#include "coproc_user_data.h"
#include "status_lights_model.h"
#include "wifi_radio.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace coproc {

constexpr uint32_t kLinkBaud = 11250000;

struct CoprocIo {
    std::function<void(const uint8_t* data, size_t size)> link_send;
    std::function<void(bool level)> irq_drive;
    std::function<void(uint8_t red, uint8_t green, uint8_t blue)> status_light;
    std::function<void(const std::string& text)> note; // diagnostics, may be empty
};

class CoprocModel {
public:
    explicit CoprocModel(CoprocIo io, wifi::RadioConfig radio = {});

    /// One burst of bytes that arrived on the link (sent back to back, with the line idle
    /// before and after).
    void link_received(const uint8_t* data, size_t size);
    /// A level change of the shared request line made by the main side.
    void irq_line(bool level);
    /// One line from the board: a control change or a fault-injection order. False when the
    /// line means nothing to the model.
    bool control_event(const std::string& line);

    /// Sends the frames that waited for the link once it carries frames again. Call it when
    /// poll_timeout_ms() has passed (and at any other time: it does nothing early).
    void poll();
    /// Milliseconds until poll() has work to do, or -1 while it has none.
    int poll_timeout_ms() const;

    /// While silent the model neither reads the link nor answers anything.
    bool silent() const { return silent_; }
    /// The handshake has completed: frames from the main side are taken.
    bool synchronised() const { return state_ == State::Frames; }
    /// Frames the model has accepted (valid or not).
    uint64_t frames_received() const { return frames_received_; }
    uint64_t frames_rejected() const { return frames_rejected_; }

    void corrupt_next_frame() { corrupt_next_ = true; }
    void set_silent(bool silent) { silent_ = silent; }
    void request_resync();

    wifi::WifiRadio& radio() { return radio_; }
    UserDataService& user_data() { return user_data_; }

    /// Sends one frame on `channel`. While the link is being synchronised the frame waits; once
    /// frames flow again the waiting ones go out in order and as far apart as they happened, so
    /// the main side sees each change as if the link had stayed up, only later. While silent
    /// the frame is dropped.
    void send_frame(uint8_t channel, const void* data, size_t size);

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Sync, Frames };
    struct WaitingFrame {
        Clock::time_point at;
        uint8_t channel;
        std::vector<uint8_t> data;
    };

    void enter_sync();
    bool may_send(Clock::time_point now) const;
    void transmit(uint8_t channel, const void* data, size_t size);
    void frame_received(const uint8_t* bytes);
    void note(const std::string& text);

    CoprocIo io_;
    State state_ = State::Sync;
    bool seen_first_leader_ = false;
    bool silent_ = false;
    bool corrupt_next_ = false;
    uint8_t rx_[kFrameSize];
    size_t rx_size_ = 0;
    uint64_t frames_received_ = 0, frames_rejected_ = 0;
    Clock::time_point send_from_{};
    std::deque<WaitingFrame> waiting_;
    // while waiting frames go out: how much later than they happened
    std::optional<Clock::duration> replay_delay_;
    // while a request of ours waits for the main side's handshake: when to ask again
    std::optional<Clock::time_point> request_repeat_at_;
    CoprocShell shell_;
    wifi::WifiRadio radio_;
    StatusLightsModel status_lights_;
    UserDataService user_data_;
    Clock::time_point status_light_due_{}; // next report of an animated preset
    void report_status_light(Clock::time_point now);
    int frames_timeout_ms() const;
    int request_timeout_ms() const;
};

} // namespace coproc
