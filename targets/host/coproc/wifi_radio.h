#pragma once

// The co-processor's Wi-Fi radio. It answers each request of the link's Wi-Fi channel with one
// response of the same type (never one unasked, unless a fault asks for it) and, while joined
// to an access point, carries the Ethernet frames of the Wi-Fi data channel to and from the
// network behind that access point.
//
// What the radio answers:
//   Init        Ok with the radio's MAC address; AlreadyInitialized when it is on.
//   Deinit      Ok (leaves the network, radio off); NotInitialized when it is off.
//   Scan        Ok with the access points in range, strongest first, at most 28; the signal is
//               given as -dBm (45 means -45 dBm). NotInitialized when off.
//   Connect     NotInitialized when off; AlreadyConnected while joined; Error for an IP
//               configuration with an unknown management or type; AccessPointNotFound when no
//               access point in range has the SSID; Error when the security does not fit (open
//               for a secured network or the other way round) or the passphrase is wrong.
//               Ok: the network is started and frames flow.
//   Disconnect  Ok (leaves the network); NotValidForThisCommand when not joined; NotInitialized
//               when off.
//   GetInfo     always Ok: state (radio off, on, joined), and while joined the SSID, the
//               network's security and the IP configuration: management and type as asked,
//               the static addresses, or with DHCP those of the last lease the radio saw the
//               network's DHCP server grant.
//   other type  NotValidForThisCommand. A request of the wrong size: Error.
//
// An access point that leaves range (or is removed) while joined takes the radio to "on, not
// joined" without a word to the main side; the radio keeps the network and rejoins by itself
// when the access point is back with the same credentials, as a station's firmware roams back.
// A changed passphrase or security ends the join.

#include "wifi_access_points.h"
#include "wifi_messages.h"
#include "wifi_network.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace coproc::wifi {

/// Starts the network for a device at the given address (see network_start).
using NetworkFactory =
    std::function<std::unique_ptr<RadioNetwork>(const std::array<uint8_t, 4>& device_address, std::string* error)>;

struct RadioConfig {
    std::string state_dir; // where wifi-networks.json lives; empty: the default networks, in memory
    std::array<uint8_t, 6> mac = {0x02, 0x4B, 0x57, 0, 0, 1};
    NetworkFactory network; // null: a user-mode network without loopback forwards
};

/// Faults the board's control interface can order: each changes the next response concerned.
enum class Fault {
    None,
    ShortResponse, // the next response is 1000 bytes instead of 1016
    WrongType,     // the next response carries another request type
    LongSsid,      // the next scan result starts with a 34-byte SSID without terminator
};

class WifiRadio {
public:
    struct Io {
        std::function<void(uint8_t channel, const uint8_t* data, size_t size)> send;
        std::function<void(const std::string& text)> note; // may be empty
    };

    WifiRadio(Io io, RadioConfig config);

    /// The state folder the co-processor keeps its files in (empty: none).
    const std::string& state_dir() const { return config_.state_dir; }

    /// One message of the Wi-Fi channel.
    void request_received(const uint8_t* data, size_t size);
    /// One frame of the Wi-Fi data channel.
    void frame_from_device(const uint8_t* data, size_t size);

    /// "wifi networks" (read the networks file again), "wifi fault <none|size|type|ssid34>",
    /// "wifi fault unasked" (send a GetInfo response nobody asked for, now). False for other
    /// lines.
    bool control_event(const std::vector<std::string>& words);

    /// Replaces the access points the radio can see and looks at the join again.
    void set_access_points(std::vector<AccessPoint> list);
    /// Reads the networks file again; a broken file keeps the list the radio had.
    void reload_access_points();

    uint8_t state() const;
    /// The network while one is started (for the process's poll loop), else null.
    RadioNetwork* network() const { return network_.get(); }
    uint64_t frames_dropped() const { return frames_dropped_; }

private:
    struct Join {
        std::string ssid;
        std::string passphrase;
        uint8_t security = 0;
        IpConfig ip;
    };

    void respond(std::vector<uint8_t> response);
    uint8_t connect(const Request& request);
    void leave();
    const AccessPoint* in_range(const std::string& ssid) const;
    void review_join();
    void frame_from_network(const uint8_t* data, size_t size);
    void note(const std::string& text) const;

    Io io_;
    RadioConfig config_;
    std::vector<AccessPoint> access_points_;
    bool on_ = false;
    std::optional<Join> join_;
    bool associated_ = false; // the joined access point is in range
    std::unique_ptr<RadioNetwork> network_;
    std::optional<Ip4> lease_;
    Fault fault_ = Fault::None;
    uint64_t frames_dropped_ = 0;
};

/// The DHCP lease in a frame from the network to the device, when the frame is a DHCP ACK.
std::optional<Ip4> dhcp_ack_lease(const uint8_t* frame, size_t size);

} // namespace coproc::wifi
