#pragma once

// The radio's messages on the link's Wi-Fi channel as the co-processor reads and writes them:
// 168-byte requests from the main side, 1016-byte responses back, little-endian, with the byte
// offsets below. The co-processor keeps its own copy of these layouts (byte offsets, no
// structures shared with the firmware), so a disagreement between the two ends shows up in
// tests instead of being compiled into both.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace coproc::wifi {

constexpr size_t kRequestSize = 168;
constexpr size_t kResponseSize = 1016;
constexpr size_t kSsidField = 34;       // SSID field: up to 32 bytes of text, zero-padded
constexpr size_t kSsidMax = 32;         // longest SSID a network may have
constexpr size_t kPassphraseField = 64; // passphrase field, zero-padded
constexpr size_t kScanMax = 28;         // scan results one response holds

enum RequestType : uint8_t {
    RequestInit = 0,
    RequestDeinit = 1,
    RequestScan = 2,
    RequestConnect = 3,
    RequestDisconnect = 4,
    RequestGetInfo = 5,
    RequestTypeCount = 6,
};

enum Status : uint8_t {
    StatusOk = 0,
    StatusError = 1,
    StatusNotInitialized = 2,
    StatusAlreadyInitialized = 3,
    StatusFailedToInitialize = 4,
    StatusAlreadyConnected = 5,
    StatusAccessPointNotFound = 6,
    StatusNotValidForThisCommand = 7,
};

enum State : uint8_t { StateDeinit = 0, StateDown = 1, StateUp = 2 };

enum IpManagement : uint8_t { IpStatic = 0, IpDhcp = 1 };
enum IpType : uint8_t { IpV4 = 0, IpV6 = 1 };

/// Security modes by number, with the lower-case names the networks file uses.
constexpr size_t kSecurityModeCount = 11;
extern const char* const kSecurityNames[kSecurityModeCount];
/// The mode named `name` (lower case), or nothing.
std::optional<uint8_t> security_from_name(const std::string& name);
constexpr uint8_t kSecurityOpen = 0;

// offsets in a request
constexpr size_t kReqType = 0;
constexpr size_t kReqSsid = 4;
constexpr size_t kReqPassphrase = 38;
constexpr size_t kReqSecurity = 102;
constexpr size_t kReqIpConfig = 104;

// offsets in a response
constexpr size_t kRespType = 0;
constexpr size_t kRespStatus = 1;
constexpr size_t kRespContent = 4;
constexpr size_t kRespScanCount = 1012;
constexpr size_t kScanResultSize = 36; // ssid[34], security, rssi

// offsets in an IP configuration (64 bytes) and in the radio's information (104 bytes)
constexpr size_t kIpConfigSize = 64;
constexpr size_t kIpMgmt = 0, kIpType = 1, kIp4Address = 4, kIp4Gateway = 8, kIp4Mask = 12, kIp6 = 16;
constexpr size_t kInfoSsid = 0, kInfoSecurity = 34, kInfoIpConfig = 36, kInfoState = 100;

/// IPv4 settings, each address in network order (first octet first), as they travel.
struct Ip4 {
    std::array<uint8_t, 4> address{}, gateway{}, mask{};
};

/// The IP configuration of a Connect request or of the radio's information.
struct IpConfig {
    uint8_t mgmt = IpStatic;
    uint8_t type = IpV4;
    Ip4 ip4;
    std::array<uint8_t, 48> ip6{}; // local, global, gateway: carried, never used
};

/// What a request says. Text fields are read up to their first zero byte or the field's end.
struct Request {
    uint8_t type = 0;
    std::string ssid;
    std::string passphrase;
    uint8_t security = 0;
    IpConfig ip;
};

/// Reads a request of kRequestSize bytes; nothing for any other size.
std::optional<Request> request_decode(const uint8_t* bytes, size_t size);
/// The bytes of a Connect request (for tests and tools that play the main side).
std::vector<uint8_t> request_encode(const Request& request);

struct ScanEntry {
    std::string ssid; // written as is: up to kSsidField bytes, without terminator when that long
    uint8_t security = 0;
    uint8_t rssi = 0;
};

struct Info {
    std::string ssid;
    uint8_t security = 0;
    IpConfig ip;
    uint8_t state = StateDeinit;
};

/// A response of kResponseSize bytes with type and status and zero content.
std::vector<uint8_t> response_begin(uint8_t type, uint8_t status);
void response_put_hw_address(std::vector<uint8_t>& response, const std::array<uint8_t, 6>& mac);
/// At most kScanMax entries are written; the count is the number written.
void response_put_scan(std::vector<uint8_t>& response, const std::vector<ScanEntry>& entries);
void response_put_info(std::vector<uint8_t>& response, const Info& info);

} // namespace coproc::wifi
