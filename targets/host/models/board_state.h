#pragma once

// What the world around the board looks like right now: the controls a person holds, the
// light falling on the sensor, the USB cable and the battery. The control interface changes
// it; the chip models read it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace board {

enum class Button : uint8_t { Ok = 0, Back = 1, Start = 2 };
constexpr unsigned kButtonCount = 3;
constexpr unsigned kSwitchPositions = 5; // Kivo, Status, Off, Apps, Settings

struct StatusLight {
    uint8_t red = 0, green = 0, blue = 0;
};

struct Surroundings {
    bool buttons[kButtonCount] = {false, false, false};
    unsigned switch_position = 0; // 0..4
    int64_t encoder_steps = 0;    // sum of all turns so far
    double lux = 150.0;
    bool usb_plugged = true;
    unsigned usb_cc_line = 1; // CC line the plug's orientation connects (1 or 2)
    bool battery_present = true;
    unsigned battery_mv = 3900;
    int battery_load_ma = 150;            // drawn by the system while not charging
    unsigned battery_capacity_mah = 2000; // how fast charging and the load move the voltage
    bool sd_present = true;
    std::optional<StatusLight> status_light; // unknown until the co-processor reports it
};

/// Kinds of change, so listeners can ignore what does not concern them.
enum class Change : uint8_t { Controls, Light, Power, Card, StatusLight };

class BoardState {
public:
    using Listener = std::function<void(Change change)>;

    Surroundings get() const;
    /// Applies `edit` under the lock, then tells every listener.
    void update(Change change, const std::function<void(Surroundings&)>& edit);
    /// The battery's own drift as it charges or drains: sets `battery_mv` to `mv` unless it is
    /// no longer `expected` (someone set it meanwhile, which wins). Tells no listener: only the
    /// charger that moves the charge reads it.
    bool drift_battery_mv(unsigned expected, unsigned mv);
    /// Listeners are added while the board is assembled.
    void add_listener(Listener listener);

private:
    mutable std::mutex mutex_;
    Surroundings state_;
    std::vector<Listener> listeners_;
};

} // namespace board
