/*
 * Packs and unpacks the Wi-Fi channel's fixed-size messages at the header's byte offsets, and maps
 * security mode names to numbers. Requests are decoded only from exactly kRequestSize bytes.
 * Responses start as zero-filled kResponseSize buffers from response_begin, and the put functions
 * fill the content that begins at kRespContent. Text goes into zero-padded fields and is read back
 * up to the first zero byte.
 */
#include "wifi_messages.h"

#include <algorithm>
#include <cstring>

namespace coproc::wifi {

// A mode's number is its index here, so reordering changes both the numbers on the wire and the
// numbers that the networks file's names map to.
const char* const kSecurityNames[kSecurityModeCount] = {"open",
                                                        "wpa",
                                                        "wpa2",
                                                        "wep",
                                                        "wpa_enterprise",
                                                        "wpa2_enterprise",
                                                        "wpa_wpa2_mixed",
                                                        "wpa3",
                                                        "wpa3_transition",
                                                        "wpa3_enterprise",
                                                        "wpa3_transition_enterprise"};

// Matching is exact and case-sensitive, so callers lower the name first.
std::optional<uint8_t> security_from_name(const std::string& name) {
    for(size_t i = 0; i < kSecurityModeCount; i++)
        if(name == kSecurityNames[i]) return static_cast<uint8_t>(i);
    return std::nullopt;
}

namespace {

// Stops at the first zero byte or after size bytes, so a full 34-byte SSID field with no
// terminator yields all 34 bytes.
std::string read_text(const uint8_t* field, size_t size) {
    const auto* end = std::find(field, field + size, uint8_t{0});
    return std::string(field, end);
}

// Zero-fills the field, then copies at most size bytes. Longer text is cut off, and text of
// exactly size bytes is left without a terminator.
void write_text(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

IpConfig read_ip(const uint8_t* bytes) {
    IpConfig ip;
    ip.mgmt = bytes[kIpMgmt];
    ip.type = bytes[kIpType];
    std::memcpy(ip.ip4.address.data(), bytes + kIp4Address, 4);
    std::memcpy(ip.ip4.gateway.data(), bytes + kIp4Gateway, 4);
    std::memcpy(ip.ip4.mask.data(), bytes + kIp4Mask, 4);
    std::memcpy(ip.ip6.data(), bytes + kIp6, ip.ip6.size());
    return ip;
}

// Clears all 64 bytes first; the 48 ip6 bytes at offset 16 reach exactly to the block's end.
void write_ip(uint8_t* bytes, const IpConfig& ip) {
    std::memset(bytes, 0, kIpConfigSize);
    bytes[kIpMgmt] = ip.mgmt;
    bytes[kIpType] = ip.type;
    std::memcpy(bytes + kIp4Address, ip.ip4.address.data(), 4);
    std::memcpy(bytes + kIp4Gateway, ip.ip4.gateway.data(), 4);
    std::memcpy(bytes + kIp4Mask, ip.ip4.mask.data(), 4);
    std::memcpy(bytes + kIp6, ip.ip6.data(), ip.ip6.size());
}

} // namespace

// Only the size is checked here; an unknown type is left to the caller.
std::optional<Request> request_decode(const uint8_t* bytes, size_t size) {
    if(size != kRequestSize) return std::nullopt;
    Request request;
    request.type = bytes[kReqType];
    request.ssid = read_text(bytes + kReqSsid, kSsidField);
    request.passphrase = read_text(bytes + kReqPassphrase, kPassphraseField);
    request.security = bytes[kReqSecurity];
    request.ip = read_ip(bytes + kReqIpConfig);
    return request;
}

std::vector<uint8_t> request_encode(const Request& request) {
    std::vector<uint8_t> bytes(kRequestSize, 0);
    bytes[kReqType] = request.type;
    write_text(bytes.data() + kReqSsid, kSsidField, request.ssid);
    write_text(bytes.data() + kReqPassphrase, kPassphraseField, request.passphrase);
    bytes[kReqSecurity] = request.security;
    write_ip(bytes.data() + kReqIpConfig, request.ip);
    return bytes;
}

std::vector<uint8_t> response_begin(uint8_t type, uint8_t status) {
    std::vector<uint8_t> response(kResponseSize, 0);
    response[kRespType] = type;
    response[kRespStatus] = status;
    return response;
}

void response_put_hw_address(std::vector<uint8_t>& response, const std::array<uint8_t, 6>& mac) {
    std::memcpy(response.data() + kRespContent, mac.data(), mac.size());
}

// Slot i starts at 4 + 36·i, so the 28th slot ends at 4 + 28·36 = 1012, which is the count byte.
// Capping at kScanMax keeps entries from overwriting it.
void response_put_scan(std::vector<uint8_t>& response, const std::vector<ScanEntry>& entries) {
    const size_t count = std::min(entries.size(), kScanMax);
    for(size_t i = 0; i < count; i++) {
        uint8_t* slot = response.data() + kRespContent + i * kScanResultSize;
        write_text(slot, kSsidField, entries[i].ssid);
        slot[kSsidField] = entries[i].security;
        // The rssi byte follows the security byte at slot offset 35.
        slot[kSsidField + 1] = entries[i].rssi;
    }
    response[kRespScanCount] = static_cast<uint8_t>(count);
}

void response_put_info(std::vector<uint8_t>& response, const Info& info) {
    uint8_t* bytes = response.data() + kRespContent;
    write_text(bytes + kInfoSsid, kSsidField, info.ssid);
    bytes[kInfoSecurity] = info.security;
    write_ip(bytes + kInfoIpConfig, info.ip);
    bytes[kInfoState] = info.state;
}

} // namespace coproc::wifi
