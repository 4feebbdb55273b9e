// The "power" shell command: information, power-off, reboots, charging and USB-PD.

#include "power_i.h"

#include <cli/cli.h>
#include <toolbox/property.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// How long power-off waits between attempts while USB stays connected. It is polled in 50 ms
// steps.
#define POWER_CLI_OFF_RETRY_MS 1000
// Upper bound accepted for "pd_set". The lower bound is 1 mV.
#define POWER_CLI_PD_VOLTAGE_MAX_MV 20000

namespace {

// Printed for an empty or unknown sub-command.
void power_cli_usage(void) {
    quon_printf("Usage:\r\n");
    quon_printf("power <cmd> <args>\r\n");
    quon_printf("Cmd list:\r\n");
    quon_printf("\tinfo\t - power information\r\n");
    quon_printf("\toff\t - shutdown power\r\n");
    quon_printf("\treboot\t - reboot\r\n");
    quon_printf("\tboot\t - reboot to DFU bootloader\r\n");
    quon_printf("\tch\t - charge on/off\r\n");
    quon_printf("\tch_current\t - charge current limit\r\n");
    quon_printf("\tpd_info\t - USB PD info\r\n");
    quon_printf("\tpd_set\t - Request USB PD profile\r\n");
}

// One output line per property, with the key padded to 30 characters.
void power_cli_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    quon_printf("%-30s: %s\r\n", key, value);
}

// Owns the key and value strings that property_value_out fills, and frees them when the command's
// printing ends. Copying is deleted so each string is freed exactly once. Keys are joined with
// '.', for example "BAT.level".
struct PropertyOut {
    PropertyValueContext context = {};

    PropertyOut() {
        context.key = quon_string_alloc();
        context.value = quon_string_alloc();
        context.out = power_cli_property;
        context.sep = '.';
    }
    ~PropertyOut() {
        quon_string_free(context.value);
        quon_string_free(context.key);
    }
    PropertyOut(const PropertyOut&) = delete;
    PropertyOut& operator=(const PropertyOut&) = delete;
};

// first and second fault register, bit 7 first; empty names are bits without a fault
const char* const kFault0Names[8] = {"IBAT_REG", "VBUS_OVP", "VBAT_OVP", "IBUS_OCP",
                                     "IBAT_OCP", "CONV_OCP", "VAC2_OVP", "VAC1_OVP"};
// Entries holding "" are skipped when printing.
const char* const kFault1Names[8] = {"VSYS_SHORT", "VSYS_OVP", "OTG_OVP", "OTG_UVP", "", "THERM_SHUT", "", ""};

// Prints one PowerInfo snapshot. "charged" takes precedence over "charging". The float voltages
// are cut to whole mV by the unsigned casts.
void power_cli_info(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    PropertyOut out;
    PropertyValueContext* ctx = &out.context;
    const char* state = info.is_full_charged ? "charged" : info.is_charging ? "charging" : "discharging";
    property_value_out(ctx, nullptr, 1, "state", state);
    property_value_out(ctx, "%u%%", 2, "BAT", "level", static_cast<unsigned>(info.charge));
    property_value_out(ctx, "%u mV", 2, "BAT", "voltage", static_cast<unsigned>(info.voltage_battery));
    property_value_out(ctx, "%d mA", 2, "BAT", "current", static_cast<int>(info.current_battery));
    property_value_out(ctx, "%.1f%%", 2, "BAT", "NTC", static_cast<double>(info.temperature_battery));
    property_value_out(ctx, "%u mV", 2, "USB", "voltage", static_cast<unsigned>(info.voltage_usb));
    property_value_out(ctx, "%u mA", 2, "USB", "current", static_cast<unsigned>(info.current_usb));
    property_value_out(ctx, "%u mA", 2, "USB", "current_limit", static_cast<unsigned>(info.charge_ilim_usb));
    property_value_out(ctx, "%u", 2, "charger", "enabled", info.charge_enabled ? 1u : 0u);
    property_value_out(ctx, "%u mA", 2, "charger", "current_limit", static_cast<unsigned>(info.charge_ilim_battery));
    property_value_out(ctx, "%.1fC", 2, "charger", "temperature", static_cast<double>(info.temperature_charger));
    const uint8_t* s = info.debug.charger_status;
    property_value_out(ctx, "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", s[0], s[1], s[2], s[3], s[4]);
    const uint8_t* f = info.debug.charger_fault;
    property_value_out(ctx, "%02X, %02X", 2, "charger", "fault_raw", f[0], f[1]);
    // Index i reads bit 7 - i, matching the names listed from bit 7 down. For example, f[0] = 0x40
    // prints VBUS_OVP as 1 (i = 1) and every other first-register fault as 0.
    for(unsigned i = 0; i < 8; i++) {
        property_value_out(ctx, "%u", 3, "charger", "fault", kFault0Names[i], (f[0] >> (7 - i)) & 1u);
    }
    for(unsigned i = 0; i < 8; i++) {
        if(kFault1Names[i][0] == '\0') continue;
        property_value_out(ctx, "%u", 3, "charger", "fault", kFault1Names[i], (f[1] >> (7 - i)) & 1u);
    }
}

// The loop stops at cap_number or at the array size, whichever is smaller. Each key is built from
// pdo_id, for example "PD.cap_3". Fixed supplies print voltage_min only, since their maximum
// equals it.
void power_cli_pd_info(Power* power) {
    PowerPdInfo pd;
    power_get_pd_info(power, &pd);
    PropertyOut out;
    PropertyValueContext* ctx = &out.context;
    property_value_out(ctx, "%u", 2, "PD", "cc_line", static_cast<unsigned>(pd.cc_line));
    property_value_out(ctx, "%u mA", 2, "PD", "passive_current_limit", static_cast<unsigned>(pd.passive_mode_current));
    property_value_out(ctx, "%u mV", 2, "PD", "voltage", static_cast<unsigned>(pd.voltage_set));
    property_value_out(ctx, "%u mA", 2, "PD", "current", static_cast<unsigned>(pd.current_max));
    property_value_out(ctx, "%u", 2, "PD", "mode_id", static_cast<unsigned>(pd.cap_id));
    property_value_out(ctx, "%u", 2, "PD", "capabilities_number", static_cast<unsigned>(pd.cap_number));
    for(unsigned i = 0; i < pd.cap_number && i < POWER_PD_CAPABILITIES_MAX; i++) {
        const PowerPdCapability* cap = &pd.cap[i];
        char key[16];
        // 16 bytes fit "cap_" plus the at most three digits of a uint8_t pdo_id.
        snprintf(key, sizeof(key), "cap_%u", cap->pdo_id);
        if(cap->is_fixed) {
            property_value_out(ctx, "FIX %u mV %u mA", 2, "PD", key, static_cast<unsigned>(cap->voltage_min),
                               static_cast<unsigned>(cap->current_max));
        } else {
            property_value_out(ctx, "PPS %u-%u mV %u mA", 2, "PD", key, static_cast<unsigned>(cap->voltage_min),
                               static_cast<unsigned>(cap->voltage_max), static_cast<unsigned>(cap->current_max));
        }
    }
}

// power_off refuses while USB is connected. Each refusal is followed by up to 1000 ms of waiting
// in 50 ms steps, checking for Ctrl+C or a broken pipe before each step. Once USB is gone, the
// power-off is queued and the function returns.
void power_cli_off(PipeSide* pipe, Power* power) {
    quon_printf("Disconnect USB for shutdown\r\n");
    // Flushed so the prompt is shown before the loop starts waiting.
    quon_thread_stdout_flush();
    // Ctrl+C (or a closed session) gives up, so the session is never held for ever
    while(!power_off(power)) {
        for(unsigned waited = 0; waited < POWER_CLI_OFF_RETRY_MS; waited += 50) {
            if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return;
            quon_delay_ms(50);
        }
    }
}

// The word after the sub-command ("" when there is none) and what is left after it.
struct Argument {
    QuonString* word = quon_string_alloc();
    QuonString* text = quon_string_alloc(); // the arguments as given, for the usage line

    // text is set before the word is read, so given() still holds the full argument string for the
    // usage line.
    explicit Argument(QuonString* args) {
        quon_string_set(text, args);
        // A missing word becomes "". For "reboot" that selects the normal reboot, and every number
        // parse rejects it.
        if(!args_read_string_and_trim(args, word)) quon_string_reset(word);
    }
    ~Argument() {
        quon_string_free(text);
        quon_string_free(word);
    }
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    const char* cstr() const { return quon_string_get_cstr(word); }
    const char* given() const { return quon_string_get_cstr(text); }
};

} // namespace

// Looks the word up in the table. An empty word means PowerRebootNormal, so "power reboot" alone
// equals "power reboot sw". An unknown word returns false and leaves *mode untouched.
bool power_cli_reboot_mode(const char* word, PowerRebootMode* mode) {
    static const struct {
        const char* word;
        PowerRebootMode mode;
    } modes[] = {{"", PowerRebootNormal},
                 {"sw", PowerRebootNormal},
                 {"hw", PowerRebootHardware},
                 {"u5", PowerRebootNormalU5},
                 {"917", PowerRebootNormal917}};
    for(const auto& m : modes) {
        if(std::strcmp(word, m.word) == 0) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

// Only "u5" and "917" are accepted. An empty word is refused, so DFU is never chosen by default.
bool power_cli_boot_mode(const char* word, PowerRebootMode* mode) {
    if(std::strcmp(word, "u5") == 0) {
        *mode = PowerRebootDfuU5;
        return true;
    }
    if(std::strcmp(word, "917") == 0) {
        *mode = PowerRebootDfu917;
        return true;
    }
    return false;
}

// Accepts a decimal number in [min, max] only. The first-character test refuses "", "+5", "-1" and
// " 5", which strtol alone would take. errno catches overflow, and *end catches trailing text such
// as "12mA". With max 1500, "1500" passes and "1501" fails.
bool power_cli_number(const char* word, long min, long max, long* value) {
    if(word[0] < '0' || word[0] > '9') return false; // no sign, no blank
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(word, &end, 10);
    if(errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

// The record stays open for the whole command and is closed at the end. The sub-command word is
// read first, and Argument then takes the word after it.
extern "C" void power_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)context;
    Power* power = static_cast<Power*>(quon_record_open(RECORD_POWER));
    QuonString* command = quon_string_alloc();
    // No sub-command leaves cmd empty, which falls through to the usage text.
    if(!args_read_string_and_trim(args, command)) quon_string_reset(command);
    const char* cmd = quon_string_get_cstr(command);
    Argument arg(args);
    PowerRebootMode mode;
    long number = 0;

    if(std::strcmp(cmd, "info") == 0) {
        power_cli_info(power);
    } else if(std::strcmp(cmd, "off") == 0) {
        power_cli_off(pipe, power);
    } else if(std::strcmp(cmd, "reboot") == 0) {
        if(power_cli_reboot_mode(arg.cstr(), &mode)) {
            power_reboot(power, mode);
        } else {
            cli_print_usage("power reboot", "<sw|hw|u5|917>", arg.given());
        }
    } else if(std::strcmp(cmd, "boot") == 0) {
        if(power_cli_boot_mode(arg.cstr(), &mode)) {
            power_reboot(power, mode);
        } else {
            cli_print_usage("power boot", "<u5|917>", arg.given());
        }
    } else if(std::strcmp(cmd, "ch") == 0) {
        // Only "0" and "1" are accepted.
        if(power_cli_number(arg.cstr(), 0, 1, &number)) {
            power_charge_enable(power, number == 1);
        } else {
            cli_print_usage("power ch", "<1|0>", arg.given());
        }
    } else if(std::strcmp(cmd, "ch_current") == 0) {
        // The range matches the check inside power_set_charge_current. A value that is too large
        // prints the usage instead of reaching that check.
        if(power_cli_number(arg.cstr(), 1, POWER_CHARGE_CURRENT_MAX_MA, &number)) {
            power_set_charge_current(power, static_cast<uint32_t>(number));
        } else {
            cli_print_usage("power ch_current", "<ma>", arg.given());
        }
    } else if(std::strcmp(cmd, "pd_info") == 0) {
        power_cli_pd_info(power);
    } else if(std::strcmp(cmd, "pd_set") == 0) {
        // Any voltage from 1 to 20000 mV is passed on. Whether the source offers it is decided by
        // the service.
        if(power_cli_number(arg.cstr(), 1, POWER_CLI_PD_VOLTAGE_MAX_MV, &number)) {
            power_set_pd_mode(power, static_cast<uint32_t>(number));
        } else {
            cli_print_usage("power pd_set", "<mv>", arg.given());
        }
    } else {
        power_cli_usage();
    }
    // Reached on every sub-command path, so the command string and the record are always released.
    quon_string_free(command);
    quon_record_close(RECORD_POWER);
}
