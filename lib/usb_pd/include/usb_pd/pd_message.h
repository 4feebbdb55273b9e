#pragma once

// USB Power Delivery messages at the level a sink uses them: the 16-bit message header, whole
// messages as bytes (header then 32-bit data objects, little-endian), and the power and request
// data objects. Pure encoding and decoding, no hardware.

#include <cstddef>
#include <cstdint>
#include <span>

/// Start-of-packet kinds the receiver reports. A hard reset is its own ordered set, not a
/// message, so it travels as a value of this type rather than as a header.
enum class PdOrderedSet : uint8_t { Sop, SopPrime, SopDoublePrime, HardReset, CableReset };

enum class PdControlType : uint8_t {
    GoodCrc = 1,
    GotoMin = 2,
    Accept = 3,
    Reject = 4,
    Ping = 5,
    PsRdy = 6,
    GetSourceCap = 7,
    GetSinkCap = 8,
    Wait = 12,
    SoftReset = 13,
    NotSupported = 16,
    GetRevision = 24, // highest control type defined
};

enum class PdDataType : uint8_t {
    SourceCapabilities = 1,
    Request = 2,
    SinkCapabilities = 4,
    Revision = 12, // highest data type in the contiguous range
    VendorDefined = 15,
};

/// Revision field of the header: the PD revision the sender speaks.
enum class PdRevision : uint8_t { Rev10 = 0, Rev20 = 1, Rev30 = 2 };

constexpr size_t kPdMaxDataObjects = 7; // the header's object count has three bits

struct PdHeader {
    uint8_t type = 0; // control or data message type (bits 4..0)
    bool data_role_dfp = false;
    PdRevision revision = PdRevision::Rev30;
    bool power_role_source = false;
    uint8_t message_id = 0;   // 0..7
    uint8_t object_count = 0; // 0 = control message
    bool extended = false;
};

uint16_t pd_header_encode(const PdHeader& header);
PdHeader pd_header_decode(uint16_t raw);

struct PdMessage {
    PdHeader header;
    uint32_t objects[kPdMaxDataObjects] = {};

    bool is_control(PdControlType type) const {
        return !header.extended && header.object_count == 0 && header.type == static_cast<uint8_t>(type);
    }
    bool is_data(PdDataType type) const {
        return !header.extended && header.object_count > 0 && header.type == static_cast<uint8_t>(type);
    }
};

constexpr size_t kPdMaxMessageBytes = 2 + 4 * kPdMaxDataObjects;

/// Bytes of `message` (header and its `object_count` objects) into `out`; the number written,
/// 0 when `out` is too small.
size_t pd_message_encode(const PdMessage& message, std::span<uint8_t> out);
/// False for a frame whose length is not exactly the header plus the objects it announces
/// (which also refuses any frame carrying more than seven objects). Extended messages are
/// decoded as header only (their payload is not interpreted).
bool pd_message_decode(std::span<const uint8_t> bytes, PdMessage* out);

/// A control message from this sink (power role sink, data role UFP).
PdMessage pd_message_control(PdControlType type, PdRevision revision, uint8_t message_id);
/// A data message from this sink with the given objects (at most seven).
PdMessage pd_message_data(PdDataType type, PdRevision revision, uint8_t message_id, std::span<const uint32_t> objects);

/// True when the receiver of this message must acknowledge it with GoodCRC: control types 2 to
/// 24 and data types 1 to 12 and 15 (GoodCRC itself and unknown types are not acknowledged).
bool pd_message_needs_good_crc(const PdHeader& header);

// Power data objects.
enum class PdPdoKind : uint8_t { Fixed, Battery, Variable, Pps, OtherAugmented };
PdPdoKind pd_pdo_kind(uint32_t pdo);
/// Fixed supply: voltage in 50 mV units, current in 10 mA units (both rounded down).
uint32_t pd_pdo_fixed(uint32_t voltage_mv, uint32_t current_ma);
/// Programmable supply: voltages in 100 mV units, current in 50 mA units.
uint32_t pd_pdo_pps(uint32_t voltage_min_mv, uint32_t voltage_max_mv, uint32_t current_ma);
uint32_t pd_pdo_fixed_voltage_mv(uint32_t pdo);
uint32_t pd_pdo_fixed_current_ma(uint32_t pdo);
uint32_t pd_pdo_pps_min_mv(uint32_t pdo);
uint32_t pd_pdo_pps_max_mv(uint32_t pdo);
uint32_t pd_pdo_pps_current_ma(uint32_t pdo);

// Request data objects. Both set "USB communications capable" and "no USB suspend".
constexpr uint32_t kPdRdoUsbCommCapable = 1u << 25;
constexpr uint32_t kPdRdoNoUsbSuspend = 1u << 24;
/// Fixed supply request: object position (1..7), operating and maximum current in 10 mA units.
uint32_t pd_rdo_fixed(uint8_t position, uint32_t operating_ma, uint32_t maximum_ma);
/// PPS request: object position, output voltage in 20 mV units, operating current in 50 mA units.
uint32_t pd_rdo_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma);
uint8_t pd_rdo_position(uint32_t rdo);
