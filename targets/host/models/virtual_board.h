#pragma once

// The whole virtual board: its options, its state folder and every chip model, wired together
// the way the real board's lines connect them. The hardware layer reaches the models through
// `board::current()`; the control interface changes the surroundings through `state`.

#include "bh1730_model.h"
#include "board_state.h"
#include "bq25798_model.h"
#include "gpio_model.h"
#include "i2c_bus.h"
#include "led_matrix_model.h"
#include "ns4168_model.h"
#include "pd_source_runner.h"
#include "sai_model.h"
#include "sd_card_model.h"
#include "ssd1320_model.h"
#include "state_files.h"
#include "typec_port.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace board {

struct BoardOptions {
    std::string state_dir = "./sim-state";
    std::string log_file; // empty: standard output
    std::optional<uint64_t> sd_sectors;
    std::string wav_file;    // empty: sound goes nowhere
    std::string usb_tap;     // reserved for the USB network
    std::string coproc_path; // empty: the one built beside the simulator
    bool no_coproc = false;
    bool warm_start = false;       // set when the program re-executed itself for a reset
    std::vector<std::string> argv; // for the reset re-execution
};

constexpr unsigned kSerialPorts = 6; // Usart1, Usart2, Usart3, Uart4, Uart5, Usart6
constexpr unsigned kLogPort = 5;     // Usart6 carries the log to the console

class VirtualBoard {
public:
    explicit VirtualBoard(BoardOptions options);
    ~VirtualBoard();
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    /// Creates the state folder and its files, opens the card image and the console, wires the
    /// models to the pins and creates the serial lines. False with a reason on failure.
    bool assemble(std::string* error);
    /// Starts the free-running parts: the OLED's tearing signal, the USB power source.
    void start();
    void stop();

    std::string state_path(const char* name) const;

    BoardOptions options;
    BoardState state;
    GpioModel gpio;
    I2cBus i2c;
    Bh1730Model light_sensor{state};
    Bq25798Model charger{state};
    Ssd1320Model oled;
    LedMatrixModel leds;
    Ns4168Model amplifier;
    SaiModel sai;
    SdCardModel sd_card;
    TypecPort typec;
    /// The power source on the far end of the USB-C cable; VBUS goes to the charger.
    PdSourceRunner pd_source{typec, [this](unsigned mv) { charger.set_vbus_mv(mv); }};
    NvmBlock nvm;
    UniqueId unique_id;
    OtpArea otp;

    /// Board end and far end of each serial line (-1 for the log port, which is the console).
    int serial_near[kSerialPorts];
    int serial_far[kSerialPorts];
    /// Where the log port's bytes go: standard output or the log file.
    int console_fd = 1;

private:
    void tearing_loop();
    std::thread tearing_thread_;
    std::mutex tearing_mutex_;
    std::condition_variable tearing_wake_;
    bool stopping_ = false;
};

/// The board the hardware layer works on (null before one is installed).
VirtualBoard* current();
void set_current(VirtualBoard* board);

/// Microseconds of the host's monotonic clock.
uint64_t monotonic_us();

} // namespace board
