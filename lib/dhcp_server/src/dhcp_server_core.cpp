// DHCP message handling: DISCOVER → OFFER, REQUEST → ACK/NAK, INFORM → ACK; RELEASE frees an
// address, DECLINE holds it back from everyone.

#include <dhcp_server/dhcp_server_core.h>

#include <cstring>

namespace {

constexpr size_t kFixedPart = 236;     // BOOTP header up to the options
constexpr size_t kOptionsOffset = 240; // after the magic cookie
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
    size_t at = kOptionsOffset;
    while(at < length) {
        const uint8_t code = message[at++];
        if(code == Pad) continue;
        if(code == End) return true;
        if(at >= length) return false;
        const uint8_t size = message[at++];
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

bool held(const dhcp_entry_t& entry) {
    return entry.state != DhcpEntryFree;
}

bool held_by(const dhcp_entry_t& entry, const uint8_t* mac) {
    return (entry.state == DhcpEntryOffered || entry.state == DhcpEntryLeased) && memcmp(entry.mac, mac, 6) == 0;
}

void release(dhcp_entry_t* entry) {
    entry->state = DhcpEntryFree; // the client's address stays as a hint for its next request
    entry->until_ms = 0;
}

dhcp_entry_t* entry_held_by(dhcp_config_t* config, const uint8_t* mac) {
    for(int i = 0; i < config->num_entry; i++)
        if(held_by(config->entries[i], mac)) return &config->entries[i];
    return nullptr;
}

dhcp_entry_t* entry_by_addr(dhcp_config_t* config, const uint8_t* addr) {
    for(int i = 0; i < config->num_entry; i++)
        if(memcmp(config->entries[i].addr, addr, 4) == 0) return &config->entries[i];
    return nullptr;
}

// The address to offer a client without one: its previous address, else the one it asks for,
// else one nobody had, else any free one.
dhcp_entry_t* entry_for_new_client(dhcp_config_t* config, const ParsedRequest& request) {
    dhcp_entry_t* untouched = nullptr;
    dhcp_entry_t* any = nullptr;
    for(int i = 0; i < config->num_entry; i++) {
        dhcp_entry_t* entry = &config->entries[i];
        if(held(*entry)) continue;
        if(memcmp(entry->mac, request.chaddr, 6) == 0) return entry;
        if(untouched == nullptr && is_zero(entry->mac, 6)) untouched = entry;
        if(any == nullptr) any = entry;
    }
    if(request.has_requested) {
        dhcp_entry_t* wanted = entry_by_addr(config, request.requested);
        if(wanted != nullptr && !held(*wanted)) return wanted;
    }
    return untouched != nullptr ? untouched : any;
}

void assign(dhcp_entry_t* entry, DhcpEntryState state, const uint8_t* mac, uint64_t until_ms) {
    entry->state = state;
    memcpy(entry->mac, mac, 6);
    entry->until_ms = until_ms;
}

bool same_subnet(const uint8_t* a, const uint8_t* b, const uint8_t* netmask) {
    for(int i = 0; i < 4; i++)
        if((a[i] & netmask[i]) != (b[i] & netmask[i])) return false;
    return true;
}

class ReplyWriter {
public:
    ReplyWriter(uint8_t* out, const uint8_t* request) : out_(out) {
        memset(out_, 0, DHCP_SERVER_REPLY_MAX);
        out_[0] = 2;                         // BOOTREPLY
        memcpy(out_ + 1, request + 1, 3);    // htype, hlen, hops
        memcpy(out_ + 4, request + 4, 4);    // xid
        memcpy(out_ + 10, request + 10, 2);  // flags
        memcpy(out_ + 24, request + 24, 4);  // giaddr
        memcpy(out_ + 28, request + 28, 16); // chaddr
        memcpy(out_ + kFixedPart, kCookie, 4);
        at_ = kOptionsOffset;
    }
    void yiaddr(const uint8_t* addr) { memcpy(out_ + 16, addr, 4); }
    void ciaddr(const uint8_t* addr) { memcpy(out_ + 12, addr, 4); }
    void siaddr(const uint8_t* addr) { memcpy(out_ + 20, addr, 4); }
    void option(uint8_t code, const void* value, size_t size) {
        if(size > 255 || at_ + 2 + size + 1 > DHCP_SERVER_REPLY_MAX) return;
        out_[at_++] = code;
        out_[at_++] = uint8_t(size);
        memcpy(out_ + at_, value, size);
        at_ += size;
    }
    void option32(uint8_t code, uint32_t value) {
        const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        option(code, bytes, 4);
    }
    size_t finish() {
        out_[at_++] = End;
        // Pad to the minimum BOOTP size some clients expect.
        return at_ < 300 ? 300 : at_;
    }

private:
    uint8_t* out_;
    size_t at_;
};

// The answer's addresses and options. `entry` is the leased or offered address; without one
// (NAK, or the ACK of an INFORM) no address and no lease time are given.
DhcpServerResult answer(dhcp_config_t* config, const uint8_t* server_ip, const uint8_t* netmask, const uint8_t* request,
                        uint8_t type, const dhcp_entry_t* entry, uint8_t* reply, size_t* reply_length) {
    ReplyWriter writer(reply, request);
    writer.option(Type, &type, 1);
    writer.option(ServerId, server_ip, 4);
    if(type == Ack) writer.ciaddr(request + 12);
    if(type != Nak) {
        writer.siaddr(server_ip);
        if(entry != nullptr) {
            writer.yiaddr(entry->addr);
            writer.option32(LeaseTime, entry->lease);
            writer.option32(RenewalTime, entry->lease / 2);
            writer.option32(RebindingTime, entry->lease / 8 * 7);
        }
        writer.option(SubnetMask, netmask, 4);
        if(!is_zero(config->router, 4)) writer.option(Router, config->router, 4);
        if(!is_zero(config->dns, 4)) writer.option(DnsServer, config->dns, 4);
        if(config->domain != nullptr && config->domain[0] != '\0')
            writer.option(DomainName, config->domain, strlen(config->domain));
    }
    *reply_length = writer.finish();
    return DhcpServerResultReply;
}

uint64_t lease_end(const dhcp_entry_t& entry, uint64_t now_ms) {
    return now_ms + uint64_t(entry.lease) * 1000u;
}

} // namespace

extern "C" void dhcp_server_expire(dhcp_config_t* config, uint64_t now_ms) {
    for(int i = 0; i < config->num_entry; i++) {
        dhcp_entry_t* entry = &config->entries[i];
        if(held(*entry) && now_ms >= entry->until_ms) release(entry);
    }
}

extern "C" DhcpServerResult dhcp_server_handle(dhcp_config_t* config, const uint8_t server_ip[4],
                                               const uint8_t netmask[4], uint64_t now_ms, const uint8_t* request,
                                               size_t request_length, uint8_t* reply, size_t* reply_length,
                                               uint8_t reply_to[4]) {
    *reply_length = 0;
    memset(reply_to, 255, 4);
    if(request_length < kOptionsOffset || request_length > 1500) return DhcpServerResultInvalid;
    if(request[0] != 1 || request[1] != 1 || request[2] != 6) return DhcpServerResultInvalid;
    if(memcmp(request + kFixedPart, kCookie, 4) != 0) return DhcpServerResultInvalid;
    ParsedRequest parsed;
    parsed.chaddr = request + 28;
    memcpy(parsed.ciaddr, request + 12, 4);
    if(!parse_options(request, request_length, &parsed)) return DhcpServerResultInvalid;
    if(is_zero(parsed.chaddr, 6)) return DhcpServerResultInvalid;
    dhcp_server_expire(config, now_ms);

    // A client that has an address is answered there; one without gets a broadcast (its link
    // has no address to send to yet). NAKs are always broadcast.
    const bool to_client = !is_zero(parsed.ciaddr, 4);
    switch(parsed.type) {
    case Discover: {
        dhcp_entry_t* entry = entry_held_by(config, parsed.chaddr);
        if(entry == nullptr) entry = entry_for_new_client(config, parsed);
        if(entry == nullptr) return DhcpServerResultNoReply; // every address is taken
        // A lease the client still holds stays as it is; an offer starts or starts again.
        if(entry->state != DhcpEntryLeased)
            assign(entry, DhcpEntryOffered, parsed.chaddr, now_ms + DHCP_SERVER_OFFER_HOLD_MS);
        return answer(config, server_ip, netmask, request, Offer, entry, reply, reply_length);
    }
    case Request: {
        dhcp_entry_t* own = entry_held_by(config, parsed.chaddr);
        if(parsed.has_server_id && memcmp(parsed.server_id, server_ip, 4) != 0) {
            // The client took another server's offer: what we offered is free again.
            if(own != nullptr && own->state == DhcpEntryOffered) release(own);
            return DhcpServerResultNoReply;
        }
        const uint8_t* wanted = parsed.has_requested ? parsed.requested : parsed.ciaddr;
        dhcp_entry_t* entry = entry_by_addr(config, wanted);
        if(entry != nullptr && (entry == own || !held(*entry))) {
            if(own != nullptr && own != entry) release(own);
            assign(entry, DhcpEntryLeased, parsed.chaddr, lease_end(*entry, now_ms));
            if(to_client) memcpy(reply_to, parsed.ciaddr, 4);
            return answer(config, server_ip, netmask, request, Ack, entry, reply, reply_length);
        }
        return answer(config, server_ip, netmask, request, Nak, nullptr, reply, reply_length);
    }
    case Decline: {
        // The client found the address in use by another host: nobody gets it for a while.
        dhcp_entry_t* entry = parsed.has_requested ? entry_by_addr(config, parsed.requested) : nullptr;
        if(entry != nullptr && held_by(*entry, parsed.chaddr)) {
            const uint8_t nobody[6] = {};
            assign(entry, DhcpEntryDeclined, nobody, now_ms + DHCP_SERVER_DECLINE_HOLD_MS);
        }
        return DhcpServerResultNoReply;
    }
    case Release: {
        dhcp_entry_t* entry = entry_by_addr(config, parsed.ciaddr);
        if(entry != nullptr && held_by(*entry, parsed.chaddr)) release(entry);
        return DhcpServerResultNoReply;
    }
    case Inform: {
        // A client that configured its address itself asks for the rest: no address, no
        // lease, and the answer goes to the address it has. Clients of other subnets are
        // not on this link's subnet and cannot be answered.
        if(!to_client || !same_subnet(parsed.ciaddr, server_ip, netmask)) return DhcpServerResultNoReply;
        memcpy(reply_to, parsed.ciaddr, 4);
        return answer(config, server_ip, netmask, request, Ack, nullptr, reply, reply_length);
    }
    default: return DhcpServerResultInvalid;
    }
}
