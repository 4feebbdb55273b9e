#pragma once

// The power source at the far end of the USB-C cable, at PD message level: a wall adapter with
// a list of capabilities (default 5 V 3 A and 9 V 3 A fixed), or a plain Type-C source that
// only advertises a current on CC. Time is passed in (milliseconds), so the model runs the
// same under tests as under the board's thread (PdSourceRunner).
//
// What it does, in the order a source does it:
// - Attach: VBUS 5 V, the current advertisement on CC (3.0 A for a PD source), and after
//   `first_caps_ms` Source_Capabilities.
// - Every message it sends waits `goodcrc_ms` for the sink's GoodCRC and is sent again up to
//   `retries` times. Source_Capabilities that nobody acknowledges are repeated every
//   `caps_interval_ms`, at most `caps_count` times; then the source stays a plain 5 V supply
//   (the sink does not speak PD). Any other message that is never acknowledged ends in a Hard
//   Reset.
// - Request: Accept, `transition_ms` later VBUS at the new voltage and PS_RDY; Reject for an
//   object position out of range, an operating current above the object's, or a PPS voltage
//   outside the object's range. No Request within `sender_response_ms` after acknowledged
//   capabilities: Hard Reset. A PPS contract needs a new Request within `pps_timeout_ms`.
// - Each sink message (SOP) gets GoodCRC; a repeated message ID is acknowledged and dropped.
//   Get_Source_Cap: capabilities again; Soft_Reset: Accept, then capabilities; Sink_Capabilities
//   answers Get_Sink_Cap; messages a source does not handle get Not_Supported (Reject at
//   revision 2.0).
// - Hard Reset, sent or received: the contract ends, VBUS goes back to 5 V (straight, without
//   the dip to 0 V of a real reset, so the charger keeps seeing VBUS) and after
//   `hard_reset_recover_ms` the source starts over with its capabilities.
//
// The host's scheduling is slower than a real port's: the waits are far longer than the
// standard's (which asks for GoodCRC within about a millisecond).

#include "pd_wire.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace board {

class PdSourceModel {
public:
    struct Timing {
        unsigned first_caps_ms = 200;
        unsigned caps_interval_ms = 150;
        unsigned caps_count = 50;
        unsigned goodcrc_ms = 100;
        unsigned retries = 2;
        unsigned sender_response_ms = 1000;
        unsigned transition_ms = 50;
        unsigned pps_timeout_ms = 15000;
        unsigned hard_reset_recover_ms = 300;
    };
    struct Outputs {
        std::function<void(const std::vector<uint8_t>& message)> send;
        std::function<void()> hard_reset;
        std::function<void(unsigned mv)> vbus;
    };
    struct Contract {
        unsigned position = 0; // 0: none
        unsigned mv = 0;
        unsigned ma = 0;
        bool pps = false;
    };

    static std::vector<pd::Capability> default_capabilities();

    PdSourceModel(Outputs outputs, Timing timing);
    explicit PdSourceModel(Outputs outputs) : PdSourceModel(std::move(outputs), Timing{}) {}

    /// A new list (1..7 objects): sent at once while a PD source is attached, else at the next
    /// attach. Turns a plain source into a PD source.
    void set_capabilities(std::vector<pd::Capability> caps, uint64_t now);
    /// A plain Type-C source advertising `level` (1 default, 2 1.5 A, 3 3.0 A): no PD messages,
    /// any contract ends and VBUS goes back to 5 V.
    void set_plain(unsigned level);
    /// Highest revision the source speaks (pd::kRevision20 or pd::kRevision30).
    void set_revision(uint8_t revision) { own_revision_ = revision; }

    void attach(uint64_t now);
    void detach();
    void receive(const std::vector<uint8_t>& bytes, uint64_t now);
    void hard_reset_received(uint64_t now);
    /// Signals Hard Reset to the sink; false (nothing done) unless a PD source is attached.
    bool send_hard_reset(uint64_t now);
    /// Sends Get_Sink_Cap; false unless a contract is in force and nothing else is under way.
    bool ask_sink_capabilities(uint64_t now);
    /// Runs what fell due by `now`.
    void tick(uint64_t now);
    /// When `tick` has something to do next.
    std::optional<uint64_t> next_deadline() const;

    bool attached() const { return attached_; }
    bool is_pd() const { return pd_; }
    unsigned advertisement() const { return pd_ ? 3 : plain_level_; }
    const std::vector<pd::Capability>& capabilities() const { return caps_; }
    Contract contract() const { return contract_; }
    /// Answers to Get_Sink_Cap: a count that grows with each answer (Sink_Capabilities or a
    /// refusal), and the last list received (empty after a refusal).
    unsigned sink_answers() const { return sink_answers_; }
    const std::vector<pd::Capability>& sink_capabilities() const { return sink_caps_; }
    unsigned hard_resets() const { return hard_resets_; }

private:
    enum class Phase { Idle, Startup, SendingCaps, WaitRequest, Transition, Ready, WaitSinkCaps, Disabled };
    enum class Purpose { Caps, Accept, Reject, PsRdy, GetSinkCap, SoftResetAccept, Other };
    struct Pending {
        std::vector<uint8_t> bytes;
        uint8_t id = 0;
        unsigned tries = 0;
        uint64_t deadline = 0;
        Purpose purpose = Purpose::Other;
    };

    pd::Header header(uint8_t type) const;
    void send_tracked(const pd::Message& message, Purpose purpose, uint64_t now);
    void send_control(pd::ControlType type, Purpose purpose, uint64_t now);
    void send_caps(uint64_t now);
    void send_goodcrc(uint8_t id);
    void sent_ok(Purpose purpose, uint64_t now);
    void sent_failed(Purpose purpose, uint64_t now);
    void start_over(uint64_t delay_ms, uint64_t now);
    void handle_request(const pd::Message& message, uint64_t now);
    void refuse_unsupported(uint64_t now);
    void set_vbus(unsigned mv);

    Outputs out_;
    Timing timing_;
    std::vector<pd::Capability> caps_;
    bool pd_ = true;
    unsigned plain_level_ = 3;
    uint8_t own_revision_ = pd::kRevision30;
    uint8_t revision_ = pd::kRevision30; // in use: the lower of ours and the sink's
    bool attached_ = false;
    Phase phase_ = Phase::Idle;
    std::optional<uint64_t> timer_;
    std::optional<uint64_t> pps_deadline_;
    std::optional<Pending> pending_;
    uint8_t tx_id_ = 0;
    std::optional<uint8_t> last_rx_id_;
    unsigned caps_sent_ = 0;
    bool caps_changed_ = false;
    Contract contract_;
    Contract requested_;
    unsigned vbus_mv_ = 0;
    unsigned sink_answers_ = 0;
    std::vector<pd::Capability> sink_caps_;
    unsigned hard_resets_ = 0;
};

} // namespace board
