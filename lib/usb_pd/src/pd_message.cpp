/*
 * Packs and unpacks the PD message header, converts whole messages to and from little-endian byte
 * frames, and builds and reads fixed, PPS and request data objects by shifting and masking. Header
 * fields are masked to their widths, while the object builders divide each quantity into its field
 * unit and clamp it with std::min, so oversize values saturate instead of spilling into
 * neighbouring bits. The readers multiply back, so a round trip loses the remainder of the
 * division. No state is shared; every function stands alone.
 */
#include <usb_pd/pd_message.h>

#include <algorithm>

// Layout: type in bits 4..0, data role bit 5, revision bits 7..6, power role bit 8, message ID
// bits 11..9, object count bits 14..12, extended bit 15. Masking keeps an out-of-range value
// inside its own field, for example message_id 9 encodes as 1.
uint16_t pd_header_encode(const PdHeader& h) {
    return static_cast<uint16_t>((h.type & 0x1F) | (h.data_role_dfp ? 1u << 5 : 0) |
                                 (static_cast<unsigned>(h.revision) & 0x3) << 6 | (h.power_role_source ? 1u << 8 : 0) |
                                 (h.message_id & 0x7u) << 9 | (h.object_count & 0x7u) << 12 |
                                 (h.extended ? 1u << 15 : 0));
}

PdHeader pd_header_decode(uint16_t raw) {
    PdHeader h;
    h.type = raw & 0x1F;
    h.data_role_dfp = raw >> 5 & 1;
    // Two bits can hold 3, which becomes a PdRevision with no named enumerator.
    h.revision = static_cast<PdRevision>(raw >> 6 & 0x3);
    h.power_role_source = raw >> 8 & 1;
    h.message_id = raw >> 9 & 0x7;
    h.object_count = raw >> 12 & 0x7;
    h.extended = raw >> 15 & 1;
    return h;
}

size_t pd_message_encode(const PdMessage& message, std::span<uint8_t> out) {
    // Masked like the header field, so the byte count always agrees with the count the header
    // announces: 2 objects give 2 + 8 = 10 bytes.
    const size_t count = message.header.object_count & 0x7;
    const size_t size = 2 + 4 * count;
    if(out.size() < size) return 0;
    uint16_t header = pd_header_encode(message.header);
    out[0] = header & 0xFF;
    out[1] = header >> 8;
    for(size_t i = 0; i < count; i++) {
        // Least significant byte first: 0x12345678 is written as 78 56 34 12.
        for(size_t b = 0; b < 4; b++) out[2 + 4 * i + b] = static_cast<uint8_t>(message.objects[i] >> (8 * b));
    }
    return size;
}

bool pd_message_decode(std::span<const uint8_t> bytes, PdMessage* out) {
    if(out == nullptr || bytes.size() < 2) return false;
    PdMessage m;
    // The header is little-endian as well: byte 0 is the low half.
    m.header = pd_header_decode(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
    if(m.header.extended) {
        // the object count of an extended message counts its payload in 32-bit words
        if(bytes.size() != 2 + 4u * m.header.object_count) return false;
        *out = m;
        // Only the header is returned; the objects stay zero.
        return true;
    }
    // The count has three bits, so any frame longer than 30 bytes fails this check.
    if(bytes.size() != 2 + 4u * m.header.object_count) return false;
    for(size_t i = 0; i < m.header.object_count; i++) {
        const uint8_t* p = &bytes[2 + 4 * i];
        m.objects[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    *out = m;
    return true;
}

PdMessage pd_message_control(PdControlType type, PdRevision revision, uint8_t message_id) {
    PdMessage m;
    // The role flags keep their false defaults (sink, UFP) and object_count stays 0, which makes
    // this a control message.
    m.header.type = static_cast<uint8_t>(type);
    m.header.revision = revision;
    m.header.message_id = message_id & 0x7;
    return m;
}

PdMessage pd_message_data(PdDataType type, PdRevision revision, uint8_t message_id, std::span<const uint32_t> objects) {
    PdMessage m;
    m.header.type = static_cast<uint8_t>(type);
    m.header.revision = revision;
    m.header.message_id = message_id & 0x7;
    // More than seven objects are truncated to seven without any error.
    const size_t count = std::min<uint32_t>(objects.size(), kPdMaxDataObjects);
    m.header.object_count = static_cast<uint8_t>(count);
    std::copy_n(objects.begin(), count, m.objects);
    return m;
}

bool pd_message_needs_good_crc(const PdHeader& h) {
    // Every extended message is acknowledged, whatever its type.
    if(h.extended) return true;
    if(h.object_count == 0) return h.type >= 2 && h.type <= 24;
    return (h.type >= 1 && h.type <= 12) || h.type == 15;
}

PdPdoKind pd_pdo_kind(uint32_t pdo) {
    // The top two bits select fixed, battery or variable. The value 3 means augmented, where bits
    // 29..28 equal to zero mark PPS.
    switch(pdo >> 30) {
    case 0: return PdPdoKind::Fixed;
    case 1: return PdPdoKind::Battery;
    case 2: return PdPdoKind::Variable;
    default: return (pdo >> 28 & 0x3) == 0 ? PdPdoKind::Pps : PdPdoKind::OtherAugmented;
    }
}

uint32_t pd_pdo_fixed(uint32_t voltage_mv, uint32_t current_ma) {
    // Example: 9000 mV and 3000 mA give 180 << 10 | 300.
    return (std::min<uint32_t>(voltage_mv / 50, 0x3FFu) << 10) | std::min<uint32_t>(current_ma / 10, 0x3FFu);
}

uint32_t pd_pdo_pps(uint32_t voltage_min_mv, uint32_t voltage_max_mv, uint32_t current_ma) {
    // Example: 3300 to 11000 mV at 3000 mA gives a maximum of 110, a minimum of 33 and a current
    // of 60.
    return 3u << 30 | std::min<uint32_t>(voltage_max_mv / 100, 0xFFu) << 17 |
           std::min<uint32_t>(voltage_min_mv / 100, 0xFFu) << 8 | std::min<uint32_t>(current_ma / 50, 0x7Fu);
}

uint32_t pd_pdo_fixed_voltage_mv(uint32_t pdo) {
    return (pdo >> 10 & 0x3FF) * 50;
}
uint32_t pd_pdo_fixed_current_ma(uint32_t pdo) {
    return (pdo & 0x3FF) * 10;
}
uint32_t pd_pdo_pps_min_mv(uint32_t pdo) {
    return (pdo >> 8 & 0xFF) * 100;
}
uint32_t pd_pdo_pps_max_mv(uint32_t pdo) {
    return (pdo >> 17 & 0xFF) * 100;
}
uint32_t pd_pdo_pps_current_ma(uint32_t pdo) {
    return (pdo & 0x7F) * 50;
}

uint32_t pd_rdo_fixed(uint8_t position, uint32_t operating_ma, uint32_t maximum_ma) {
    // The position takes only four bits, so 16 would encode as 0. Both currents are in 10 mA
    // units.
    return static_cast<uint32_t>(position & 0xF) << 28 | kPdRdoUsbCommCapable | kPdRdoNoUsbSuspend |
           std::min<uint32_t>(operating_ma / 10, 0x3FFu) << 10 | std::min<uint32_t>(maximum_ma / 10, 0x3FFu);
}

uint32_t pd_rdo_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma) {
    // Voltage sits in bits 20..9 and current in bits 6..0: 9000 mV becomes 450 and 2000 mA becomes
    // 40.
    return static_cast<uint32_t>(position & 0xF) << 28 | kPdRdoUsbCommCapable | kPdRdoNoUsbSuspend |
           std::min<uint32_t>(voltage_mv / 20, 0xFFFu) << 9 | std::min<uint32_t>(current_ma / 50, 0x7Fu);
}

uint8_t pd_rdo_position(uint32_t rdo) {
    return rdo >> 28 & 0xF;
}
