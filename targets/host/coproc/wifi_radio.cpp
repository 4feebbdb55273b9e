/*
 * Models the co-processor's Wi-Fi radio. request_received decodes each request on the Wi-Fi
 * channel, updates the on, joined and associated state, and replies through respond, which may
 * apply one armed fault. A successful Connect builds a RadioNetwork from the configured factory.
 * While state() is StateUp, frames pass from the device to that network through frame_from_device
 * and back through frame_from_network, and a DHCP ack seen on the way sets the lease that GetInfo
 * reports. The access point list comes from the state folder or the defaults, and each replacement
 * re-checks the current join.
 */
#include "wifi_radio.h"

#include "coproc_frame.h"

#include <algorithm>
#include <cstring>

namespace coproc::wifi {

namespace {

// A 34-byte name that fills the SSID field to its end, for the LongSsid fault.
constexpr char kLongSsid[] = "KivoNet-with-a-name-of-34-bytes-!!";
// Ensures the fault's name fills the 34-byte SSID field exactly, leaving no zero terminator in the
// scan slot.
static_assert(sizeof(kLongSsid) - 1 == kSsidField);

// Sixteen bytes short of the 1016-byte kResponseSize.
constexpr size_t kShortResponse = 1000;

// All three forwarded ports are set to zero, and no diagnostics callback is passed.
NetworkFactory default_factory() {
    return [](const std::array<uint8_t, 4>& device, std::string* error) {
        NetworkOptions options;
        options.http_port = options.shell_port = options.iperf_port = 0;
        return network_start(options, device, nullptr, error);
    };
}

} // namespace

// With no state folder, the defaults are used and no file is touched. Otherwise the file is
// loaded, or created when missing, and a failed load leaves the list empty.
WifiRadio::WifiRadio(Io io, RadioConfig config) : io_(std::move(io)), config_(std::move(config)) {
    if(!config_.network) config_.network = default_factory();
    if(config_.state_dir.empty())
        access_points_ = default_access_points();
    else
        reload_access_points();
}

void WifiRadio::note(const std::string& text) const {
    if(io_.note) io_.note("wifi: " + text);
}

// Up only when the radio is on, joined, and the joined network is still in range.
uint8_t WifiRadio::state() const {
    if(!on_) return StateDeinit;
    return join_ && associated_ ? StateUp : StateDown;
}

// Entries that are out of range are never matched.
const AccessPoint* WifiRadio::in_range(const std::string& ssid) const {
    for(const AccessPoint& ap : access_points_)
        if(ap.in_range && ap.ssid == ssid) return &ap;
    return nullptr;
}

// An armed fault applies to the next response only and is then cleared. WrongType adds one modulo
// 6, so Scan (2) answers as Connect (3) and GetInfo (5) answers as Init (0).
void WifiRadio::respond(std::vector<uint8_t> response) {
    if(fault_ == Fault::ShortResponse) {
        fault_ = Fault::None;
        response.resize(kShortResponse);
        note("fault: a response of " + std::to_string(kShortResponse) + " bytes");
    } else if(fault_ == Fault::WrongType) {
        fault_ = Fault::None;
        response[kRespType] = static_cast<uint8_t>((response[kRespType] + 1) % RequestTypeCount);
        note("fault: a response of the wrong type");
    }
    io_.send(ChannelWifi, response.data(), response.size());
}

void WifiRadio::request_received(const uint8_t* data, size_t size) {
    const std::optional<Request> request = request_decode(data, size);
    if(!request) {
        note("request of " + std::to_string(size) + " bytes refused");
        // A refused request is answered with its first byte as the type, or 0 when it is empty.
        respond(response_begin(size > 0 ? data[0] : 0, StatusError));
        return;
    }
    const uint8_t type = request->type;
    std::vector<uint8_t> response;
    switch(type) {
    case RequestInit:
        // The MAC is sent even when the radio is already on.
        response = response_begin(type, on_ ? StatusAlreadyInitialized : StatusOk);
        response_put_hw_address(response, config_.mac);
        on_ = true;
        break;
    case RequestDeinit:
        response = response_begin(type, on_ ? StatusOk : StatusNotInitialized);
        // The status reports the earlier on/off state; any join is left either way.
        leave();
        on_ = false;
        break;
    case RequestScan: {
        if(!on_) {
            response = response_begin(type, StatusNotInitialized);
            break;
        }
        std::vector<const AccessPoint*> heard;
        for(const AccessPoint& ap : access_points_)
            if(ap.in_range) heard.push_back(&ap);
        // Sorts strongest first, and stable_sort keeps file order among equal signals.
        std::stable_sort(heard.begin(), heard.end(),
                         [](const AccessPoint* a, const AccessPoint* b) { return a->signal_dbm > b->signal_dbm; });
        std::vector<ScanEntry> entries;
        // The fault entry comes first and counts toward the 28 slots.
        if(fault_ == Fault::LongSsid) {
            fault_ = Fault::None;
            entries.push_back(ScanEntry{kLongSsid, kSecurityOpen, 30});
            note("fault: a scan result with a 34-byte SSID");
        }
        for(const AccessPoint* ap : heard)
            entries.push_back(ScanEntry{ap->ssid, ap->security, static_cast<uint8_t>(-ap->signal_dbm)});
        response = response_begin(type, StatusOk);
        response_put_scan(response, entries);
        break;
    }
    case RequestConnect: response = response_begin(type, connect(*request)); break;
    case RequestDisconnect:
        response = response_begin(type, !on_ ? StatusNotInitialized : join_ ? StatusOk : StatusNotValidForThisCommand);
        leave();
        break;
    case RequestGetInfo: {
        response = response_begin(type, StatusOk);
        Info info;
        info.state = state();
        // With no join, the SSID is empty and the address zero. A DHCP join reports zeros until an
        // ack has been seen.
        if(join_) {
            info.ssid = join_->ssid;
            info.security = join_->security;
            info.ip = join_->ip;
            if(join_->ip.mgmt == IpDhcp) info.ip.ip4 = lease_.value_or(Ip4{});
        }
        response_put_info(response, info);
        break;
    }
    default: response = response_begin(type, StatusNotValidForThisCommand); break;
    }
    respond(std::move(response));
}

// The order of checks decides the status. A join whose access point went out of range (associated_
// false) does not block a new connect.
uint8_t WifiRadio::connect(const Request& request) {
    if(!on_) return StatusNotInitialized;
    if(join_ && associated_) return StatusAlreadyConnected;
    if(request.ip.mgmt > IpDhcp || request.ip.type > IpV6) return StatusError;
    const AccessPoint* ap = in_range(request.ssid);
    if(ap == nullptr) return StatusAccessPointNotFound;
    const bool open_ask = request.security == kSecurityOpen;
    // Both sides must be open or both secured, and the secured modes need not match; the
    // passphrase must match exactly.
    if(open_ask != (ap->security == kSecurityOpen) || (!open_ask && request.passphrase != ap->passphrase)) {
        note("wrong credentials for \"" + ap->ssid + "\"");
        return StatusError;
    }
    leave(); // a join that lost its access point is given up for the new one
    // A static join uses the requested address, and a DHCP join uses slirp's first lease address,
    // the address a forwarded port reaches.
    const std::array<uint8_t, 4> device = request.ip.mgmt == IpStatic ? request.ip.ip4.address : kSlirpDhcpStart;
    std::string error;
    network_ = config_.network(device, &error);
    if(!network_) {
        note("network not started: " + error);
        return StatusError;
    }
    // The callback captures this; the network is owned by network_ and destroyed in leave.
    network_->set_output([this](const uint8_t* data, size_t size) { frame_from_network(data, size); });
    join_ = Join{ap->ssid, request.passphrase, ap->security, request.ip};
    associated_ = true;
    note("joined \"" + ap->ssid + "\"");
    return StatusOk;
}

// Clears everything even when not joined; resetting network_ destroys the network along with its
// output callback.
void WifiRadio::leave() {
    if(join_) note("left \"" + join_->ssid + "\"");
    join_.reset();
    associated_ = false;
    lease_.reset();
    network_.reset();
}

// Drops are only counted, not reported.
void WifiRadio::frame_from_device(const uint8_t* data, size_t size) {
    if(state() != StateUp || !network_) {
        frames_dropped_++;
        return;
    }
    network_->input(data, size);
}

void WifiRadio::frame_from_network(const uint8_t* data, size_t size) {
    if(state() != StateUp) {
        frames_dropped_++;
        return;
    }
    if(size > kFramePayloadMax) {
        // the link carries one frame per message: a bigger one cannot reach the device
        frames_dropped_++;
        note("dropped a frame of " + std::to_string(size) + " bytes from the network");
        return;
    }
    // The lease changes only on a parsed DHCP ack.
    if(auto lease = dhcp_ack_lease(data, size)) lease_ = lease;
    io_.send(ChannelWifiData, data, size);
}

void WifiRadio::set_access_points(std::vector<AccessPoint> list) {
    access_points_ = std::move(list);
    review_join();
}

// On failure, the current list is kept.
void WifiRadio::reload_access_points() {
    std::vector<AccessPoint> list;
    std::string error;
    if(!access_points_load(config_.state_dir, list, &error)) {
        note("networks file not taken: " + error);
        return;
    }
    set_access_points(std::move(list));
}

// If the joined SSID leaves the list or goes out of range, the join is kept but unassociated, and
// it becomes associated again when the SSID returns. Changed credentials end the join.
void WifiRadio::review_join() {
    if(!join_) return;
    const AccessPoint* ap = nullptr;
    for(const AccessPoint& candidate : access_points_)
        if(candidate.ssid == join_->ssid) ap = &candidate;
    if(ap &&
       (ap->security != join_->security || (ap->security != kSecurityOpen && ap->passphrase != join_->passphrase))) {
        note("\"" + join_->ssid + "\" changed its credentials");
        leave();
        return;
    }
    const bool now = ap != nullptr && ap->in_range;
    if(now != associated_) note(now ? "\"" + join_->ssid + "\" back in range" : "\"" + join_->ssid + "\" lost");
    associated_ = now;
}

// Returns false for words it does not handle, so the caller can try other handlers.
bool WifiRadio::control_event(const std::vector<std::string>& words) {
    if(words.empty() || words[0] != "wifi") return false;
    if(words.size() == 2 && words[1] == "networks") {
        reload_access_points();
        return true;
    }
    if(words.size() != 3 || words[1] != "fault") return false;
    const std::string& what = words[2];
    if(what == "none")
        fault_ = Fault::None;
    else if(what == "size")
        fault_ = Fault::ShortResponse;
    else if(what == "type")
        fault_ = Fault::WrongType;
    else if(what == "ssid34")
        fault_ = Fault::LongSsid;
    else if(what == "unasked") {
        // Sent directly, not through respond, so an armed fault is neither applied nor cleared.
        std::vector<uint8_t> response = response_begin(RequestGetInfo, StatusOk);
        Info info;
        info.state = state();
        response_put_info(response, info);
        note("fault: a response nobody asked for");
        io_.send(ChannelWifi, response.data(), response.size());
    } else
        return false;
    return true;
}

std::optional<Ip4> dhcp_ack_lease(const uint8_t* frame, size_t size) {
    constexpr size_t kEth = 14;
    // Needs a 14-byte Ethernet header plus a minimal IPv4 header, with EtherType 0x0800.
    if(size < kEth + 20 || frame[12] != 0x08 || frame[13] != 0x00) return std::nullopt;
    const uint8_t* ip = frame + kEth;
    // IHL counts 32-bit words, so a first byte of 0x45 gives 20 bytes.
    const size_t ihl = size_t(ip[0] & 0x0F) * 4;
    if((ip[0] >> 4) != 4 || ihl < 20 || ip[9] != 17 || size < kEth + ihl + 8) return std::nullopt;
    const uint8_t* udp = ip + ihl;
    // Source port 67 and destination port 68: a DHCP server answering a client.
    if(udp[0] != 0 || udp[1] != 67 || udp[2] != 0 || udp[3] != 68) return std::nullopt;
    const uint8_t* bootp = udp + 8;
    const size_t bootp_size = size - kEth - ihl - 8;
    constexpr size_t kOptions = 240;
    // Op 2 marks a reply, and the DHCP magic cookie must sit at offset 236, where options begin at
    // 240.
    if(bootp_size < kOptions || bootp[0] != 2) return std::nullopt;
    if(bootp[236] != 0x63 || bootp[237] != 0x82 || bootp[238] != 0x53 || bootp[239] != 0x63) return std::nullopt;
    Ip4 lease;
    // yiaddr, the address given to the client.
    std::memcpy(lease.address.data(), bootp + 16, 4);
    bool ack = false;
    for(size_t at = kOptions; at < bootp_size;) {
        const uint8_t code = bootp[at];
        if(code == 255) break;
        if(code == 0) {
            at++;
            continue;
        }
        // Stops at an option whose length byte or value would run past the message.
        if(at + 2 > bootp_size || at + 2 + bootp[at + 1] > bootp_size) break;
        const uint8_t length = bootp[at + 1];
        const uint8_t* value = bootp + at + 2;
        // Option 53 with value 5 is DHCPACK, option 1 is the subnet mask, and option 3 lists
        // routers, of which the first is kept.
        if(code == 53 && length == 1) ack = value[0] == 5;
        if(code == 1 && length == 4) std::memcpy(lease.mask.data(), value, 4);
        if(code == 3 && length >= 4) std::memcpy(lease.gateway.data(), value, 4);
        at += 2 + length;
    }
    if(!ack) return std::nullopt;
    return lease;
}

} // namespace coproc::wifi
