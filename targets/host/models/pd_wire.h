#pragma once

// USB Power Delivery messages as the source end of the cable writes and reads them: the 16-bit
// message header, source power data objects (fixed, variable, programmable) and request data
// objects. Written for the board's source model on its own, so the model and the firmware's
// sink do not share a mistake.
//
// Header bits: 4..0 message type, 5 port data role (1 DFP), 7..6 specification revision
// (0 1.0, 1 2.0, 2 3.0), 8 port power role (1 source), 11..9 message ID, 14..12 number of
// data objects, 15 extended. Messages are little-endian: header, then the data objects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board::pd {

enum class ControlType : uint8_t {
    GoodCrc = 1,
    Accept = 3,
    Reject = 4,
    Ping = 5,
    PsRdy = 6,
    GetSourceCap = 7,
    GetSinkCap = 8,
    SoftReset = 13,
    NotSupported = 16,
};

enum class DataType : uint8_t {
    SourceCapabilities = 1,
    Request = 2,
    SinkCapabilities = 4,
};

constexpr uint8_t kRevision20 = 1;
constexpr uint8_t kRevision30 = 2;
constexpr size_t kMaxObjects = 7;

struct Header {
    uint8_t type = 0;
    bool data_role_dfp = false;
    uint8_t revision = kRevision30;
    bool power_role_source = false;
    uint8_t message_id = 0;
    uint8_t object_count = 0;
    bool extended = false;
};

uint16_t header_encode(const Header& header);
Header header_decode(uint16_t raw);

struct Message {
    Header header;
    std::vector<uint32_t> objects;
    bool is_control() const { return header.object_count == 0 && !header.extended; }
};

std::vector<uint8_t> message_encode(const Message& message);
/// Nothing when the bytes are not a whole message (too short, or a length that disagrees with
/// the header's object count). Extended messages keep their payload out of `objects`.
std::optional<Message> message_decode(const std::vector<uint8_t>& bytes);

/// One power data object of a source (or of a sink: its fixed objects have the same voltage
/// and current fields).
struct Capability {
    enum class Kind : uint8_t { Fixed, Variable, Pps };
    Kind kind = Kind::Fixed;
    unsigned min_mv = 0; // equal to max_mv for a fixed supply
    unsigned max_mv = 0;
    unsigned max_ma = 0;
    bool operator==(const Capability&) const = default;
};

/// Fixed: 50 mV and 10 mA units; variable: 50 mV and 10 mA; PPS: 100 mV and 50 mA. The first
/// fixed object also carries the source's flags (USB communications capable, unconstrained).
uint32_t pdo_encode(const Capability& cap, bool first);
/// Battery objects (kind 01) and other augmented kinds give nothing.
std::optional<Capability> pdo_decode(uint32_t raw);

/// A Request's data object, read against the kind of the object it names.
struct RequestObject {
    unsigned position = 0; // 1-based object position
    bool capability_mismatch = false;
    bool usb_communications = false;
    bool no_usb_suspend = false;
    unsigned operating_ma = 0;
    unsigned max_ma = 0;    // fixed and variable only
    unsigned output_mv = 0; // PPS only
};

unsigned rdo_position(uint32_t raw);
RequestObject rdo_decode(uint32_t raw, Capability::Kind kind);

/// Text of a capability list as the control interface writes it:
/// "5000:3000,9000:3000,pps:3300-11000:3000,var:5000-12000:2000" (mV and mA).
std::string capabilities_format(const std::vector<Capability>& caps);
/// The inverse; an error text on bad input (unknown kind, bad numbers, a range that runs
/// backwards, fields that do not fit their objects, no objects or more than seven).
bool capabilities_parse(const std::string& text, std::vector<Capability>* caps, std::string* error);

} // namespace board::pd
