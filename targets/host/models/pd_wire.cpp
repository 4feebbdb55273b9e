/*
 * Turns Power Delivery headers, messages, source power data objects and request objects into their
 * bit fields and back, and turns a capability list into and out of the control interface's text.
 * Encoding and decoding mirror each other field by field. message_encode takes the header's object
 * count from the objects it carries, and message_decode checks the byte count against that count.
 * capabilities_parse rejects any value that pdo_encode could not hold in its field, so a parsed
 * list encodes without losing bits, and capabilities_format writes the same syntax back.
 */
#include "pd_wire.h"

#include <charconv>

namespace board::pd {

uint16_t header_encode(const Header& h) {
    // Each field is masked to its width so it cannot spill into its neighbours. For example, type
    // 1, DFP, revision 2, source, ID 3 and 2 objects give 0x01 | 0x20 | 0x80 | 0x100 | 0x600 |
    // 0x2000 = 0x27A1.
    return static_cast<uint16_t>((h.type & 0x1F) | (h.data_role_dfp ? 1u << 5 : 0u) | (h.revision & 0x03u) << 6 |
                                 (h.power_role_source ? 1u << 8 : 0u) | (h.message_id & 0x07u) << 9 |
                                 (h.object_count & 0x07u) << 12 | (h.extended ? 1u << 15 : 0u));
}

// Reads the same fields back without any check, so decoding an encoded header gives the original
// only when each field already fit its width.
Header header_decode(uint16_t raw) {
    Header h;
    h.type = raw & 0x1F;
    h.data_role_dfp = raw >> 5 & 1;
    h.revision = raw >> 6 & 0x03;
    h.power_role_source = raw >> 8 & 1;
    h.message_id = raw >> 9 & 0x07;
    h.object_count = raw >> 12 & 0x07;
    h.extended = raw >> 15 & 1;
    return h;
}

std::vector<uint8_t> message_encode(const Message& message) {
    Header h = message.header;
    // The count always comes from the objects themselves, so the header cannot disagree with the
    // payload; capabilities_parse holds lists to kMaxObjects so the count fits its three bits.
    h.object_count = static_cast<uint8_t>(message.objects.size());
    uint16_t raw = header_encode(h);
    // Everything goes out little-endian: the header first, then each object low byte first. For
    // example, 0x0001912C becomes 2C 91 01 00.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8)};
    for(uint32_t object : message.objects)
        for(int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(object >> shift));
    return bytes;
}

std::optional<Message> message_decode(const std::vector<uint8_t>& bytes) {
    if(bytes.size() < 2) return std::nullopt;
    Message m;
    m.header = header_decode(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
    // An extended message returns with no objects, and its length is not checked against the
    // header.
    if(m.header.extended) return m; // payload (extended header and data) is not read here
    // The length must match exactly: with 2 objects that is 10 bytes, and 9 or 11 bytes give
    // nothing.
    if(bytes.size() != 2 + 4u * m.header.object_count) return std::nullopt;
    for(size_t i = 2; i < bytes.size(); i += 4)
        m.objects.push_back(static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                            static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24);
    return m;
}

uint32_t pdo_encode(const Capability& cap, bool first) {
    switch(cap.kind) {
    case Capability::Kind::Fixed: {
        // The top two bits stay 0 for a fixed object. For example, 5000 mV and 3000 mA give 100 <<
        // 10 | 300 = 0x1912C.
        uint32_t raw = (cap.max_mv / 50) << 10 | (cap.max_ma / 10);
        // bit 27 unconstrained power (a wall adapter), bit 26 USB communications capable
        if(first) raw |= 1u << 27 | 1u << 26;
        return raw;
    }
    case Capability::Kind::Variable:
        return 2u << 30 | (cap.max_mv / 50) << 20 | (cap.min_mv / 50) << 10 | cap.max_ma / 10;
    // Kind 3 goes in the top two bits and bits 29..28 are left zero, which pdo_decode requires.
    // For example, 3300-11000 mV at 3000 mA stores 110, 33 and 60.
    case Capability::Kind::Pps: return 3u << 30 | (cap.max_mv / 100) << 17 | (cap.min_mv / 100) << 8 | cap.max_ma / 50;
    }
    return 0;
}

std::optional<Capability> pdo_decode(uint32_t raw) {
    Capability cap;
    // The top two bits pick the kind. For a fixed object only the two 10-bit fields are read, so
    // the flag bits set for the first object do not affect the result.
    switch(raw >> 30) {
    case 0:
        cap.kind = Capability::Kind::Fixed;
        // A fixed object gets min equal to max, the same as parsed fixed capabilities, so a
        // decoded object compares equal to the one that was encoded.
        cap.min_mv = cap.max_mv = (raw >> 10 & 0x3FF) * 50;
        cap.max_ma = (raw & 0x3FF) * 10;
        return cap;
    case 2:
        cap.kind = Capability::Kind::Variable;
        cap.max_mv = (raw >> 20 & 0x3FF) * 50;
        cap.min_mv = (raw >> 10 & 0x3FF) * 50;
        cap.max_ma = (raw & 0x3FF) * 10;
        return cap;
    case 3:
        if((raw >> 28 & 0x03) != 0) return std::nullopt; // only the standard-range PPS kind
        cap.kind = Capability::Kind::Pps;
        cap.max_mv = (raw >> 17 & 0xFF) * 100;
        cap.min_mv = (raw >> 8 & 0xFF) * 100;
        cap.max_ma = (raw & 0x7F) * 50;
        return cap;
    default: return std::nullopt;
    }
}

// The position sits in bits 31..28 and is 1-based. A caller reads it first to find the named
// object's kind, because rdo_decode lays out the current fields differently per kind.
unsigned rdo_position(uint32_t raw) {
    return raw >> 28 & 0x0F;
}

RequestObject rdo_decode(uint32_t raw, Capability::Kind kind) {
    RequestObject r;
    r.position = rdo_position(raw);
    r.capability_mismatch = raw >> 26 & 1;
    r.usb_communications = raw >> 25 & 1;
    r.no_usb_suspend = raw >> 24 & 1;
    // For PPS the output is in 20 mV units in bits 20..9 (a field of 450 gives 9000 mV) and the
    // current is in 50 mA units in bits 6..0. Otherwise the operating and maximum currents are in
    // 10 mA units.
    if(kind == Capability::Kind::Pps) {
        r.output_mv = (raw >> 9 & 0xFFF) * 20;
        r.operating_ma = (raw & 0x7F) * 50;
    } else {
        r.operating_ma = (raw >> 10 & 0x3FF) * 10;
        r.max_ma = (raw & 0x3FF) * 10;
    }
    return r;
}

// A fixed object is written by its voltage alone, since its min equals its max. For example, fixed
// 5000/3000 plus PPS 3300-11000/3000 gives "5000:3000,pps:3300-11000:3000". An empty list gives an
// empty string.
std::string capabilities_format(const std::vector<Capability>& caps) {
    std::string text;
    for(const Capability& cap : caps) {
        if(!text.empty()) text += ",";
        switch(cap.kind) {
        case Capability::Kind::Fixed: text += std::to_string(cap.max_mv); break;
        case Capability::Kind::Variable:
            text += "var:" + std::to_string(cap.min_mv) + "-" + std::to_string(cap.max_mv);
            break;
        case Capability::Kind::Pps:
            text += "pps:" + std::to_string(cap.min_mv) + "-" + std::to_string(cap.max_mv);
            break;
        }
        text += ":" + std::to_string(cap.max_ma);
    }
    return text;
}

namespace {

// from_chars takes no sign or spaces. The ptr check refuses trailing text such as "12a", and a
// value too large for unsigned fails through ec.
bool number(const std::string& text, unsigned* value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// A value must be a whole number of the object's units and fit its field.
bool fits(unsigned value, unsigned unit, unsigned field_max, const char* what, std::string* error) {
    // For example, 5025 mV with unit 50 leaves 25, giving "voltage 5025 is not a multiple of 50 up
    // to 51150".
    if(value % unit != 0 || value / unit > field_max) {
        *error = std::string(what) + " " + std::to_string(value) + " is not a multiple of " + std::to_string(unit) +
                 " up to " + std::to_string(unit * field_max);
        return false;
    }
    return true;
}

bool parse_one(const std::string& item, Capability* cap, std::string* error) {
    std::string kind, rest = item;
    size_t colon = item.find(':');
    // A kind prefix is read only when the item has two colons. So "pps:3300" is taken as fixed
    // with voltage "pps" and fails as a bad voltage.
    if(colon != std::string::npos && item.find(':', colon + 1) != std::string::npos) {
        kind = item.substr(0, colon);
        rest = item.substr(colon + 1);
        if(kind != "pps" && kind != "var") {
            *error = "unknown kind '" + kind + "' in '" + item + "' (pps, var, or <mV>:<mA> for fixed)";
            return false;
        }
    }
    colon = rest.find(':');
    if(colon == std::string::npos) {
        *error = "capability '" + item + "' needs <mV>:<mA>";
        return false;
    }
    std::string volts = rest.substr(0, colon), amps = rest.substr(colon + 1);
    // The current is checked first for every kind, and zero is refused.
    if(!number(amps, &cap->max_ma) || cap->max_ma == 0) {
        *error = "bad current in '" + item + "'";
        return false;
    }
    if(kind.empty()) {
        cap->kind = Capability::Kind::Fixed;
        if(!number(volts, &cap->max_mv) || cap->max_mv == 0) {
            *error = "bad voltage in '" + item + "'";
            return false;
        }
        cap->min_mv = cap->max_mv;
        return fits(cap->max_mv, 50, 0x3FF, "voltage", error) && fits(cap->max_ma, 10, 0x3FF, "current", error);
    }
    size_t dash = volts.find('-');
    // The range must be <min>-<max> with a nonzero min no greater than the max; equal ends such as
    // 3300-3300 pass.
    if(dash == std::string::npos || !number(volts.substr(0, dash), &cap->min_mv) ||
       !number(volts.substr(dash + 1), &cap->max_mv) || cap->min_mv == 0 || cap->min_mv > cap->max_mv) {
        *error = "bad voltage range in '" + item + "' (<min>-<max> mV)";
        return false;
    }
    if(kind == "pps") {
        cap->kind = Capability::Kind::Pps;
        // These fields cap PPS at 25500 mV and 6350 mA.
        return fits(cap->min_mv, 100, 0xFF, "voltage", error) && fits(cap->max_mv, 100, 0xFF, "voltage", error) &&
               fits(cap->max_ma, 50, 0x7F, "current", error);
    }
    cap->kind = Capability::Kind::Variable;
    return fits(cap->min_mv, 50, 0x3FF, "voltage", error) && fits(cap->max_mv, 50, 0x3FF, "voltage", error) &&
           fits(cap->max_ma, 10, 0x3FF, "current", error);
}

} // namespace

bool capabilities_parse(const std::string& text, std::vector<Capability>* caps, std::string* error) {
    // Items collect in a local list that replaces *caps only after every item has passed, so on
    // any error the caller's list is left as it was.
    std::vector<Capability> out;
    size_t start = 0;
    // The loop runs while start is at most the size, so empty text, or a trailing comma as in
    // "5000:3000,", yields an empty item that parse_one refuses.
    while(start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Capability cap;
        if(!parse_one(item, &cap, error)) return false;
        out.push_back(cap);
        // The check comes after the push, so an eighth item fails only once it has parsed.
        if(out.size() > kMaxObjects) {
            *error = "at most 7 capabilities fit in one message";
            return false;
        }
        if(comma == std::string::npos) break;
        start = comma + 1;
    }
    *caps = std::move(out);
    return true;
}

} // namespace board::pd
