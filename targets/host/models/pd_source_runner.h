#pragma once

// Runs the PD source model on the board: a thread that keeps the model's timers, the far end
// of the Type-C port for the model's messages and Hard Resets, and VBUS handed to whoever
// powers the board from it (the charger). Every model step happens under one lock; what the
// model sends goes out in order from the thread, never under the lock, so the sink may answer
// straight from its receive path.

#include "pd_source_model.h"
#include "typec_port.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace board {

class PdSourceRunner {
public:
    PdSourceRunner(TypecPort& port, std::function<void(unsigned mv)> vbus, PdSourceModel::Timing timing = {});
    ~PdSourceRunner();
    PdSourceRunner(const PdSourceRunner&) = delete;
    PdSourceRunner& operator=(const PdSourceRunner&) = delete;

    void start();
    /// Stops the thread; the model no longer sends anything (tests that script the cable).
    void stop();

    void set_capabilities(std::vector<pd::Capability> caps);
    void set_plain(unsigned level);
    void set_revision(uint8_t revision);
    /// False when no PD source is attached.
    bool hard_reset();
    /// Sends Get_Sink_Cap and waits up to `wait` for the answer. False with a reason when the
    /// source cannot ask (no contract, an exchange under way) or nothing came back.
    bool ask_sink_capabilities(std::chrono::milliseconds wait, std::vector<pd::Capability>* caps, std::string* error);

    PdSourceModel::Contract contract() const;
    /// "pd: 9000 mV 3000 mA (object 2)", "pd: none", "pd: plain 3000 mA" and the like, with the
    /// capability list.
    std::string describe() const;
    /// Short form for the board's one-line state: "none" or "9000mV,3000mA,object2".
    std::string contract_token() const;

private:
    uint64_t now() const;
    void run();
    void flush_outputs_locked_then_notify();

    TypecPort& port_;
    std::function<void(unsigned)> vbus_;
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable answered_;
    std::deque<std::function<void()>> outputs_; // under mutex_, run by the thread
    PdSourceModel model_;
    std::thread thread_;
    bool running_ = false;
    bool stopping_ = false;
};

} // namespace board
