/*
 * Splits one control line into blank-separated words and dispatches on the first word. Board-state
 * commands are handled here by editing the shared surroundings through state.update, tagged with a
 * change kind. The wifi, pd, backup and bootloader words are handed to their own runners. Button,
 * switch and encoder changes and coproc requests are also passed to the sink as event lines, so
 * the co-processor model sees them. Every path returns one reply string starting with OK or ERR,
 * and numeric arguments go through parse_number.
 */
#include "control_commands.h"

#include "backup_control.h"
#include "boot_loader_control.h"
#include "pd_control.h"
#include "wifi_control.h"

#include <png_capture.h>
#include <virtual_board.h>

#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

namespace board {

namespace {

// The index into this table is the index into Surroundings::buttons; state_line prints
// buttons[0..2] as ok, back and start in the same order.
const char* const kButtons[kButtonCount] = {"ok", "back", "start"};
// The array index is the 0-based switch_position stored in the state, while users name positions
// 1..5, so "status" is position 2 and is stored as 1.
const char* const kSwitchNames[kSwitchPositions] = {"kivo", "status", "off", "apps", "settings"};

const char* const kHelp =
    "OK commands: press|hold|release <ok|back|start>; switch <1-5|kivo|status|off|apps|settings>; "
    "encoder <steps>; light <lux>; light-sensor <silent|answer>; oled contrast; usb <plug [cc1|cc2]|unplug>; battery "
    "<present|absent>; battery voltage <mV>; "
    "battery load <mA>; battery capacity <mAh>; pd [state]; pd caps <mV:mA,...|pps:min-max:mA|var:min-max:mA>; "
    "pd none [default|1500|3000]; pd hardreset; pd sinkcaps; pd rev <2|3>; sd <insert|remove>; status-light; coproc "
    "<corrupt|silent|answer|resync>; capture <front|back> "
    "<file.png> [scale]; wifi ap <list|add|remove>; wifi range <ssid> <in|out>; "
    "wifi fault <none|size|type|ssid34|unasked>; bootloader [none|silent|nak|badseq|failinstall]; backup data "
    "<digest|change>; backup fault "
    "<none|short|silent|nack CMD>; state; help";

// Any run of whitespace separates words, so "press   ok" gives two words, and a blank line gives
// an empty vector.
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for(std::string w; in >> w;) words.push_back(w);
    return words;
}

// The whole text must be consumed, so "12x" and "" are rejected. For unsigned T, from_chars
// accepts no sign, so "-5" and "+5" fail too.
template <typename T>
bool parse_number(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Returns -1 for any name outside kButtons, and the caller turns that into an error reply.
int button_index(const std::string& name) {
    for(unsigned i = 0; i < kButtonCount; i++)
        if(name == kButtons[i]) return static_cast<int>(i);
    return -1;
}

// Pressed buttons are listed with a trailing comma each, for example "buttons=ok,start,", and an
// empty list when none are held. The switch is shown 1-based to match the switch command's input.
std::string state_line(VirtualBoard& b) {
    b.charger.peek(0x3B); // brings the battery up to now
    Surroundings s = b.state.get();
    // snprintf truncates anything beyond 511 characters, which limits the length of the pd
    // contract token that can be shown in full.
    char text[512];
    std::snprintf(text, sizeof(text),
                  "OK buttons=%s%s%s switch=%u encoder=%lld light=%.1f usb=%s usb_cc=%u battery=%s battery_mv=%u "
                  "battery_load_ma=%d battery_capacity_mah=%u sd=%s vbus_mv=%u pd=%s",
                  s.buttons[0] ? "ok," : "", s.buttons[1] ? "back," : "", s.buttons[2] ? "start," : "",
                  s.switch_position + 1, static_cast<long long>(s.encoder_steps), s.lux,
                  s.usb_plugged ? "plugged" : "unplugged", s.usb_cc_line, s.battery_present ? "present" : "absent",
                  s.battery_mv, s.battery_load_ma, s.battery_capacity_mah, s.sd_present ? "inserted" : "removed",
                  b.charger.vbus_mv(), b.pd_source.contract_token().c_str());
    return text;
}

// The command word decides the steps: press sets the button down and then up, hold only sets it
// down, and release only sets it up. Each step updates the state and then emits one sink event, so
// a press sends "button ok down" followed by "button ok up".
std::string button(VirtualBoard& b, const std::vector<std::string>& w, const ControlEventSink& sink) {
    if(w.size() != 2) return "ERR usage: " + w[0] + " <ok|back|start>";
    int index = button_index(w[1]);
    if(index < 0) return "ERR unknown button '" + w[1] + "' (ok, back, start)";
    bool hold = w[0] == "hold", release = w[0] == "release";
    if(w[0] == "press" || hold) {
        b.state.update(Change::Controls, [&](Surroundings& s) { s.buttons[index] = true; });
        sink("button " + w[1] + " down");
    }
    if(w[0] == "press" || release) {
        b.state.update(Change::Controls, [&](Surroundings& s) { s.buttons[index] = false; });
        sink("button " + w[1] + " up");
    }
    return "OK " + w[0] + " " + w[1];
}

// The scale defaults to 8 and is validated before the display name. As a result, "capture side
// x.png 0" reports the scale error rather than the unknown display.
std::string capture(VirtualBoard& b, const std::vector<std::string>& w) {
    if(w.size() < 3 || w.size() > 4) return "ERR usage: capture <front|back> <file.png> [scale]";
    unsigned scale = 8;
    if(w.size() == 4 && (!parse_number(w[3], scale) || scale < 1 || scale > 64)) return "ERR scale must be 1..64";
    std::string path = w[2];
    // A relative or empty path is placed in the state folder, so "shot.png" becomes
    // "<state_dir>/shot.png". Only a leading '/' keeps the path as given.
    if(path.empty() || path[0] != '/') path = b.options.state_dir + "/" + path;
    std::string error;
    bool ok;
    if(w[1] == "front")
        ok = capture_led_matrix(b.leds, path, scale, &error);
    else if(w[1] == "back")
        ok = capture_oled(b.oled, path, scale, &error);
    else
        return "ERR unknown display '" + w[1] + "' (front, back)";
    // The reply carries the resolved path, so the caller learns where a relative name ended up.
    return ok ? "OK " + path : "ERR " + error;
}

} // namespace

// Commands are matched by exact first word, so a command in capitals falls through to the
// unknown-command reply.
std::string run_control_command(VirtualBoard& b, const std::string& line, const ControlEventSink& sink) {
    auto w = split(line);
    if(w.empty()) return "ERR empty command";
    const std::string& cmd = w[0];
    if(cmd == "help") return kHelp;
    if(cmd == "press" || cmd == "hold" || cmd == "release") return button(b, w, sink);
    if(cmd == "state") return state_line(b);
    if(cmd == "switch") {
        if(w.size() != 2) return "ERR usage: switch <1-5|kivo|status|off|apps|settings>";
        unsigned position = 0;
        bool named = false;
        // Names are tried before numbers. A name sets position to 1..5, so the range check below
        // applies only to numeric input.
        for(unsigned i = 0; i < kSwitchPositions; i++) {
            if(w[1] == kSwitchNames[i]) {
                position = i + 1;
                named = true;
            }
        }
        if(!named && (!parse_number(w[1], position) || position < 1 || position > kSwitchPositions))
            return "ERR switch position must be 1..5 or a position name";
        // The state holds the 0-based index and the sink gets that same index, while the reply
        // echoes the 1-based number and its name. For example, "switch 2" stores 1, sends "switch
        // 1" and replies "OK switch 2 status".
        b.state.update(Change::Controls, [&](Surroundings& s) { s.switch_position = position - 1; });
        sink("switch " + std::to_string(position - 1));
        return "OK switch " + std::to_string(position) + " " + kSwitchNames[position - 1];
    }
    if(cmd == "encoder") {
        int steps = 0;
        // Zero steps are rejected. The count is added to the running encoder_steps total, not
        // stored as a position.
        if(w.size() != 2 || !parse_number(w[1], steps) || steps == 0 || steps < -1000 || steps > 1000)
            return "ERR usage: encoder <steps> (non-zero, -1000..1000)";
        b.state.update(Change::Controls, [&](Surroundings& s) { s.encoder_steps += steps; });
        sink("encoder " + std::to_string(steps));
        return "OK encoder " + std::to_string(steps);
    }
    if(cmd == "light-sensor") {
        if(w.size() != 2 || (w[1] != "silent" && w[1] != "answer")) return "ERR usage: light-sensor <silent|answer>";
        b.light_sensor.set_silent(w[1] == "silent");
        return "OK light-sensor " + w[1];
    }
    if(cmd == "oled") {
        if(w.size() != 2 || w[1] != "contrast") return "ERR usage: oled contrast";
        return "OK " + std::to_string(b.oled.contrast());
    }
    if(cmd == "light") {
        double lux = -1;
        // The negated range test also rejects NaN, which a plain "lux < 0 || lux > 100000" check
        // would let through.
        if(w.size() != 2 || !parse_number(w[1], lux) || !(lux >= 0 && lux <= 100000))
            return "ERR usage: light <lux> (0..100000)";
        b.state.update(Change::Light, [&](Surroundings& s) { s.lux = lux; });
        return "OK light " + w[1];
    }
    if(cmd == "usb") {
        // the plug's orientation decides which CC line carries the source's signal
        bool plug = w.size() >= 2 && w[1] == "plug";
        unsigned line = 1;
        // "usb plug" with no line chooses cc1. "usb unplug" leaves usb_cc_line at its last value,
        // because only a plug writes it.
        if(plug && w.size() == 3 && (w[2] == "cc1" || w[2] == "cc2"))
            line = w[2] == "cc2" ? 2 : 1;
        else if(!(w.size() == 2 && (plug || w[1] == "unplug")))
            return "ERR usage: usb <plug [cc1|cc2]|unplug>";
        b.state.update(Change::Power, [&](Surroundings& s) {
            s.usb_plugged = plug;
            if(plug) s.usb_cc_line = line;
        });
        // A three-word reply is only possible for "plug cc1" or "plug cc2", since every other
        // three-word form was rejected above.
        return w.size() == 3 ? "OK usb plug " + w[2] : "OK usb " + w[1];
    }
    if(cmd == "battery") {
        if(w.size() == 2 && (w[1] == "present" || w[1] == "absent")) {
            b.state.update(Change::Power, [&](Surroundings& s) { s.battery_present = w[1] == "present"; });
            return "OK battery " + w[1];
        }
        // parse_number into an unsigned rejects negative input, so load and capacity need no lower
        // bound check against negatives.
        unsigned value = 0;
        if(w.size() == 3 && w[1] == "voltage") {
            if(!parse_number(w[2], value) || value < 2000 || value > 4500)
                return "ERR battery voltage must be 2000..4500 mV";
            b.state.update(Change::Power, [&](Surroundings& s) { s.battery_mv = value; });
            return "OK battery voltage " + w[2];
        }
        if(w.size() == 3 && w[1] == "load") {
            if(!parse_number(w[2], value) || value > 3000) return "ERR battery load must be 0..3000 mA";
            b.state.update(Change::Power, [&](Surroundings& s) { s.battery_load_ma = static_cast<int>(value); });
            return "OK battery load " + w[2];
        }
        if(w.size() == 3 && w[1] == "capacity") {
            if(!parse_number(w[2], value) || value < 1 || value > 100000)
                return "ERR battery capacity must be 1..100000 mAh";
            b.state.update(Change::Power, [&](Surroundings& s) { s.battery_capacity_mah = value; });
            return "OK battery capacity " + w[2];
        }
        return "ERR usage: battery <present|absent> | battery voltage <mV> | battery load <mA> | battery capacity "
               "<mAh>";
    }
    if(cmd == "sd") {
        if(w.size() != 2 || (w[1] != "insert" && w[1] != "remove")) return "ERR usage: sd <insert|remove>";
        b.state.update(Change::Card, [&](Surroundings& s) { s.sd_present = w[1] == "insert"; });
        return "OK sd " + w[1];
    }
    if(cmd == "status-light") {
        if(w.size() != 1) return "ERR usage: status-light";
        // status_light stays empty until the co-processor model first reports a colour, and until
        // then the reply is "OK unknown".
        auto light = b.state.get().status_light;
        if(!light) return "OK unknown";
        char text[48];
        std::snprintf(text, sizeof(text), "OK #%02x%02x%02x", light->red, light->green, light->blue);
        return text;
    }
    if(cmd == "capture") return capture(b, w);
    if(cmd == "wifi") return run_wifi_command(b, w, sink);
    if(cmd == "pd") return run_pd_command(b, w);
    if(cmd == "backup") return run_backup_command(b, w, sink);
    if(cmd == "bootloader") return run_boot_loader_command(b, w);
    // The reply only confirms that the event was passed to the sink. Whether the model acted on it
    // is not reported back.
    if(cmd == "coproc") {
        // fault injection, carried out by the co-processor model: corrupt its next frame,
        // stop answering (and reading) the link, answer again, or ask for a re-synchronisation
        if(w.size() != 2 || (w[1] != "corrupt" && w[1] != "silent" && w[1] != "answer" && w[1] != "resync"))
            return "ERR usage: coproc <corrupt|silent|answer|resync>";
        sink("coproc " + w[1]);
        return "OK coproc " + w[1];
    }
    return "ERR unknown command '" + cmd + "' (try help)";
}

} // namespace board
