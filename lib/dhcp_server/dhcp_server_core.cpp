// DHCP message handling: DISCOVER → OFFER, REQUEST → ACK/NAK, RELEASE/DECLINE free the entry.

#include "dhcp_server_core.h"

#include <cstring>

namespace {

// Offsets in the BOOTP layout: the options begin after the 236-byte fixed header and the 4-byte
// magic cookie.
constexpr size_t kFixedPart = 236;           // BOOTP header up to the options
constexpr size_t kOptionsOffset = 240;       // after the magic cookie
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};

enum MessageType : uint8_t {
    Discover = 1,
    Offer = 2,
    Request = 3,
    Decline = 4,
    Ack = 5,
    Nak = 6,
    Release = 7,
    Inform = 8,
};

enum Option : uint8_t {
    Pad = 0,
    SubnetMask = 1,
    Router = 3,
    DnsServer = 6,
    DomainName = 15,
    RequestedAddress = 50,
    LeaseTime = 51,
    Type = 53,
    ServerId = 54,
    RenewalTime = 58,
    RebindingTime = 59,
    End = 255,
};

// Fields read from one request; `chaddr` points into the request buffer, so it is valid only as
// long as that buffer is.
struct ParsedRequest {
    uint8_t type = 0;
    const uint8_t* chaddr = nullptr;
    uint8_t ciaddr[4] = {};
    bool has_requested = false;
    uint8_t requested[4] = {};
    bool has_server_id = false;
    uint8_t server_id[4] = {};
};

bool is_zero(const uint8_t* bytes, size_t length) {
    for(size_t i = 0; i < length; i++)
        if(bytes[i] != 0) return false;
    return true;
}

// Reads the options; false when they run past the message.
bool parse_options(const uint8_t* message, size_t length, ParsedRequest* out) {
    // Each option is code, length and value, except Pad and End, which are one byte. For example,
    // the bytes 53 1 3 at offset 240 set `type` to 3 (Request) and move `at` to 243.
    size_t at = kOptionsOffset;
    while(at < length) {
        const uint8_t code = message[at++];
        if(code == Pad) continue;
        if(code == End) return true;
        if(at >= length) return false;
        const uint8_t size = message[at++];
        // A value that would run past the message is rejected. Options with other codes, or known
        // codes with unexpected sizes, are skipped rather than rejected.
        if(at + size > length) return false;
        const uint8_t* value = message + at;
        if(code == Type && size == 1) out->type = value[0];
        if(code == RequestedAddress && size == 4) {
            out->has_requested = true;
            memcpy(out->requested, value, 4);
        }
        if(code == ServerId && size == 4) {
            out->has_server_id = true;
            memcpy(out->server_id, value, 4);
        }
        at += size;
    }
    return true; // a missing end option is tolerated
}

dhcp_entry_t* entry_by_mac(dhcp_config_t* config, const uint8_t* mac) {
    for(int i = 0; i < config->num_entry; i++)
        if(memcmp(config->entries[i].mac, mac, 6) == 0) return &config->entries[i];
    return nullptr;
}

dhcp_entry_t* entry_by_addr(dhcp_config_t* config, const uint8_t* addr) {
    for(int i = 0; i < config->num_entry; i++)
        if(memcmp(config->entries[i].addr, addr, 4) == 0) return &config->entries[i];
    return nullptr;
}

// An all-zero `mac` marks a free entry, and the first one in table order is chosen.
dhcp_entry_t* free_entry(dhcp_config_t* config) {
    for(int i = 0; i < config->num_entry; i++)
        if(is_zero(config->entries[i].mac, 6)) return &config->entries[i];
    return nullptr;
}

class ReplyWriter {
public:
    ReplyWriter(uint8_t* out, const uint8_t* request) : out_(out) {
        // Zeroes the whole buffer so that unset header fields and the padding up to 300 bytes are
        // zero.
        memset(out_, 0, DHCP_SERVER_REPLY_MAX);
        out_[0] = 2; // BOOTREPLY
        memcpy(out_ + 1, request + 1, 3);   // htype, hlen, hops
        memcpy(out_ + 4, request + 4, 4);   // xid
        memcpy(out_ + 10, request + 10, 2); // flags
        memcpy(out_ + 24, request + 24, 4); // giaddr
        memcpy(out_ + 28, request + 28, 16); // chaddr
        memcpy(out_ + kFixedPart, kCookie, 4);
        at_ = kOptionsOffset;
    }
    void yiaddr(const uint8_t* addr) { memcpy(out_ + 16, addr, 4); }
    void siaddr(const uint8_t* addr) { memcpy(out_ + 20, addr, 4); }
    void option(uint8_t code, const void* value, size_t size) {
        // The extra byte reserved leaves room for the End byte that finish writes without a check.
        // An option that would not fit is left out silently.
        if(size > 255 || at_ + 2 + size + 1 > DHCP_SERVER_REPLY_MAX) return;
        out_[at_++] = code;
        out_[at_++] = uint8_t(size);
        memcpy(out_ + at_, value, size);
        at_ += size;
    }
    void option32(uint8_t code, uint32_t value) {
        // Network byte order: a lease of 3600 becomes the bytes 0 0 14 16.
        const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        option(code, bytes, 4);
    }
    // For an OFFER with no router, DNS or domain, the options end at 273 and End brings the length
    // to 274, so 300 is returned.
    size_t finish() {
        out_[at_++] = End;
        // Pad to the minimum BOOTP size some clients expect.
        return at_ < 300 ? 300 : at_;
    }

private:
    uint8_t* out_;
    size_t at_;
};

DhcpServerResult answer(dhcp_config_t* config, const uint8_t* server_ip, const uint8_t* netmask,
                        const uint8_t* request, uint8_t type, const dhcp_entry_t* entry, uint8_t* reply,
                        size_t* reply_length) {
    ReplyWriter writer(reply, request);
    writer.option(Type, &type, 1);
    writer.option(ServerId, server_ip, 4);
    // A NAK carries only its type and server identifier; `entry` may be null only in that case.
    if(type != Nak) {
        writer.yiaddr(entry->addr);
        writer.siaddr(server_ip);
        writer.option32(LeaseTime, entry->lease);
        // Renewal comes at half the lease and rebinding at seven eighths, with the division done
        // first: a lease of 100 s gives 50 and 12 × 7 = 84.
        writer.option32(RenewalTime, entry->lease / 2);
        writer.option32(RebindingTime, entry->lease / 8 * 7);
        writer.option(SubnetMask, netmask, 4);
        if(!is_zero(config->router, 4)) writer.option(Router, config->router, 4);
        if(!is_zero(config->dns, 4)) writer.option(DnsServer, config->dns, 4);
        if(config->domain != nullptr && config->domain[0] != '\0')
            writer.option(DomainName, config->domain, strlen(config->domain));
    }
    *reply_length = writer.finish();
    return DhcpServerResultReply;
}

} // namespace

extern "C" DhcpServerResult dhcp_server_handle(dhcp_config_t* config, const uint8_t server_ip[4],
                                               const uint8_t netmask[4], const uint8_t* request,
                                               size_t request_length, uint8_t* reply, size_t* reply_length) {
    *reply_length = 0;
    // Anything shorter than the fixed header plus cookie cannot hold options, and 1500 matches the
    // transport's copy buffer.
    if(request_length < kOptionsOffset || request_length > 1500) return DhcpServerResultInvalid;
    // Only a BOOTREQUEST with hardware type 1 and 6-byte hardware addresses is accepted, because
    // the table keys entries by 6-byte MACs.
    if(request[0] != 1 || request[1] != 1 || request[2] != 6) return DhcpServerResultInvalid;
    if(memcmp(request + kFixedPart, kCookie, 4) != 0) return DhcpServerResultInvalid;
    ParsedRequest parsed;
    parsed.chaddr = request + 28;
    memcpy(parsed.ciaddr, request + 12, 4);
    if(!parse_options(request, request_length, &parsed)) return DhcpServerResultInvalid;
    // An all-zero client address is refused because all-zero marks a free entry in the table.
    if(is_zero(parsed.chaddr, 6)) return DhcpServerResultInvalid;

    switch(parsed.type) {
    case Discover: {
        dhcp_entry_t* entry = entry_by_mac(config, parsed.chaddr);
        // A client that is already bound keeps its entry; otherwise it takes the first free one.
        // The MAC is written at offer time, so the address stays reserved for that client until
        // something frees it.
        if(entry == nullptr) entry = free_entry(config);
        if(entry == nullptr) return DhcpServerResultNoReply; // pool exhausted
        memcpy(entry->mac, parsed.chaddr, 6);
        return answer(config, server_ip, netmask, request, Offer, entry, reply, reply_length);
    }
    case Request: {
        dhcp_entry_t* own = entry_by_mac(config, parsed.chaddr);
        if(parsed.has_server_id && memcmp(parsed.server_id, server_ip, 4) != 0) {
            // The client took another server's offer: what we offered is free again.
            if(own != nullptr) memset(own->mac, 0, 6);
            return DhcpServerResultNoReply;
        }
        // A renewing client sends no requested-address option, so its current ciaddr is looked up
        // instead.
        const uint8_t* wanted = parsed.has_requested ? parsed.requested : parsed.ciaddr;
        dhcp_entry_t* entry = entry_by_addr(config, wanted);
        // The ACK is given only when the address is the client's own or free. When the client
        // moves to a different address, its old entry is freed first.
        if(entry != nullptr && (entry == own || is_zero(entry->mac, 6))) {
            if(own != nullptr && own != entry) memset(own->mac, 0, 6);
            memcpy(entry->mac, parsed.chaddr, 6);
            return answer(config, server_ip, netmask, request, Ack, entry, reply, reply_length);
        }
        // The address is unknown or bound to another client, so the client gets a NAK with no
        // address or lease.
        return answer(config, server_ip, netmask, request, Nak, nullptr, reply, reply_length);
    }
    case Decline:
    case Release: {
        dhcp_entry_t* own = entry_by_mac(config, parsed.chaddr);
        // Both messages free the client's entry whatever address they name.
        if(own != nullptr) memset(own->mac, 0, 6);
        return DhcpServerResultNoReply;
    }
    case Inform: {
        dhcp_entry_t* own = entry_by_mac(config, parsed.chaddr);
        // An INFORM from a client without an entry gets no answer. One with an entry gets a full
        // ACK that includes its address and lease.
        if(own == nullptr) return DhcpServerResultNoReply;
        return answer(config, server_ip, netmask, request, Ack, own, reply, reply_length);
    }
    default:
        // An unknown or missing type (0 when no type option was present) is treated as malformed.
        return DhcpServerResultInvalid;
    }
}
