#pragma once

// The Wi-Fi service: the main processor's side of the co-processor's radio. It keeps the Wi-Fi
// settings, brings the radio up at start, turns each call below into one request/response
// exchange on the intercom's Wi-Fi channel, and gives the TCP/IP stack the interface "WL" whose
// frames travel on the Wi-Fi data channel. Record "wifi" holds the Wifi object.

#include <core/pubsub.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_WIFI "wifi"

// Enumerations travel as one byte in messages and structures.
typedef enum {
    WifiRequestTypeInit = 0,
    WifiRequestTypeDeinit = 1,
    WifiRequestTypeScan = 2,
    WifiRequestTypeConnect = 3,
    WifiRequestTypeDisconnect = 4,
    WifiRequestTypeGetInfo = 5,
    WifiRequestTypeMax = 6,
} WifiRequestType;

typedef enum {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusNotInitialized = 2,
    WifiStatusAlreadyInitialized = 3,
    WifiStatusFailedToInitialize = 4,
    WifiStatusAlreadyConnected = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusNotValidForThisCommand = 7,
    WifiStatusMax = 8,
} WifiStatus;

typedef enum {
    WifiStateDeinit = 0, // radio off
    WifiStateDown = 1,   // radio on, not connected
    WifiStateUp = 2,     // connected
    WifiStateMax = 3,
} WifiState;

typedef enum {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaEnterprise = 4,
    WifiSecurityModeWpa2Enterprise = 5,
    WifiSecurityModeWpaWpa2Mixed = 6,
    WifiSecurityModeWpa3 = 7,
    WifiSecurityModeWpa3Transition = 8,
    WifiSecurityModeWpa3Enterprise = 9,
    WifiSecurityModeWpa3TransitionEnterprise = 10,
    WifiSecurityModeMax = 11,
} WifiSecurityMode;

typedef enum {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

#define WIFI_SSID_SIZE 34
/// An SSID has at most 32 bytes; the field's last two bytes are always zero in what the
/// service hands out.
#define WIFI_SSID_MAX_LENGTH 32
#define WIFI_PASSPHRASE_SIZE 64
#define WIFI_SCAN_RESULTS_MAX 28

/// An IPv4 address, first octet at the lowest address (the stack's address word, ip4_addr_t.addr).
typedef uint32_t WifiIpv4;

typedef struct {
    uint32_t addr[4];
} WifiIpv6;

typedef struct {
    uint8_t bytes[6];
} WifiHardwareAddress;

typedef struct {
    char ssid[WIFI_SSID_SIZE];             // text, zero-padded
    char passphrase[WIFI_PASSPHRASE_SIZE]; // text, zero-padded
    uint8_t security_mode;                 // WifiSecurityMode
} WifiCredentials;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct {
    uint8_t mgmt; // WifiIpManagement
    uint8_t type; // WifiIpType
    uint8_t padding[2];
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    uint8_t security_mode; // WifiSecurityMode
    uint8_t rssi;          // the co-processor's unsigned signal strength
} WifiScanResult;

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    uint8_t securiy_mode; // WifiSecurityMode (the field name is spelled so)
    uint8_t padding;
    WifiIpConfig ip_config;
    uint8_t state; // WifiState
    uint8_t padding2[3];
} WifiInfo;

/// Main processor -> co-processor on IntercomChannelWifi: always the whole 168 bytes.
typedef struct {
    uint8_t type; // WifiRequestType
    uint8_t padding[3];
    struct {
        WifiCredentials credentials;
        uint8_t padding;
        WifiIpConfig ip;
    } connect_request; // meaningful for Connect only
} WifiRequest;

/// Co-processor -> main processor on IntercomChannelWifi: always the whole 1016 bytes.
typedef struct {
    uint8_t type;   // the request type being answered
    uint8_t status; // WifiStatus
    uint8_t padding[2];
    union {
        WifiHardwareAddress hw_address; // Init
        struct {
            WifiScanResult scan_results[WIFI_SCAN_RESULTS_MAX];
            uint8_t count;
        } scan;        // Scan
        WifiInfo info; // GetInfo
        uint8_t raw[1012];
    };
} WifiResponse;

// The layouts are the co-processor's: any change of size or offset breaks the link.
#ifdef __cplusplus
#define WIFI_LAYOUT_ASSERT(condition) static_assert(condition, #condition)
#else
#define WIFI_LAYOUT_ASSERT(condition) _Static_assert(condition, #condition)
#endif
WIFI_LAYOUT_ASSERT(sizeof(WifiIpv4) == 4);
WIFI_LAYOUT_ASSERT(sizeof(WifiIpv6) == 16);
WIFI_LAYOUT_ASSERT(sizeof(WifiHardwareAddress) == 6);
WIFI_LAYOUT_ASSERT(sizeof(WifiCredentials) == 99);
WIFI_LAYOUT_ASSERT(offsetof(WifiCredentials, passphrase) == 34);
WIFI_LAYOUT_ASSERT(offsetof(WifiCredentials, security_mode) == 98);
WIFI_LAYOUT_ASSERT(sizeof(WifiIpv4Settings) == 12);
WIFI_LAYOUT_ASSERT(offsetof(WifiIpv4Settings, gateway) == 4);
WIFI_LAYOUT_ASSERT(offsetof(WifiIpv4Settings, mask) == 8);
WIFI_LAYOUT_ASSERT(sizeof(WifiIpv6Settings) == 48);
WIFI_LAYOUT_ASSERT(sizeof(WifiIpConfig) == 64);
WIFI_LAYOUT_ASSERT(offsetof(WifiIpConfig, type) == 1);
WIFI_LAYOUT_ASSERT(offsetof(WifiIpConfig, ip4) == 4);
WIFI_LAYOUT_ASSERT(offsetof(WifiIpConfig, ip6) == 16);
WIFI_LAYOUT_ASSERT(sizeof(WifiScanResult) == 36);
WIFI_LAYOUT_ASSERT(offsetof(WifiScanResult, security_mode) == 34);
WIFI_LAYOUT_ASSERT(offsetof(WifiScanResult, rssi) == 35);
WIFI_LAYOUT_ASSERT(sizeof(WifiInfo) == 104);
WIFI_LAYOUT_ASSERT(offsetof(WifiInfo, securiy_mode) == 34);
WIFI_LAYOUT_ASSERT(offsetof(WifiInfo, ip_config) == 36);
WIFI_LAYOUT_ASSERT(offsetof(WifiInfo, state) == 100);
WIFI_LAYOUT_ASSERT(sizeof(WifiRequest) == 168);
WIFI_LAYOUT_ASSERT(offsetof(WifiRequest, connect_request.credentials) == 4);
WIFI_LAYOUT_ASSERT(offsetof(WifiRequest, connect_request.ip) == 104);
WIFI_LAYOUT_ASSERT(sizeof(WifiResponse) == 1016);
WIFI_LAYOUT_ASSERT(offsetof(WifiResponse, status) == 1);
WIFI_LAYOUT_ASSERT(offsetof(WifiResponse, hw_address) == 4);
WIFI_LAYOUT_ASSERT(offsetof(WifiResponse, scan.scan_results) == 4);
WIFI_LAYOUT_ASSERT(offsetof(WifiResponse, scan.count) == 1012);
WIFI_LAYOUT_ASSERT(offsetof(WifiResponse, info) == 4);

typedef struct Wifi Wifi;

/// Service entry (thread "WifiSrv"): never returns.
int32_t wifi_srv(void* context);

// Each call is one exchange with the co-processor and blocks the caller until it has answered;
// nothing changes on the main processor unless the answer is WifiStatusOk.

/// Switches the radio on; on success the interface takes the radio's MAC address and the
/// stored "enabled" becomes true.
WifiStatus wifi_init(Wifi* wifi);
/// Switches the radio off; on success the interface goes down and "enabled" becomes false.
WifiStatus wifi_deinit(Wifi* wifi);
/// Copies min(max_count, reported count) results into `results` and that number into `count`.
/// Null pointers and a max_count of 0 are fatal checks.
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);
/// Joins a network; on success the credentials and IP configuration are stored and the
/// interface comes up (with DHCP the call waits for an address).
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config);
/// Leaves the network; on success the interface goes down.
WifiStatus wifi_disconnect(Wifi* wifi);
/// The co-processor's view, with ip_config's mgmt and type from the stored settings and the
/// IPv4 address, netmask and gateway from the interface at this moment.
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);
/// State changes published while the settings are applied at start (one WifiState byte each).
QuonPubSub* wifi_get_pubsub(const Wifi* wifi);

#ifdef __cplusplus
}
#endif
