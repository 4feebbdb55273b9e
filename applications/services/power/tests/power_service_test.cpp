// The power service on the virtual board's charger, started on battery (USB unplugged, so PD
// stays idle): start-up, the once-a-second update with its filter and events, the charger
// interrupt, power-off, the reboot modes that leave the board running, and the "power" command.

#include "power_fixture.h"

#include "power_i.h"

#include <cli/cli_registry.h>
#include <shell_session.h>

#include <cmath>
#include <regex>

// Starts on battery with USB unplugged, so PD stays idle. 3400 mV lies inside the Normal band: it
// is above the Low threshold (3290 mV already reads Low in the math test) and below 3500 mV. The
// 150 mA load appears later as a battery current of -150 mA.
void power_test_surroundings(board::Surroundings& s) {
    s.usb_plugged = false;
    s.battery_present = true;
    s.battery_mv = 3400;
    s.battery_load_ma = 150;
}

namespace {

// Every test uses the one service that runs for the whole program, so each test starts from
// whatever the tests before it left behind. The comments below name the places where a test
// depends on that earlier state.
class PowerService : public ::testing::Test {
protected:
    void SetUp() override { p = &PowerBoard::get(); }
    // Only edits the board's surroundings. The service sees the new reading at a later update, so
    // callers wait with `eventually`.
    void set_battery_mv(unsigned mv) {
        p->change([&](board::Surroundings& s) { s.battery_mv = mv; });
    }
    // Returns whether the service's own view of the cable matched `plugged` before the timeout, so
    // callers can `ASSERT` on it.
    bool usb(bool plugged) {
        p->change([&](board::Surroundings& s) { s.usb_plugged = plugged; });
        return eventually([&] { return power_is_usb_connected(p->power) == plugged; }, 3);
    }
    // the first update after now
    PowerInfo next_update() {
        // An update is detected by the filtered battery voltage changing. This works only while
        // the reading differs from the filtered value. Once the two are equal, nothing changes and
        // the wait times out.
        const float before = p->info().voltage_battery;
        PowerInfo info{};
        EXPECT_TRUE(eventually([&] { return (info = p->info()).voltage_battery != before; }, 3));
        return info;
    }
    PowerBoard* p = nullptr;
};

TEST_F(PowerService, StartUpConfiguresTheCharger) {
    // the record exists just before the last line is logged
    ASSERT_TRUE(eventually([&] { return p->log_count("Running event loop") == 1; }, 2));
    const std::string log = p->log();
    size_t at = 0;
    for(const char* line : {"Configuring interrupt source", "Initializing charger", "Charger is ready",
                            "Battery is present", "Running event loop"}) {
        at = log.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << " missing or out of order in:\n" << log;
    }
    EXPECT_EQ(p->charger_reg16(0x03), 150);        // charge current 1500 mA
    EXPECT_EQ(p->charger_reg16(0x01), 420);        // charge voltage 4200 mV
    EXPECT_EQ(p->charger_reg16(0x06), 50);         // input current 500 mA
    EXPECT_EQ(p->board->charger.peek(0x28), 0xFE); // only VBUS-present interrupts
    EXPECT_TRUE(power_is_battery_ready(p->power));
    EXPECT_FALSE(power_is_usb_connected(p->power));
    EXPECT_EQ(p->log_count("Initializing USB PD"), 0u) << "PD starts only once the charger charges fast";
}

TEST_F(PowerService, UnpluggedBatteryWalksTheStatesThroughTheFilter) {
    // settle on Normal at 3400 mV first (a test before may have left another state)
    set_battery_mv(3400);
    // The filter closes a tenth of the gap per update, so settling from a far state needs many
    // updates, hence the long timeout.
    ASSERT_TRUE(eventually([&] { return std::fabs(p->info().voltage_battery - 3400) < 5; }, 40));
    p->clear_events();

    set_battery_mv(2000);
    // each update moves the filtered voltage a tenth of the way to the reading
    PowerInfo a = next_update();
    PowerInfo b = next_update();
    // Worked example: from a filtered 3400 mV, `a` is about 0.9 * 3400 + 200 = 3260 and `b` about
    // 0.9 * 3260 + 200 = 3134. The check holds whatever `a` is.
    EXPECT_NEAR(b.voltage_battery, 0.9f * a.voltage_battery + 0.1f * 2000, 0.5f);
    EXPECT_FALSE(b.is_charging);
    EXPECT_EQ(b.current_battery, -150);
    // The charge comes from the filtered voltage and the -150 mA load, not from the raw 2000 mV
    // reading.
    EXPECT_EQ(b.charge, power_get_battery_charge(b.voltage_battery, -150, false)) << "charge from the filtered voltage";

    // The filtered value falls past the Low threshold and then the Critical one (below 3100 mV).
    // Each transition emits the old state's stop event followed by the new state's start event,
    // giving four events in order.
    ASSERT_TRUE(eventually([&] { return battery_state_events(p->events()).size() >= 4; }, 10));
    EXPECT_EQ(battery_state_events(p->events()),
              (std::vector<PowerEventType>{PowerEventBatteryNormalStop, PowerEventBatteryLowStart,
                                           PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}));
    EXPECT_NE(p->log().find("Battery state transition: Normal -> Low"), std::string::npos);
    EXPECT_NE(p->log().find("Battery state transition: Low -> Critical"), std::string::npos);

    // recovering: Critical -> Low above 3300 mV, Low -> Normal only above 3500 mV
    p->clear_events();
    set_battery_mv(4000);
    // A longer timeout than the fall, because the filtered value must climb from below 3100 mV to
    // above 3500 mV.
    ASSERT_TRUE(eventually([&] { return battery_state_events(p->events()).size() >= 4; }, 20));
    EXPECT_EQ(battery_state_events(p->events()),
              (std::vector<PowerEventType>{PowerEventBatteryCriticalStop, PowerEventBatteryLowStart,
                                           PowerEventBatteryLowStop, PowerEventBatteryNormalStart}));
    EXPECT_GT(p->info().voltage_battery, 3500);
}

TEST_F(PowerService, CableChangesArriveThroughTheChargerInterrupt) {
    auto has = [&](PowerEventType e) {
        auto ev = p->events();
        return std::find(ev.begin(), ev.end(), e) != ev.end();
    };
    for(bool plugged : {true, false}) {
        p->clear_events();
        // The count is taken before the change, so exactly one new interrupt line is expected for
        // each plug or unplug.
        const size_t interrupts = p->log_count("flag 0: VBUS_PRESENT");
        ASSERT_TRUE(usb(plugged));
        EXPECT_TRUE(eventually([&] { return has(PowerEventUsbConnectionStateUpdate); }, 2));
        EXPECT_TRUE(eventually([&] { return p->log_count("flag 0: VBUS_PRESENT") == interrupts + 1; }, 2))
            << "plugged " << plugged << ":\n"
            << p->log();
        // Reads 0 only because the service has already read the flag register, which clears it.
        EXPECT_EQ(p->board->charger.peek(0x22), 0) << "the service read (and so cleared) the flags";
        // with a battery at 4000 mV the charger charges while plugged
        EXPECT_TRUE(eventually([&] { return has(PowerEventChargingStateUpdate); }, 3));
        EXPECT_TRUE(eventually([&] { return p->info().is_charging == plugged; }, 3));
    }
}

TEST_F(PowerService, BatteryPresenceIsTracked) {
    p->clear_events();
    // Removal and reinsertion each go through an update. The events are searched in order, so
    // `BatteryPresent` must come after `BatteryNotPresent`.
    p->change([](board::Surroundings& s) { s.battery_present = false; });
    EXPECT_TRUE(eventually([&] { return !power_is_battery_ready(p->power); }, 3));
    p->change([](board::Surroundings& s) { s.battery_present = true; });
    EXPECT_TRUE(eventually([&] { return power_is_battery_ready(p->power); }, 3));
    auto ev = p->events();
    auto not_present = std::find(ev.begin(), ev.end(), PowerEventBatteryNotPresent);
    ASSERT_NE(not_present, ev.end());
    EXPECT_NE(std::find(not_present, ev.end(), PowerEventBatteryPresent), ev.end());
    EXPECT_NE(p->log().find("Battery is not present"), std::string::npos);
    EXPECT_NE(p->log().find("Battery is ready"), std::string::npos);
}

TEST_F(PowerService, PowerOffOnlyWithoutUsb) {
    p->clear_pins_and_actions();
    ASSERT_TRUE(usb(true));
    // With USB connected, power-off is refused. The pause gives the service thread time, so a late
    // charger action would still be caught.
    EXPECT_FALSE(power_off(p->power));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(p->actions().empty()) << "nothing may reach the charger while USB is connected";

    ASSERT_TRUE(usb(false));
    EXPECT_TRUE(power_off(p->power));
    EXPECT_TRUE(eventually([&] { return !p->actions().empty(); }, 2));
    // Exactly one action, ship mode, and only after USB is gone.
    EXPECT_EQ(p->actions(), (std::vector{board::Bq25798Model::PowerAction::ShipMode}));
}

TEST_F(PowerService, CoprocessorRebootsPulseItsLines) {
    using board::pins::coproc_boot_select;
    using board::pins::coproc_reset;
    // both pull the co-processor's reset low; only the boot-loader variant holds boot-select
    // low before the reset starts (without the co-processor the lines have no pull-ups, so
    // what follows the falling edges is not seen here)
    for(PowerRebootMode mode : {PowerRebootNormal917, PowerRebootDfu917}) {
        p->clear_pins_and_actions();
        power_reboot(p->power, mode); // returns: the microcontroller keeps running
        // The recorded pin changes keep the order the GPIO listener saw them, so comparing the two
        // iterators compares the timing of the two edges.
        const auto pins = p->pins();
        const auto reset_low = std::find(pins.begin(), pins.end(), std::pair{coproc_reset, false});
        const auto select_low = std::find(pins.begin(), pins.end(), std::pair{coproc_boot_select, false});
        ASSERT_NE(reset_low, pins.end()) << "mode " << mode;
        EXPECT_EQ(select_low < reset_low, mode == PowerRebootDfu917) << "mode " << mode;
    }
}

// The "power" command in a shell session.
class PowerCommand : public PowerService {
protected:
    void SetUp() override {
        PowerService::SetUp();
        registry = cli_registry_alloc();
        // Registers only the `power` command with a 2048 stack, so the session knows nothing else.
        cli_registry_add_command_ex(registry, "power", CliCommandFlagDefault, power_cli_command, nullptr, 2048);
        session = new ShellSession(registry, "");
        // Consumes the first prompt so that the first `run` starts reading after it.
        session->read_like("\r\n>: ");
    }
    void TearDown() override {
        // Ends the session before it is deleted and the registry freed.
        session->type("exit\r");
        delete session;
        cli_registry_free(registry);
    }
    // the command's output (between the echoed line and the next prompt)
    std::string run(const std::string& line) {
        session->type(line + "\r");
        std::string out;
        const uint32_t start = quon_get_tick();
        // Reads one character at a time until a prompt appears or 5000 ticks pass. On a timeout
        // the text collected so far is returned.
        while(out.find("\r\n>: ") == std::string::npos && quon_get_tick() - start < 5000) {
            out += session->read_like(std::string(1, ' '));
        }
        const size_t begin = out.find("\r\n");
        const size_t end = out.rfind("\r\n>: ");
        // Trace: for `power ch 0\r\n\r\n>: ` the first CRLF ends the echo and the prompt's CRLF
        // follows it directly, so the substring is empty. If either marker is missing, the raw
        // text is returned.
        return begin == std::string::npos || end == std::string::npos ? out : out.substr(begin + 2, end - begin - 2);
    }
    CliRegistry* registry = nullptr;
    ShellSession* session = nullptr;
};

TEST_F(PowerCommand, BadArgumentsPrintTheUsageLine) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"power ch_current 0", "power ch_current: illegal option -- 0\r\nusage: power ch_current <ma>"},
        {"power ch_current 1501", "power ch_current: illegal option -- 1501\r\nusage: power ch_current <ma>"},
        {"power ch_current 12x", "power ch_current: illegal option -- 12x\r\nusage: power ch_current <ma>"},
        {"power ch_current", "power ch_current: illegal option -- \r\nusage: power ch_current <ma>"},
        {"power ch 2", "power ch: illegal option -- 2\r\nusage: power ch <1|0>"},
        {"power ch -1", "power ch: illegal option -- -1\r\nusage: power ch <1|0>"},
        {"power reboot now", "power reboot: illegal option -- now\r\nusage: power reboot <sw|hw|u5|917>"},
        {"power boot", "power boot: illegal option -- \r\nusage: power boot <u5|917>"},
        {"power boot sw", "power boot: illegal option -- sw\r\nusage: power boot <u5|917>"},
        {"power pd_set 20001", "power pd_set: illegal option -- 20001\r\nusage: power pd_set <mv>"},
        {"power pd_set 0", "power pd_set: illegal option -- 0\r\nusage: power pd_set <mv>"},
    };
    // Saved so the test can show that none of the refused values (0, over 1500, non-numeric,
    // missing) was written.
    const uint16_t current = p->charger_reg16(0x03);
    for(const auto& c : cases) {
        EXPECT_EQ(ShellSession::escape(run(c.line)), ShellSession::escape(c.expected)) << c.line;
    }
    EXPECT_EQ(p->charger_reg16(0x03), current) << "a refused value must not reach the charger";
}

TEST_F(PowerCommand, UnknownOrMissingSubCommandPrintsTheList) {
    const std::string usage =
        "Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n\tinfo\t - power information\r\n"
        "\toff\t - shutdown power\r\n\treboot\t - reboot\r\n\tboot\t - reboot to DFU bootloader\r\n"
        "\tch\t - charge on/off\r\n\tch_current\t - charge current limit\r\n"
        "\tpd_info\t - USB PD info\r\n\tpd_set\t - Request USB PD profile\r\n";
    // A missing sub-command and an unknown one print the same list.
    EXPECT_EQ(ShellSession::escape(run("power")), ShellSession::escape(usage));
    EXPECT_EQ(ShellSession::escape(run("power bogus")), ShellSession::escape(usage));
}

TEST_F(PowerCommand, RebootWordsChooseTheMode) {
    const struct {
        const char* word;
        bool reboot_ok;
        PowerRebootMode reboot;
        bool boot_ok;
        PowerRebootMode boot;
    } cases[] = {
        {"", true, PowerRebootNormal, false, {}}, // "power reboot" is "power reboot sw"
        {"sw", true, PowerRebootNormal, false, {}},
        {"hw", true, PowerRebootHardware, false, {}},
        {"u5", true, PowerRebootNormalU5, true, PowerRebootDfuU5},
        {"917", true, PowerRebootNormal917, true, PowerRebootDfu917},
        {"SW", false, {}, false, {}},
    };
    for(const auto& c : cases) {
        // One variable serves both calls, and it is checked only when the call succeeded, since a
        // failed call's value is not defined by the test.
        PowerRebootMode mode{};
        EXPECT_EQ(power_cli_reboot_mode(c.word, &mode), c.reboot_ok) << c.word;
        if(c.reboot_ok) {
            EXPECT_EQ(mode, c.reboot) << c.word;
        }
        EXPECT_EQ(power_cli_boot_mode(c.word, &mode), c.boot_ok) << c.word;
        if(c.boot_ok) {
            EXPECT_EQ(mode, c.boot) << c.word;
        }
    }
}

TEST_F(PowerCommand, ChargeSettingsReachTheCharger) {
    EXPECT_EQ(run("power ch_current 1000"), "");
    // The register holds the current in 10 mA units: 1000 mA gives 100, and 1500 mA gives 150.
    EXPECT_EQ(p->charger_reg16(0x03), 100);
    EXPECT_EQ(run("power ch 0"), "");
    // Bit 0x20 of register 0x0F follows the charge on/off setting.
    EXPECT_EQ(p->board->charger.peek(0x0F) & 0x20, 0);
    // The info copies the charger settings only at its next update, hence the wait.
    EXPECT_TRUE(eventually([&] { return !p->info().charge_enabled && p->info().charge_ilim_battery == 1000; }, 3));
    EXPECT_EQ(run("power ch 1"), "");
    EXPECT_EQ(p->board->charger.peek(0x0F) & 0x20, 0x20);
    // Restores the start-up 1500 mA, which the info test relies on.
    EXPECT_EQ(run("power ch_current 1500"), "");
    EXPECT_EQ(p->charger_reg16(0x03), 150);
}

TEST_F(PowerCommand, InfoShowsTheChargerReadings) {
    // an update after the settings of the tests before has copied them
    ASSERT_TRUE(eventually([&] { return p->info().charge_enabled && p->info().charge_ilim_battery == 1500; }, 3));
    // Readings taken before and after the command bracket the printed values, since an update may
    // land while the command prints.
    const PowerInfo before = p->info();
    const std::string out = run("power info");
    const PowerInfo after = p->info();
    std::map<std::string, std::string> values;
    const std::regex line("([A-Za-z0-9_.]+) *: (.*)");
    size_t lines = 0;
    for(size_t at = 0; at < out.size();) {
        size_t end = out.find("\r\n", at);
        if(end == std::string::npos) end = out.size();
        const std::string text = out.substr(at, end - at);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        // Each key is padded so that `: ` starts at column 30.
        EXPECT_EQ(text.find(": "), 30u) << "key column of 30: " << text;
        values[m[1]] = m[2];
        lines++;
        // Skips the CRLF. The last line may lack one, so its end is the end of the output.
        at = end + 2;
    }
    EXPECT_EQ(lines, 26u) << out;
    // USB was left unplugged by the power-off test, so the board discharges through the 150 mA
    // load.
    EXPECT_EQ(values["state"], "discharging");
    EXPECT_EQ(values["BAT.current"], "-150 mA");
    EXPECT_EQ(values["USB.voltage"], "0 mV");
    // Matches the 500 mA input limit the service set at start-up.
    EXPECT_EQ(values["USB.current_limit"], "500 mA");
    EXPECT_EQ(values["charger.enabled"], "1");
    EXPECT_EQ(values["charger.current_limit"], "1500 mA");
    EXPECT_EQ(values["charger.fault.VBUS_OVP"], "0");
    EXPECT_EQ(values["charger.fault.THERM_SHUT"], "0");
    const int level = std::stoi(values["BAT.level"]);
    EXPECT_TRUE(level == before.charge || level == after.charge) << values["BAT.level"];
    const int mv = std::stoi(values["BAT.voltage"]);
    EXPECT_GE(mv, static_cast<int>(std::min(before.voltage_battery, after.voltage_battery)));
    EXPECT_LE(mv, static_cast<int>(std::max(before.voltage_battery, after.voltage_battery)));
    EXPECT_TRUE(std::regex_match(values["charger.status_raw"], std::regex("([0-9A-F]{2}, ){4}[0-9A-F]{2}")));
    EXPECT_TRUE(std::regex_match(values["BAT.NTC"], std::regex("[0-9]+\\.[0-9]%")));
    EXPECT_TRUE(std::regex_match(values["charger.temperature"], std::regex("[0-9]+\\.[0-9]C")));
}

} // namespace
