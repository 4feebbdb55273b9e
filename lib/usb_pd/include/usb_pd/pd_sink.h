#pragma once

// Decision logic of the USB-PD sink: the source's capability list, which object to request,
// the PPS keep-alive, the answer to unsupported messages and the hard-reset fallback. Pure
// state and functions: the caller feeds it the events (CC change, received message, hard reset,
// timer expiry, a voltage request) and carries out the actions it returns (send a message,
// start or stop the keep-alive timer, switch reception, report a contract).

#include <usb_pd/pd_message.h>

#include <cstdint>
#include <optional>
#include <span>

constexpr uint32_t kPdDefaultVoltageMv = 5000;
constexpr uint32_t kPdCurrentCapMa = 3000;    // larger offers are taken as 3 A (cable limit)
constexpr uint32_t kPdPpsKeepAliveMs = 10000; // one-shot; the source drops PPS after 15 s
constexpr uint32_t kPdCcPollMs = 500;
constexpr unsigned kPdHardResetFallback = 3; // consecutive hard resets before passive mode
constexpr size_t kPdMaxCapabilities = 7;

struct PdCapability {
    uint32_t voltage_min_mv = 0;
    uint32_t voltage_max_mv = 0; // equal to the minimum for a fixed supply
    uint32_t current_max_ma = 0;
    uint8_t pdo_id = 0; // object position in Source_Capabilities, from 1
    bool is_fixed = false;
};

struct PdCapabilities {
    uint8_t cap_number = 0;
    PdCapability cap[kPdMaxCapabilities];
};

enum class PdCapsParse : uint8_t {
    Ok,
    Empty,   // no fixed or PPS object at all
    Clipped, // more than seven usable objects; the first seven are kept
};

/// Fixed and PPS objects of a Source_Capabilities into `out`, in order, with their positions;
/// battery, variable and other augmented objects are skipped.
PdCapsParse pd_capabilities_parse(std::span<const uint32_t> pdos, PdCapabilities* out);

struct PdRequestChoice {
    uint8_t position = 0;
    bool is_fixed = false;
    uint32_t voltage_mv = 0;
    uint32_t current_ma = 0; // the operating current asked for
    uint32_t rdo = 0;
};

/// The object for `voltage_mv` at `current_ma` (0 = the object's maximum): the last fixed
/// object of that voltage with enough current, else the last PPS object whose range holds the
/// voltage with enough current. False when none fits (nothing is to be sent).
bool pd_request_select(const PdCapabilities& caps, uint32_t voltage_mv, uint32_t current_ma, PdRequestChoice* out);

/// Answer to a message the sink does not handle: Reject to a source below revision 3.0 (which
/// has no Not_Supported), Not_Supported otherwise.
PdControlType pd_unsupported_reply(PdRevision source_revision);

/// The GoodCRC acknowledging `received` (same message ID).
PdMessage pd_message_good_crc(const PdHeader& received, PdRevision revision);

/// Sink_Capabilities objects: 5 V 3 A and 9 V 3 A fixed.
std::span<const uint32_t> pd_sink_capability_objects();

/// Type-C current advertisement: 1 default USB power, 2 1.5 A, 3 3.0 A.
uint32_t pd_passive_current_ma(uint8_t cc_level);

// Things the caller logs (one or more per event).
enum PdSinkNote : uint32_t {
    PdSinkNoteCcChange = 1u << 0,
    PdSinkNoteHardReset = 1u << 1,
    PdSinkNoteFallback = 1u << 2,
    PdSinkNoteRequestFixed = 1u << 3,
    PdSinkNoteRequestPps = 1u << 4,
    PdSinkNoteNoCapability = 1u << 5, // requested voltage not offered: nothing sent
    PdSinkNoteUnsupportedControl = 1u << 6,
    PdSinkNoteUnsupportedData = 1u << 7,
    PdSinkNoteUnsupportedExt = 1u << 8,
    PdSinkNoteCapsClipped = 1u << 9,
    PdSinkNoteCapsEmpty = 1u << 10,
    PdSinkNoteSoftReset = 1u << 11,
    PdSinkNoteRequestRefused = 1u << 12, // Reject or Wait in answer to our request
};

enum class PdTimerAction : uint8_t { None, Start, Stop };

struct PdSinkActions {
    std::optional<PdMessage> transmit;
    PdTimerAction keep_alive = PdTimerAction::None;
    bool reception_changed = false;
    uint8_t reception_line = 0; // 0 off, 1 CC1, 2 CC2 (when reception_changed)
    bool report = false;        // a new contract (or the passive current) for the power side
    uint32_t report_voltage_mv = 0;
    uint32_t report_current_ma = 0;
    uint32_t notes = 0;
    uint32_t note_value = 0; // message type or object position the note is about
};

struct PdSink {
    uint8_t cc_line = 0; // 0 detached, 1 CC1, 2 CC2
    uint32_t passive_current_ma = 500;
    PdCapabilities caps;
    uint8_t cap_id_current = 0; // object position of the contract, 0 none
    PdRevision source_revision = PdRevision::Rev20;
    uint8_t tx_message_id = 0;
    uint32_t requested_voltage_mv = kPdDefaultVoltageMv;
    PdRequestChoice requested; // the last request sent
    bool request_pending = false;
    bool keep_alive = false; // a keep-alive request is in flight
    unsigned hard_reset_count = 0;
    bool fallback = false; // passive mode after repeated hard resets
};

/// CC levels (0 open, 1..3 advertisement) of both lines. Acts only when the attached line changes.
PdSinkActions pd_sink_cc_state(PdSink* sink, uint8_t cc1_level, uint8_t cc2_level);
/// A received SOP message. Messages not from a source in the DFP role are ignored. Soft_Reset is
/// accepted (message IDs restart, the source then sends its capabilities again); Reject or Wait
/// in answer to a pending request drop that request and keep the contract in force.
PdSinkActions pd_sink_message(PdSink* sink, const PdMessage& message);
/// A hard reset: back to 5 V without a contract. The third in a row (no contract reached in
/// between, no new attach) ends PD: reception off and the Type-C current reported; after that
/// requests send nothing until the cable is attached again.
PdSinkActions pd_sink_hard_reset(PdSink* sink);
/// Ask for `voltage_mv` at `current_ma` (0 = the object's maximum). Nothing is sent while
/// detached, after the fallback, or when no object fits.
PdSinkActions pd_sink_request(PdSink* sink, uint32_t voltage_mv, uint32_t current_ma);
PdSinkActions pd_sink_keep_alive_expired(PdSink* sink);
