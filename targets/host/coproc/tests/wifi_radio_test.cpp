// The co-processor's Wi-Fi radio: requests built by hand byte by byte, responses read back at
// the offsets of the message layouts (written out here as numbers, not taken from the model's
// constants), the radio's state through a session, the faults, roaming out of range and back,
// the data channel, a DHCP exchange with the user-mode network behind the radio, and frames
// across a TAP interface (root only).

#include <coproc_model.h>
#include <intercom_frame.h>
#include <wifi_radio.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace coproc::wifi;
using Bytes = std::vector<uint8_t>;

// request types and statuses by number, as the layouts give them
enum : uint8_t { kInit = 0, kDeinit = 1, kScan = 2, kConnect = 3, kDisconnect = 4, kGetInfo = 5 };
// Statuses at byte 1 of a response, fixed by number here so that a renumbering in the model fails
// these tests.
enum : uint8_t {
    kOk = 0,
    kError = 1,
    kNotInitialized = 2,
    kAlreadyInitialized = 3,
    kAlreadyConnected = 5,
    kApNotFound = 6,
    kNotValid = 7,
};

// A 168-byte request: type at 0, SSID at 4 (34 bytes), passphrase at 38 (64), security at 102,
// IP configuration at 104: management 104, type 105, address 108, gateway 112, mask 116.
Bytes request(uint8_t type, const std::string& ssid = "", const std::string& passphrase = "", uint8_t security = 0,
              uint8_t mgmt = 1, std::array<uint8_t, 12> ip4 = {}) {
    Bytes bytes(168, 0xEE); // bytes the layout leaves free carry junk: the radio must not read them
    bytes[0] = type;
    // The SSID field is zeroed before the copy, so a shorter name ends with a zero; a 34-byte name
    // fills the field with no terminator.
    std::memset(bytes.data() + 4, 0, 34);
    std::memcpy(bytes.data() + 4, ssid.data(), std::min<size_t>(ssid.size(), 34));
    // The passphrase is copied without its terminator, so the field is cleared first for the same
    // reason.
    std::memset(bytes.data() + 38, 0, 64);
    std::memcpy(bytes.data() + 38, passphrase.data(), passphrase.size());
    bytes[102] = security;
    // 1 is the default management here; the static test passes 0 with ip4 filled, and 7 is a value
    // the radio refuses.
    bytes[104] = mgmt;
    bytes[105] = 0; // IPv4
    // The 12 bytes of ip4 go to 108..119: address, gateway and mask, 4 bytes each; bytes 106 and
    // 107 keep the junk.
    std::memcpy(bytes.data() + 108, ip4.data(), 12);
    std::memset(bytes.data() + 120, 0, 48); // IPv6 settings
    return bytes;
}

// A join with management 1 and no addresses, the form the DHCP tests use.
Bytes connect(const std::string& ssid, const std::string& passphrase, uint8_t security) {
    return request(kConnect, ssid, passphrase, security);
}

// Plays the network behind the access point: keeps what the device sends, sends on demand.
struct FakeNetwork : RadioNetwork {
    // Each frame the radio hands to the network is copied into the fixture's deque, which must
    // outlive the network.
    explicit FakeNetwork(std::deque<Bytes>* received) : received(received) {}
    void input(const uint8_t* frame, size_t size) override { received->emplace_back(frame, frame + size); }
    // No descriptors to watch; callers here read a negative timeout as none of its own.
    int fill_poll(std::vector<pollfd>&) override { return -1; }
    void handle_poll(const std::vector<pollfd>&) override {}
    // output_ is the base class's way back into the radio: a frame sent here goes to the device as
    // if from the network.
    void send(const Bytes& frame) { output_(frame.data(), frame.size()); }
    std::deque<Bytes>* received;
};

class WifiRadioTest : public ::testing::Test {
protected:
    // radio is the last member, so the deques and vectors its callbacks fill are built before it
    // and destroyed after it.
    WifiRadioTest() : radio(io(), config()) {}

    WifiRadio::Io io() {
        // Channel 1 carries responses, channel 2 data frames; any other channel fails the test.
        return WifiRadio::Io{[this](uint8_t channel, const uint8_t* data, size_t size) {
                                 (channel == 1 ? responses : data_frames).emplace_back(data, data + size);
                                 EXPECT_TRUE(channel == 1 || channel == 2) << int(channel);
                             },
                             nullptr};
    }

    RadioConfig config() {
        RadioConfig config;
        config.mac = {0x02, 0x4B, 0x57, 0x11, 0x22, 0x33};
        // Called on every join with the device's address: records it and returns a FakeNetwork by
        // unique_ptr, keeping a raw pointer so tests can push frames through it.
        config.network = [this](const std::array<uint8_t, 4>& device, std::string*) {
            device_addresses.push_back(device);
            auto network = std::make_unique<FakeNetwork>(&to_network);
            network_ = network.get();
            return network;
        };
        return config;
    }

    // Sends a request; returns the one response it gets.
    Bytes ask(const Bytes& bytes) {
        // Cleared first, so the count checks only what this one request caused.
        responses.clear();
        radio.request_received(bytes.data(), bytes.size());
        EXPECT_EQ(responses.size(), 1u);
        // On a missing response an empty vector is returned, so the callers' at() throws rather
        // than reading past the end.
        return responses.empty() ? Bytes{} : responses.front();
    }
    uint8_t status_of(const Bytes& bytes) {
        Bytes response = ask(bytes);
        // Every response is 1016 bytes, whatever the request and whatever its status.
        EXPECT_EQ(response.size(), 1016u);
        EXPECT_EQ(response.at(0), bytes.at(0)) << "a response answers with the request's type";
        return response.at(1);
    }
    // Byte 104 of a GetInfo response holds the radio's state, with the numbering given in Step.
    uint8_t info_state() { return ask(request(kGetInfo)).at(104); }

    std::deque<Bytes> responses, data_frames, to_network;
    std::vector<std::array<uint8_t, 4>> device_addresses;
    FakeNetwork* network_ = nullptr;
    WifiRadio radio;
};

TEST_F(WifiRadioTest, StatusesFollowTheRadiosState) {
    struct Step {
        Bytes request;
        uint8_t status;
        uint8_t state_after; // 0 off, 1 on, 2 joined
    };
    // The steps run in order on one radio, so each starts from the state the one before left:
    // before Init every request is refused, a failed Connect stays at 1, and Deinit from joined
    // goes straight to 0.
    const Step steps[] = {
        {request(kScan), kNotInitialized, 0},
        {connect("KivoNet", "focus-timer-72", 2), kNotInitialized, 0},
        {request(kDisconnect), kNotInitialized, 0},
        {request(kDeinit), kNotInitialized, 0},
        {request(kInit), kOk, 1},
        {request(kInit), kAlreadyInitialized, 1},
        {request(kDisconnect), kNotValid, 1},
        {connect("NoSuchNet", "", 0), kApNotFound, 1},
        {connect("KivoNet", "focus-timer-73", 2), kError, 1}, // wrong passphrase
        {connect("KivoNet", "focus-timer-72", 0), kError, 1}, // open asked of a secured network
        {connect("KivoNet-Guest", "anything", 2), kError, 1}, // secured asked of an open one
        {request(kConnect, "KivoNet", "focus-timer-72", 2, /*mgmt*/ 7), kError, 1},
        {connect("KivoNet", "focus-timer-72", 2), kOk, 2},
        {connect("KivoNet-Guest", "", 0), kAlreadyConnected, 2},
        {request(kDisconnect), kOk, 1},
        {connect("KivoNet-Guest", "", 0), kOk, 2},
        {request(kDeinit), kOk, 0}, // leaves the network too
        {request(kInit), kOk, 1},
        {request(9), kNotValid, 1},
    };
    // Each step is checked twice: by its own status, then by a separate GetInfo for the state
    // after it.
    for(size_t i = 0; i < std::size(steps); i++) {
        EXPECT_EQ(status_of(steps[i].request), steps[i].status) << "step " << i;
        EXPECT_EQ(info_state(), steps[i].state_after) << "step " << i;
    }
    // every join started a network, for a device at slirp's first DHCP address
    ASSERT_EQ(device_addresses.size(), 2u);
    // Both joins asked for management 1, so the network was started for the address slirp hands
    // out first.
    EXPECT_EQ(device_addresses[0], (std::array<uint8_t, 4>{10, 0, 5, 15}));
}

TEST_F(WifiRadioTest, InitAnswersTheMacAddressAndNothingElse) {
    // Init answers type and status at 0 and 1, the configured MAC at 4..9, and zeros everywhere
    // else.
    Bytes response = ask(request(kInit));
    Bytes expected(1016, 0);
    const uint8_t head[] = {0, 0, 0, 0, 0x02, 0x4B, 0x57, 0x11, 0x22, 0x33};
    std::memcpy(expected.data(), head, sizeof(head));
    EXPECT_EQ(response, expected);
}

TEST_F(WifiRadioTest, ScanListsTheNetworksInRangeStrongestFirstAtMost28) {
    std::vector<AccessPoint> aps;
    // 31 networks with signals from -30 to -60 dBm, odd ones secured: more than a scan holds, and
    // net-0, the strongest, out of range.
    for(int i = 0; i < 31; i++) {
        AccessPoint ap;
        ap.ssid = "net-" + std::to_string(i);
        ap.security = i % 2 ? 2 : 0;
        ap.passphrase = i % 2 ? "secret-pass" : "";
        ap.signal_dbm = -30 - i;
        ap.in_range = i != 0; // the strongest is out of range
        aps.push_back(ap);
    }
    std::swap(aps[3], aps[20]); // the file's order is not the scan's
    // The list is set before Init; the scan takes its order from signal strength, not from the
    // list.
    radio.set_access_points(aps);
    ASSERT_EQ(status_of(request(kInit)), kOk);
    Bytes response = ask(request(kScan));
    ASSERT_EQ(response.size(), 1016u);
    EXPECT_EQ(response[0], kScan);
    EXPECT_EQ(response[1], kOk);
    // Byte 1012 holds the entry count: 30 networks are in range, cut to 28, whose 36-byte entries
    // fill 4..1011.
    EXPECT_EQ(response[1012], 28);
    for(int i = 0; i < 28; i++) {
        // An entry is the SSID (34 bytes), security at 34 and the signal at 35 as positive dBm:
        // net-1 at -31 dBm gives 31.
        const uint8_t* entry = response.data() + 4 + 36 * i;
        // Signals fall as the index grows, so with net-0 left out entry i is net-(i+1), even for
        // the swapped net-3 and net-20.
        const int n = i + 1; // net-1 is the strongest in range
        char ssid[35] = {};
        std::memcpy(ssid, entry, 34);
        EXPECT_EQ(std::string(ssid), "net-" + std::to_string(n)) << "entry " << i;
        // After the name the SSID field is zero to its end, not filled with the junk of a previous
        // entry.
        for(size_t b = std::strlen(ssid); b < 34; b++) EXPECT_EQ(entry[b], 0) << "entry " << i << " byte " << b;
        EXPECT_EQ(entry[34], n % 2 ? 2 : 0) << "entry " << i;
        EXPECT_EQ(entry[35], 30 + n) << "entry " << i;
    }
    // The three bytes after the count are zero.
    EXPECT_EQ(response[1013], 0);
    EXPECT_EQ(response[1014], 0);
    EXPECT_EQ(response[1015], 0);
}

TEST_F(WifiRadioTest, GetInfoReportsTheJoinAtTheLayoutsOffsets) {
    ASSERT_EQ(status_of(request(kInit)), kOk);
    // Address, gateway and mask, in the order of bytes 108..119 of the request.
    const std::array<uint8_t, 12> ip4 = {192, 168, 7, 20, 192, 168, 7, 1, 255, 255, 255, 0};
    // Security 8 asked with static management: the join succeeds and the network is started for
    // the static address.
    ASSERT_EQ(status_of(request(kConnect, "KivoNet", "focus-timer-72", 8, /*static*/ 0, ip4)), kOk);
    EXPECT_EQ(device_addresses.back(), (std::array<uint8_t, 4>{192, 168, 7, 20}));
    Bytes response = ask(request(kGetInfo));
    ASSERT_EQ(response.size(), 1016u);
    // Response bytes 4..107: SSID at 0, security at 34, management at 36, IP type at 37, the three
    // addresses at 40, the state at 100.
    Bytes info(response.begin() + 4, response.begin() + 108);
    Bytes expected(104, 0);
    std::memcpy(expected.data(), "KivoNet", 7);
    expected[34] = 2; // the network's security, WPA2
    expected[36] = 0; // static
    expected[37] = 0; // IPv4
    std::memcpy(expected.data() + 40, ip4.data(), 12);
    expected[100] = 2; // joined
    EXPECT_EQ(info, expected);
    // Nothing is written past the info block.
    EXPECT_TRUE(std::all_of(response.begin() + 108, response.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(WifiRadioTest, MalformedRequestsGetAnAnswerOfTheirType) {
    Bytes short_request = request(kInit);
    // 100 bytes, short of the 168 of a request: refused, yet still answered with its type and a
    // full-size response.
    short_request.resize(100);
    Bytes response = ask(short_request);
    ASSERT_EQ(response.size(), 1016u);
    EXPECT_EQ(response[0], kInit);
    EXPECT_EQ(response[1], kError);
    EXPECT_EQ(info_state(), 0) << "a refused request changes nothing";
    // an SSID that fills its field without terminator matches no network
    ASSERT_EQ(status_of(request(kInit)), kOk);
    // Thirty-four 'K's fill the SSID field with no terminator.
    EXPECT_EQ(status_of(connect(std::string(34, 'K'), "", 0)), kApNotFound);
}

TEST_F(WifiRadioTest, FaultsChangeOnlyTheNextResponseConcerned) {
    ASSERT_EQ(status_of(request(kInit)), kOk);
    // A fault is spent on the one response it concerns; the second ask of each pair shows it
    // cleared.
    ASSERT_TRUE(radio.control_event({"wifi", "fault", "size"}));
    // "size" makes the next response 1000 bytes long instead of 1016.
    EXPECT_EQ(ask(request(kGetInfo)).size(), 1000u);
    EXPECT_EQ(ask(request(kGetInfo)).size(), 1016u);

    ASSERT_TRUE(radio.control_event({"wifi", "fault", "type"}));
    EXPECT_NE(ask(request(kGetInfo)).at(0), kGetInfo);
    EXPECT_EQ(ask(request(kGetInfo)).at(0), kGetInfo);

    ASSERT_TRUE(radio.control_event({"wifi", "fault", "ssid34"}));
    // "ssid34" leaves GetInfo alone and waits for the next scan, which lists an extra network
    // whose 34-byte name has no zero byte.
    EXPECT_EQ(status_of(request(kGetInfo)), kOk); // waits for a scan
    Bytes scan = ask(request(kScan));
    ASSERT_EQ(scan.size(), 1016u);
    EXPECT_EQ(scan[1012], 3); // the two networks and the long name
    EXPECT_TRUE(std::none_of(scan.begin() + 4, scan.begin() + 38, [](uint8_t b) { return b == 0; }));
    // The scan after that lists the two default networks again.
    EXPECT_EQ(ask(request(kScan)).at(1012), 2);

    responses.clear();
    // "unasked" sends one full-size response at once, with no request before it.
    ASSERT_TRUE(radio.control_event({"wifi", "fault", "unasked"}));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses.front().size(), 1016u);

    ASSERT_TRUE(radio.control_event({"wifi", "fault", "size"}));
    // "none" clears the pending "size" before it fires; an unknown fault name is refused with
    // false.
    ASSERT_TRUE(radio.control_event({"wifi", "fault", "none"}));
    EXPECT_EQ(ask(request(kGetInfo)).size(), 1016u);
    EXPECT_FALSE(radio.control_event({"wifi", "fault", "sometimes"}));
}

TEST_F(WifiRadioTest, FramesFlowOnlyWhileJoinedAndTheNetworkIsInRange) {
    // big is more than one link frame holds, so it is dropped and only the 60-byte frame reaches
    // the device.
    const Bytes frame(60, 0x5A), big(1020, 0x5A);
    // Before Init and a join, the device's frame goes nowhere.
    radio.frame_from_device(frame.data(), frame.size());
    ASSERT_EQ(status_of(request(kInit)), kOk);
    ASSERT_EQ(status_of(connect("KivoNet", "focus-timer-72", 2)), kOk);
    radio.frame_from_device(frame.data(), frame.size());
    EXPECT_EQ(to_network.size(), 1u) << "the frame before the join is not carried";
    network_->send(frame);
    network_->send(big); // more than one link frame holds
    ASSERT_EQ(data_frames.size(), 1u);
    EXPECT_EQ(data_frames.front(), frame);

    auto aps = default_access_points();
    // The joined network out of range drops the state to 1, and frames stop both ways while the
    // join's network is kept.
    aps[0].in_range = false;
    radio.set_access_points(aps);
    EXPECT_EQ(info_state(), 1);
    radio.frame_from_device(frame.data(), frame.size());
    network_->send(frame);
    EXPECT_EQ(to_network.size(), 1u);
    EXPECT_EQ(data_frames.size(), 1u);

    // back in range: the radio rejoins with the network it had
    aps[0].in_range = true;
    radio.set_access_points(aps);
    EXPECT_EQ(info_state(), 2);
    // The rejoin reuses the network it had: the factory is not called again, so device_addresses
    // still holds one entry.
    EXPECT_EQ(device_addresses.size(), 1u);
    radio.frame_from_device(frame.data(), frame.size());
    EXPECT_EQ(to_network.size(), 2u);

    // a new passphrase on the access point ends the join
    aps[0].passphrase = "another-pass";
    radio.set_access_points(aps);
    EXPECT_EQ(info_state(), 1);
    // A changed passphrase ends the join and frees the network, unlike going out of range.
    EXPECT_EQ(radio.network(), nullptr);
}

TEST_F(WifiRadioTest, ALostNetworkGivesWayToAnotherJoin) {
    ASSERT_EQ(status_of(request(kInit)), kOk);
    ASSERT_EQ(status_of(connect("KivoNet", "focus-timer-72", 2)), kOk);
    auto aps = default_access_points();
    aps[0].in_range = false;
    radio.set_access_points(aps);
    // The lost network is not found while out of range; another can be joined, and the first
    // coming back does not take the join over.
    EXPECT_EQ(status_of(connect("KivoNet", "focus-timer-72", 2)), kApNotFound);
    EXPECT_EQ(status_of(connect("KivoNet-Guest", "", 0)), kOk);
    aps[0].in_range = true;
    radio.set_access_points(aps);
    Bytes info = ask(request(kGetInfo));
    // The SSID at response offset 4 is read as a C string; the zero fill after the name ends it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 4)), "KivoNet-Guest");
}

// --- the user-mode network behind the radio -----------------------------------------------

const uint8_t kDeviceMac[6] = {0x02, 0x4B, 0x56, 0x01, 0x02, 0x03};

// A DHCP message from the device as a broadcast Ethernet frame (UDP checksum 0: none).
Bytes dhcp_from_device(uint8_t message_type, const uint8_t* requested_ip, const uint8_t* server_ip) {
    // The BOOTP fixed part: op at 0, hardware type at 1, address length 6 at 2, transaction id at
    // 4, flags at 10, client MAC at 28, magic cookie at 236.
    Bytes bootp(240, 0);
    bootp[0] = 1; // request
    bootp[1] = 1; // Ethernet
    bootp[2] = 6;
    const uint8_t xid[4] = {0x4B, 0x49, 0x56, 0x4F};
    std::memcpy(bootp.data() + 4, xid, 4);
    bootp[10] = 0x80; // broadcast flag
    std::memcpy(bootp.data() + 28, kDeviceMac, 6);
    const uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
    std::memcpy(bootp.data() + 236, cookie, 4);
    // Options: 53 message type (1 discover, 3 request), 50 requested address, 54 server
    // identifier, 55 asking for mask and router, 255 end; then padded to 300 bytes.
    bootp.insert(bootp.end(), {53, 1, message_type});
    if(requested_ip) {
        bootp.insert(bootp.end(), {50, 4});
        bootp.insert(bootp.end(), requested_ip, requested_ip + 4);
    }
    if(server_ip) {
        bootp.insert(bootp.end(), {54, 4});
        bootp.insert(bootp.end(), server_ip, server_ip + 4);
    }
    bootp.insert(bootp.end(), {55, 2, 1, 3, 255});
    while(bootp.size() < 300) bootp.push_back(0);

    // Destination broadcast, source the device's MAC, EtherType 0x0800 for IPv4.
    Bytes frame(14, 0xFF);
    std::memcpy(frame.data() + 6, kDeviceMac, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    const size_t udp_size = 8 + bootp.size(), ip_size = 20 + udp_size;
    Bytes ip = {0x45, 0,  uint8_t(ip_size >> 8), uint8_t(ip_size), 0, 1, 0, 0, 64, 17, 0, 0, 0, 0, 0, 0, 255, 255,
                255,  255};
    uint32_t sum = 0;
    // The ones'-complement sum of the ten 16-bit header words, carries folded back in, then
    // inverted into bytes 10 and 11.
    for(size_t i = 0; i < 20; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = uint8_t(~sum >> 8);
    ip[11] = uint8_t(~sum);
    // From client port 68 to server port 67, with the UDP length.
    Bytes udp = {0, 68, 0, 67, uint8_t(udp_size >> 8), uint8_t(udp_size), 0, 0};
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), udp.begin(), udp.end());
    frame.insert(frame.end(), bootp.begin(), bootp.end());
    return frame;
}

// The DHCP message type and offered address of a reply frame to the device, if it is one.
bool dhcp_reply(const Bytes& frame, uint8_t& type, std::array<uint8_t, 4>& yiaddr, std::array<uint8_t, 4>& server) {
    // Long enough for Ethernet, a minimal IPv4 header, UDP and the BOOTP fixed part; IPv4 and
    // protocol UDP at byte 23.
    if(frame.size() < 14 + 20 + 8 + 240 || frame[12] != 0x08 || frame[23] != 17) return false;
    // The header length is in 32-bit words, so IP options in the reply are skipped.
    const size_t ihl = size_t(frame[14] & 0x0F) * 4;
    const uint8_t* udp = frame.data() + 14 + ihl;
    // Only server port 67 to client port 68 counts as a reply.
    if(udp[1] != 67 || udp[3] != 68) return false;
    const uint8_t* bootp = udp + 8;
    const size_t size = frame.size() - 14 - ihl - 8;
    // The offered address, yiaddr, sits at BOOTP offset 16.
    std::memcpy(yiaddr.data(), bootp + 16, 4);
    type = 0;
    // Walks the options after the cookie: a pad (0) is one byte, the rest are code, length and
    // value; stops at end (255) or with fewer than two bytes left.
    for(size_t at = 240; at + 2 <= size && bootp[at] != 255;) {
        if(bootp[at] == 0) {
            at++;
            continue;
        }
        if(bootp[at] == 53) type = bootp[at + 2];
        if(bootp[at] == 54) std::memcpy(server.data(), bootp + at + 2, 4);
        at += 2 + bootp[at + 1];
    }
    // A frame with no message type option is not a DHCP reply.
    return type != 0;
}

class WifiRadioNetworkTest : public ::testing::Test {
protected:
    // A default RadioConfig, so a join starts the real user-mode network rather than a
    // FakeNetwork.
    WifiRadioNetworkTest()
        : radio(WifiRadio::Io{[this](uint8_t channel, const uint8_t* data, size_t size) {
                                  // Only the last response is kept; send() callers read its status
                                  // from it.
                                  if(channel == 1) last_response.assign(data, data + size);
                                  if(channel == 2) frames.emplace_back(data, data + size);
                              },
                              nullptr},
                RadioConfig{}) {}

    // Runs the network until a DHCP reply of `type` reaches the device (at most 3 s).
    bool await_reply(uint8_t type, std::array<uint8_t, 4>& yiaddr, std::array<uint8_t, 4>& server) {
        // Three seconds in all, however many frames go by.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while(std::chrono::steady_clock::now() < deadline) {
            while(!frames.empty()) {
                Bytes frame = std::move(frames.front());
                frames.pop_front();
                uint8_t got = 0;
                // Frames that are not the wanted reply are dropped.
                if(dhcp_reply(frame, got, yiaddr, server) && got == type) return true;
            }
            std::vector<pollfd> fds;
            // The network's own timeout, capped at 50 ms and with a negative one taken as 50, so
            // the deadline is checked at least every 50 ms.
            int timeout = radio.network()->fill_poll(fds);
            poll(fds.data(), fds.size(), std::min(timeout < 0 ? 50 : timeout, 50));
            radio.network()->handle_poll(fds);
        }
        return false;
    }

    void send(const Bytes& bytes) { radio.request_received(bytes.data(), bytes.size()); }

    std::deque<Bytes> frames;
    Bytes last_response;
    WifiRadio radio;
};

TEST_F(WifiRadioNetworkTest, DeviceGetsALeaseFromTheNetworksDhcpServer) {
    send(request(kInit));
    // An open network with management 1; the network exists only after this join succeeds.
    send(connect("KivoNet-Guest", "", 0));
    ASSERT_EQ(last_response.at(1), kOk);
    ASSERT_NE(radio.network(), nullptr);

    Bytes discover = dhcp_from_device(1, nullptr, nullptr);
    radio.frame_from_device(discover.data(), discover.size());
    std::array<uint8_t, 4> offered{}, server{};
    ASSERT_TRUE(await_reply(2, offered, server)) << "no DHCP offer";
    EXPECT_EQ(offered, (std::array<uint8_t, 4>{10, 0, 5, 15}));
    EXPECT_EQ(server, (std::array<uint8_t, 4>{10, 0, 5, 2}));

    // The request names the offered address and the server that offered it.
    Bytes dhcp_request = dhcp_from_device(3, offered.data(), server.data());
    radio.frame_from_device(dhcp_request.data(), dhcp_request.size());
    std::array<uint8_t, 4> acked{};
    ASSERT_TRUE(await_reply(5, acked, server)) << "no DHCP ack";
    // The lease granted is the address offered.
    EXPECT_EQ(acked, offered);

    // the radio reports the lease it saw granted
    send(request(kGetInfo));
    ASSERT_EQ(last_response.size(), 1016u);
    // Response bytes 40..55 are info bytes 36..51: management 1 and IPv4, then the leased address,
    // gateway and mask.
    const uint8_t expected[16] = {1, 0, 0, 0, 10, 0, 5, 15, 10, 0, 5, 2, 255, 255, 255, 0};
    EXPECT_EQ(Bytes(last_response.begin() + 40, last_response.begin() + 56), Bytes(expected, expected + 16));
    EXPECT_EQ(last_response.at(104), 2);
}

// --- a TAP interface behind the radio (root) -----------------------------------------------

TEST(WifiRadioTap, FramesCrossTheTapInterfaceBothWays) {
    // Opening a TAP interface needs root; without it the test is skipped, not failed.
    if(geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/net/tun";
    // A name from the process id, so that parallel runs do not clash, kept within IFNAMSIZ.
    const std::string name = "kwr" + std::to_string(getpid() % 100000);
    std::deque<Bytes> frames;
    RadioConfig config;
    // Each join opens a TAP interface of that name instead of the user-mode network.
    config.network = [&](const std::array<uint8_t, 4>& device, std::string* error) {
        NetworkOptions options;
        options.tap = name;
        return network_start(options, device, nullptr, error);
    };
    WifiRadio radio(WifiRadio::Io{[&](uint8_t channel, const uint8_t* data, size_t size) {
                                      if(channel == 2) frames.emplace_back(data, data + size);
                                  },
                                  nullptr},
                    config);
    // Init and then the join, both straight into the radio.
    for(const Bytes& bytes : {request(kInit), connect("KivoNet-Guest", "", 0)})
        radio.request_received(bytes.data(), bytes.size());
    ASSERT_NE(radio.network(), nullptr) << "TAP interface not opened";

    // the host's side: the interface up, and a packet socket on it
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name.c_str());
    // Reads the flags, adds IFF_UP and writes them back: the packet socket sees nothing on an
    // interface that is down.
    ASSERT_EQ(ioctl(control, SIOCGIFFLAGS, &request), 0);
    request.ifr_flags |= IFF_UP;
    ASSERT_EQ(ioctl(control, SIOCSIFFLAGS, &request), 0);
    close(control);
    constexpr uint16_t kType = 0x88B5; // local experimental EtherType: nothing else sends it
    // A non-blocking packet socket that takes only the experimental EtherType, bound to this
    // interface below.
    const int host = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(kType));
    ASSERT_GE(host, 0);
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(kType);
    where.sll_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    ASSERT_EQ(bind(host, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);

    // A broadcast frame from the device's MAC with the test's EtherType, padded to 80 bytes.
    Bytes from_device(14, 0xFF);
    std::memcpy(from_device.data() + 6, kDeviceMac, 6);
    from_device[12] = kType >> 8;
    from_device[13] = kType & 0xFF;
    from_device.resize(80, 0xD5);
    radio.frame_from_device(from_device.data(), from_device.size());
    Bytes got(2048);
    ssize_t size = -1;
    // Up to 100 tries 10 ms apart, about one second, for the frame to appear on the host side.
    for(int i = 0; i < 100 && size < 0; i++) {
        size = recv(host, got.data(), got.size(), 0);
        if(size < 0) usleep(10000);
    }
    ASSERT_EQ(size, ssize_t(from_device.size()));
    got.resize(size_t(size));
    EXPECT_EQ(got, from_device);

    // Addressed to the device, with a new payload so it cannot be taken for the frame sent the
    // other way.
    Bytes to_device = from_device;
    std::memcpy(to_device.data(), kDeviceMac, 6);
    std::fill(to_device.begin() + 14, to_device.end(), 0x3C);
    ASSERT_EQ(sendto(host, to_device.data(), to_device.size(), 0, reinterpret_cast<sockaddr*>(&where), sizeof(where)),
              ssize_t(to_device.size()));
    // The radio reads the TAP only when its network is polled, so the loop drives fill_poll and
    // handle_poll itself.
    for(int i = 0; i < 100 && frames.empty(); i++) {
        std::vector<pollfd> fds;
        radio.network()->fill_poll(fds);
        poll(fds.data(), fds.size(), 10);
        radio.network()->handle_poll(fds);
    }
    close(host);
    // Other traffic on the interface may reach the device too, so the frame is searched for rather
    // than expected first.
    auto match = std::find(frames.begin(), frames.end(), to_device);
    EXPECT_NE(match, frames.end()) << frames.size() << " frames reached the device, not the one sent";
}

// --- the radio inside the model, on the link -----------------------------------------------

TEST(WifiOnTheLink, ARequestFrameIsAnsweredOnTheWifiChannel) {
    std::vector<Bytes> sent;
    coproc::CoprocIo io;
    io.link_send = [&](const uint8_t* data, size_t size) { sent.emplace_back(data, data + size); };
    io.irq_drive = [](bool) {};
    io.status_light = [](uint8_t, uint8_t, uint8_t) {};
    coproc::CoprocModel model(io);
    // The leader bytes synchronise the link; frames are taken only after that.
    for(uint8_t leader : {0x55, 0x55, 0xAA}) model.link_received(&leader, 1);
    ASSERT_TRUE(model.synchronised());
    // Whatever synchronising sent is dropped, so only the answer is counted.
    sent.clear();

    IntercomFrame frame{};
    const Bytes init = request(kInit);
    // The Init request wrapped in a link frame on the Wi-Fi channel.
    intercom_frame_fill(&frame, IntercomChannelWifi, init.data(), init.size());
    model.link_received(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while(sent.empty() && std::chrono::steady_clock::now() < deadline) {
        // The answer may come from a later poll, so the loop sleeps for the model's poll timeout,
        // at least 1 ms, and polls until something is sent or 2 s pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, model.poll_timeout_ms())));
        model.poll();
    }
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), sizeof(IntercomFrame));
    std::memcpy(&frame, sent[0].data(), sizeof(frame));
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
    EXPECT_EQ(frame.channel, IntercomChannelWifi);
    const uint16_t data_size = frame.data_size; // a packed field: read by value
    EXPECT_EQ(data_size, 1016);
    EXPECT_EQ(frame.data[0], kInit);
    EXPECT_EQ(frame.data[1], kOk);
    // The model's radio is on after the Init it answered.
    EXPECT_EQ(model.radio().state(), 1);
}

} // namespace
