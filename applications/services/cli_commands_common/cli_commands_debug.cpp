// Debug-mode commands: driving the board's enable lines ("gpio") and the microcontroller's
// one-time-programmable area ("otp"). They exist only while the debug flag is set.

#include "cli_commands_common_i.h"

#include <core/thread.h>
#include <quon_hal_flash.h>
#include <quon_hal_gpio.h>
#include <quon_hal_nvm.h>

#include <cstring>

namespace {

// Binds a name typed on the command line to a board pin and the output mode that pin is set to
// before each write.
struct NamedPin {
    const char* name;
    const QuonHalGpioPin* pin;
    QuonHalGpioMode mode;
};

const NamedPin kPins[] = {
    {"en_back_disp", &gpio_oled_vcc_en, QuonHalGpioModeOutputPushPull},
    {"en_front_disp", &gpio_display_power, QuonHalGpioModeOutputOpenDrain},
    {"en_audio", &gpio_amp_enable, QuonHalGpioModeOutputPushPull},
};

// Size in bytes of each OTP region; region i starts at offset i * 128 in the OTP area, so OTP2
// starts at 128.
constexpr size_t kOtpRegionSize = 128;
const char* const kOtpRegions[] = {"OTP1", "OTP2", "OTP3", "OTP4"};

void print_gpio_usage() {
    quon_printf("Usage:\r\n");
    quon_printf("gpio <pin_name> <0|1>\t - Set gpio value\r\n");
    quon_printf("Pins: ");
    for(size_t i = 0; i < sizeof(kPins) / sizeof(kPins[0]); i++) {
        quon_printf("%s%s", i ? ", " : "", kPins[i].name);
    }
}

void print_otp_usage() {
    quon_printf("Usage:\r\n");
    quon_printf("otp <cmd>\r\n");
    quon_printf("Cmd list:\r\n");
    quon_printf("\tdump - dump OTP content\r\n");
    quon_printf("\tprogram - program OTP\r\n");
}

void print_otp_program_usage() {
    quon_printf("Usage:\r\n");
    quon_printf("otp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
    quon_printf("\tdata: 1 to 128 bytes as upper-case hexadecimal digits (0-9, A-F), two per byte\r\n");
}

/// Index of the region named `name`, or -1.
int otp_region(const QuonString* name) {
    // The index is the region number that otp_dump and otp_program multiply by kOtpRegionSize, so
    // the order of kOtpRegions fixes each region's offset.
    for(int i = 0; i < 4; i++) {
        if(quon_string_equal_str(name, kOtpRegions[i])) return i;
    }
    return -1;
}

int hex_digit(char c) {
    // Only upper-case letters are accepted, so "0a" is refused.
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Upper-case hex, an even number of digits, 1 to 128 bytes.
bool parse_hex(const QuonString* text, uint8_t* out, size_t* length) {
    const size_t digits = quon_string_size(text);
    // Examples: "ABC" has an odd digit count and fails; 258 digits would be 129 bytes and fail;
    // "C0FFEE" gives 3 bytes.
    if(digits == 0 || digits % 2 != 0 || digits / 2 > kOtpRegionSize) return false;
    for(size_t i = 0; i < digits; i += 2) {
        const int high = hex_digit(quon_string_get_char(text, i));
        const int low = hex_digit(quon_string_get_char(text, i + 1));
        if(high < 0 || low < 0) return false;
        // The first digit of each pair is the high nibble: "C0" gives 12 << 4 | 0 = 0xC0.
        out[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    *length = digits / 2;
    return true;
}

/// Reads characters until y/Y (true) or n/N (false); a broken pipe counts as no.
bool confirm(PipeSide* pipe) {
    // Flushes so the question is visible before the thread blocks on input.
    quon_thread_stdout_flush();
    for(;;) {
        char c;
        // Any other character is ignored, so typing "xn" cancels at the 'n'.
        if(pipe_receive(pipe, &c, 1) != 1) return false;
        if(c == 'y' || c == 'Y') return true;
        if(c == 'n' || c == 'N') {
            quon_printf("\r\nCancelled.");
            return false;
        }
    }
}

void otp_dump(QuonString* args) {
    const int region = otp_region(args);
    if(region < 0) {
        quon_printf("Usage:\r\n");
        quon_printf("otp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
        return;
    }
    // OTP2 reads from offset 128; 16 bytes are printed per line, giving 8 lines of "XX " entries.
    const uint8_t* data = quon_hal_flash_get_otp() + region * kOtpRegionSize;
    for(size_t i = 0; i < kOtpRegionSize; i++) {
        quon_printf("%02X ", data[i]);
        if(i % 16 == 15) quon_printf("\r\n");
    }
}

void otp_program(PipeSide* pipe, QuonString* args) {
    QuonString* name = quon_string_alloc();
    // Sized for the largest region; parse_hex writes no more than 128 bytes, so it cannot
    // overflow.
    uint8_t data[kOtpRegionSize];
    size_t length = 0;
    // Order matters: the region name is consumed from args first, so parse_hex sees only the data
    // that follows it; any failure short-circuits to the usage text.
    const bool ok = args_read_string_and_trim(args, name) && otp_region(name) >= 0 && parse_hex(args, data, &length);
    const int region = ok ? otp_region(name) : -1;
    // The name is freed before the interactive wait, so nothing stays allocated if the session
    // ends during confirm.
    quon_string_free(name);
    if(!ok) {
        print_otp_program_usage();
        return;
    }
    quon_printf("Warning! This operation is irreversible! Are you sure? y/n\r\n");
    if(!confirm(pipe)) return;
    quon_printf("Programming OTP...\r\n");
    // The offset is relative to the OTP area and only `length` bytes are written, so "OTP2 C0FFEE"
    // sets bytes 128 to 130 and leaves the rest of the region as it was.
    if(quon_hal_flash_program_otp(region * kOtpRegionSize, data, length)) {
        quon_printf("Done\r\n");
    } else {
        quon_printf("Programming error\r\n");
    }
}

} // namespace

extern "C" {

void cli_command_gpio(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    QuonString* name = quon_string_alloc();
    int value = -1;
    const NamedPin* found = nullptr;
    if(args_read_string_and_trim(args, name)) {
        // Compares against every table entry; with unique names at most one matches.
        for(const NamedPin& pin : kPins) {
            if(quon_string_equal_str(name, pin.name)) found = &pin;
        }
    }
    // After the name is read, the rest of args must be exactly "0" or "1", so "1x", "2" or a
    // missing value all fall through to the usage text before any integer is parsed.
    const bool value_ok =
        (quon_string_equal_str(args, "0") || quon_string_equal_str(args, "1")) && args_read_int_and_trim(args, &value);
    if(found && value_ok) {
        // The pin is put into its table mode on every call before the write, so it can be driven
        // even if nothing configured it earlier.
        quon_hal_gpio_init_simple(found->pin, found->mode);
        quon_hal_gpio_write(found->pin, value == 1);
        quon_printf("Pin %s => %u", found->name, static_cast<unsigned>(value));
    } else {
        print_gpio_usage();
    }
    quon_string_free(name);
}

void cli_command_otp(PipeSide* pipe, QuonString* args, void* context) {
    (void)context;
    QuonString* command = quon_string_alloc();
    if(!args_read_string_and_trim(args, command)) {
        print_otp_usage();
    } else if(quon_string_equal_str(command, "dump")) {
        otp_dump(args);
    } else if(quon_string_equal_str(command, "program")) {
        otp_program(pipe, args);
    } else {
        print_otp_usage();
    }
    quon_string_free(command);
}

void cli_commands_apply_debug_mode(CliRegistry* registry) {
    // Reads the flag on each call, so calling again after the flag changes brings the registry in
    // line with it.
    if(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug)) {
        cli_registry_add_command(registry, "gpio", CliCommandFlagParallelSafe, cli_command_gpio, nullptr);
        cli_registry_add_command(registry, "factory_reset", CliCommandFlagParallelSafe, cli_command_factory_reset,
                                 nullptr);
        cli_registry_add_command(registry, "otp", CliCommandFlagParallelSafe, cli_command_otp, nullptr);
    } else {
        cli_registry_delete_command(registry, "gpio");
        cli_registry_delete_command(registry, "factory_reset");
        cli_registry_delete_command(registry, "otp");
    }
}

} // extern "C"
