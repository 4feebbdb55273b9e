#pragma once

// The co-processor's boot loader on Usart2: the leader prompt, the command menu, the speed
// menu (which really switches the line rate), the image type and slot questions, the image
// over Kermit, and the verdict after checking it. An image that checks is kept in the state
// folder, where the co-processor's shell reads its version. No I/O of its own: bytes and
// their line rate go in, bytes to send at the loader's current rate come out.

#include "kermit_receiver.h"
#include "rps_image.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace coproc {

enum class BootLoaderFault { None, Silent, Nak, BadSequence, FailInstall };

/// The fault named in the state folder's "coproc-boot-fault" file (None when there is none).
BootLoaderFault boot_loader_fault_read(const std::string& state_dir);
/// Parses a fault word ("none", "silent", "nak", "badseq", "failinstall").
std::optional<BootLoaderFault> boot_loader_fault_parse(const std::string& word);

constexpr uint32_t kBootLoaderBaud = 115200;
constexpr const char* kBootLoaderVersion = "BootLoader Version 1.4.0";

class BootLoader {
public:
    using Clock = std::chrono::steady_clock;
    struct Io {
        /// Bytes for the line at `baud`.
        std::function<void(const uint8_t* data, size_t size, uint32_t baud)> send;
        std::function<void(const std::string& text)> note; // may be empty
    };

    BootLoader(Io io, std::string state_dir, BootLoaderFault fault = BootLoaderFault::None);

    /// One burst from the main side, sent at `baud`.
    void received(const uint8_t* data, size_t size, uint32_t baud, Clock::time_point now = Clock::now());
    /// Sends what is due and runs the time-outs.
    void poll(Clock::time_point now = Clock::now());
    /// Milliseconds until poll() has work, or -1.
    int poll_timeout_ms(Clock::time_point now = Clock::now()) const;

    uint32_t baud() const { return baud_; }

private:
    enum class State { Leader, Menu, Speed, NewLeader, ConfirmLeader, Slot, Transfer, Installing };
    struct Pending {
        Clock::time_point at;
        std::string text;
        uint32_t baud; // the rate when it was said
    };

    void say(const std::string& text, Clock::time_point at);
    void key(char c, Clock::time_point now);
    void show_menu(Clock::time_point at);
    void install(Clock::time_point now);
    void note(const std::string& text);

    Io io_;
    std::string state_dir_;
    BootLoaderFault fault_;
    State state_ = State::Leader;
    uint32_t baud_ = kBootLoaderBaud;
    uint32_t new_baud_ = kBootLoaderBaud;
    RpsKind kind_ = RpsKind::Application;
    std::deque<Pending> pending_;
    Clock::time_point next_leader_prompt_;
    Clock::time_point install_done_;
    std::unique_ptr<KermitReceiver> kermit_;
};

} // namespace coproc
