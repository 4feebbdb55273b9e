// Options and power-on of the virtual board.

#include "board.h"

#include "control_server.h"
#include "coproc_supervisor.h"

#include <board_pins.h>
#include <board_reset.h>
#include <usb_cable.h>
#include <quon_hal_host.h>
#include <virtual_board.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef KIVO_COPROC_DEFAULT_PATH
#define KIVO_COPROC_DEFAULT_PATH "kivo-coproc"
#endif

namespace {

// Filled by board_configure and read by power-on and the C accessors. Reset to defaults on each
// configure.
board::BoardOptions g_options;
// These three owners are created by board_power_on and released by board_power_off. powered_board
// and coproc_supervisor hand out their raw pointers, which are null while off.
std::unique_ptr<board::VirtualBoard> g_board;
std::unique_ptr<board::ControlServer> g_control;
std::unique_ptr<board::CoprocSupervisor> g_coproc;
bool g_shell = false;
bool g_card_layout = false;
// Stored as option/value pairs in command-line order and handed unchanged to the co-processor
// supervisor.
std::vector<std::string> g_wifi_args; // the Wi-Fi network's options, passed on to the co-processor model

const char kUsage[] =
    "Usage: kivo-sim [options]\n"
    "  --state DIR         board state folder (default ./sim-state)\n"
    "  --log-file FILE     write the log (serial port Usart6) to FILE instead of standard output\n"
    "  --sd-sectors N      size of the SD card image in 512-byte sectors (default 7744512);\n"
    "                      an existing image is grown or cut to N\n"
    "  --wav FILE          write everything the speaker plays to FILE (WAV, 44.1 kHz mono)\n"
    "  --coproc PATH       co-processor model program (default: the one built with the simulator)\n"
    "  --no-coproc         do not start the co-processor model\n"
    "  --usb-tap IFACE     connect the USB network to a TAP interface instead of the user-mode computer\n"
    "  --usb-http-port N   loopback port forwarded to the device's port 80 over USB (default 8080)\n"
    "  --usb-shell-port N  loopback port forwarded to the device's port 23 over USB (default 2323)\n"
    "  --usb-iperf-port N  loopback port forwarded to the device's iperf server over USB (default off)\n"
    "  --wifi-tap IFACE    join the co-processor's Wi-Fi radio to a TAP interface instead of its\n"
    "                      user-mode network\n"
    "  --wifi-http-port N  loopback port forwarded to the device's port 80 over Wi-Fi (default 8081)\n"
    "  --wifi-shell-port N loopback port forwarded to the device's port 23 over Wi-Fi (default 2324)\n"
    "  --wifi-iperf-port N loopback port forwarded to the device's iperf server over Wi-Fi (default off)\n"
    "  --card-layout       give a blank SD card the device's layout (two partitions, exFAT,\n"
    "                      label) and the built assets before the firmware starts; a card that\n"
    "                      has it is kept (`kivo-card assets` refreshes its assets)\n"
    "  --shell             run a shell session on this terminal (the log goes to\n"
    "                      <state>/console.log unless --log-file is given)\n"
    "  --help              print this text\n";

// Exit status 2 is used for bad options and 1 for setup failures.
[[noreturn]] void fail(const std::string& text, int status) {
    std::fprintf(stderr, "kivo-sim: %s\n", text.c_str());
    std::exit(status);
}

// Precedence: --coproc first, then the KIVO_COPROC environment variable, then the built-in
// default.
std::string coproc_program() {
    if(!g_options.coproc_path.empty()) return g_options.coproc_path;
    if(const char* env = std::getenv("KIVO_COPROC")) return env;
    return KIVO_COPROC_DEFAULT_PATH;
}

// Each step checks for null, so this can run before power-on has created everything. It serves as
// the before-exit hook, as board_stop_side_processes and as part of board_power_off.
void stop_side_processes() {
    usbcable::stop_far_end();
    // The control server's thread forwards events to the co-processor model: it stops first, so
    // nothing sends on the model's control socket while the supervisor closes it.
    if(g_control) g_control->stop();
    if(g_coproc) g_coproc->stop();
}

} // namespace

extern "C" {

bool board_shell_requested(void) {
    return g_shell;
}

bool board_card_layout_requested(void) {
    return g_card_layout;
}

const char* board_sd_image_path(void) {
    // The static string is reassigned on each call, so the returned pointer stays valid until the
    // next call. It reflects the state folder at call time.
    static std::string path;
    path = g_options.state_dir + "/sd.img";
    return path.c_str();
}

void board_stop_side_processes(void) {
    stop_side_processes();
}

const char* board_usage(void) {
    return kUsage;
}

// All state is reset first, so repeated calls (tests) start from defaults. argv is kept whole,
// program name included, for the reset re-execution. Parsing starts at index 1.
void board_configure(int argc, char** argv) {
    g_options = board::BoardOptions{};
    g_shell = false;
    g_card_layout = false;
    g_wifi_args.clear();
    for(int i = 0; i < argc; i++) g_options.argv.emplace_back(argv[i]);
    for(int i = 1; i < argc; i++) {
        std::string option = argv[i];
        // Advances i past the value, so the value is never parsed as an option. A missing value
        // ends with status 2.
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) fail("option " + option + " needs a value\n" + kUsage, 2);
            return argv[++i];
        };
        if(option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if(option == "--state") {
            g_options.state_dir = value();
            if(g_options.state_dir.empty()) fail("--state needs a folder", 2);
        } else if(option == "--log-file") {
            g_options.log_file = value();
        } else if(option == "--sd-sectors") {
            std::string text = value();
            uint64_t sectors = 0;
            // from_chars must consume the whole text: "12abc" stops at 'a' and is rejected. "512"
            // is below 1024 and rejected. "4294967296" is accepted.
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), sectors);
            if(ec != std::errc() || ptr != text.data() + text.size() || sectors < 1024 || sectors > (1ULL << 32))
                fail("--sd-sectors must be a number of sectors from 1024 to 4294967296", 2);
            g_options.sd_sectors = sectors;
        } else if(option == "--wav") {
            g_options.wav_file = value();
        } else if(option == "--coproc") {
            g_options.coproc_path = value();
        } else if(option == "--no-coproc") {
            g_options.no_coproc = true;
        } else if(option == "--shell") {
            g_shell = true;
        } else if(option == "--card-layout") {
            g_card_layout = true;
        } else if(option == "--usb-tap") {
            g_options.usb_tap = value();
        } else if(option == "--usb-http-port" || option == "--usb-shell-port" || option == "--usb-iperf-port") {
            std::string error;
            // The USB forward options are parsed and stored by the USB cable module. Only its
            // error text is checked here.
            usbcable::parse_board_option(option, value(), &error);
            if(!error.empty()) fail(error, 2);
        } else if(option == "--wifi-tap") {
            std::string iface = value();
            if(iface.empty()) fail("--wifi-tap needs an interface name", 2);
            g_wifi_args.insert(g_wifi_args.end(), {option, iface});
        } else if(option == "--wifi-http-port" || option == "--wifi-shell-port" || option == "--wifi-iperf-port") {
            std::string text = value();
            unsigned port = 0;
            // Parsing into an unsigned type rejects a leading minus, so "-1" fails. "70000" fails
            // the range check. "0" passes and means no forward.
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if(ec != std::errc() || ptr != text.data() + text.size() || port > 65535)
                fail(option + " must be a port number from 0 (no forward) to 65535", 2);
            g_wifi_args.insert(g_wifi_args.end(), {option, text});
        } else {
            fail("unknown option " + option + "\n" + kUsage, 2);
        }
    }
    // The terminal belongs to the shell session: the log goes to a file of the state folder
    // unless another was named (the "log" command still shows it in the session).
    if(g_shell && g_options.log_file.empty()) g_options.log_file = g_options.state_dir + "/console.log";
    // a reset passes this marker to the next run; it must not reach a later cold start
    const char* warm = std::getenv(board::kWarmResetVariable);
    // Only the exact value "1" means a warm start. Any other value, or none, is a cold start.
    g_options.warm_start = warm != nullptr && std::strcmp(warm, "1") == 0;
    unsetenv(board::kWarmResetVariable);
}

void board_power_on(void) {
    // Powering on without configure uses default options. With argc 0 the parse loop does nothing.
    if(g_options.argv.empty()) board_configure(0, nullptr);
    // Writes to a closed socket or pipe then fail with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    g_board = std::make_unique<board::VirtualBoard>(g_options);
    std::string error;
    if(!g_board->assemble(&error)) fail(error, 1);
    // assemble can succeed with an error text: a missing SD card is reported but not fatal.
    if(!error.empty()) std::fprintf(stderr, "kivo-sim: SD card absent: %s\n", error.c_str());
    board::set_current(g_board.get());
    // A fresh state folder: the factory programs the flash with this firmware.
    if(!board::flash_program_if_blank(&error)) fail(error, 1);
    board::VirtualBoard& b = *g_board;
    // A system reset requests a power cycle. Ship mode ends the program with its own message.
    // Every other action ends with the shut-down message, and all of them use status 0.
    b.charger.set_power_action_handler([](board::Bq25798Model::PowerAction action) {
        if(action == board::Bq25798Model::PowerAction::SystemReset) board::power_cycle();
        board::end_program(action == board::Bq25798Model::PowerAction::ShipMode ? "power off: charger in ship mode"
                                                                                : "power off: charger shut down",
                           0);
    });
    quon_hal_host_attach();
    b.start();
    usbcable::attach_to_board(b);
    board::set_before_exit_hook(stop_side_processes);

    // The supervisor is created even with --no-coproc, so the control server's forwarder always
    // has a non-null target.
    g_coproc = std::make_unique<board::CoprocSupervisor>();
    g_coproc->set_model_args(g_wifi_args);
    // If the co-processor model fails to start, the simulator only warns and keeps running. A
    // control server that fails to start is fatal.
    if(!g_options.no_coproc && !g_coproc->start(b, coproc_program(), &error))
        std::fprintf(stderr, "kivo-sim: co-processor model not started: %s\n", error.c_str());
    g_control = std::make_unique<board::ControlServer>();
    board::CoprocSupervisor* coproc = g_coproc.get();
    // The lambda holds the raw supervisor pointer. Power-off stops and frees the control server
    // before the supervisor, so the pointer is never used after the supervisor is gone.
    if(!g_control->start(
           b, [coproc](const std::string& event) { coproc->send_control(event); }, &error))
        fail(error, 1);
    std::fprintf(stderr, "kivo-sim: board control interface at %s\n", g_control->path().c_str());
}

// Undoes power-on: the hardware layer is detached first. The exit hook is cleared and the current
// board set to null before the board object is destroyed.
void board_power_off(void) {
    quon_hal_host_detach();
    stop_side_processes();
    g_control.reset();
    g_coproc.reset();
    board::set_before_exit_hook(nullptr);
    if(g_board) g_board->stop();
    board::set_current(nullptr);
    g_board.reset();
}

} // extern "C"

namespace board {
// Null while the board is off.
VirtualBoard* powered_board() {
    return g_board.get();
}
CoprocSupervisor* coproc_supervisor() {
    return g_coproc.get();
}
} // namespace board
