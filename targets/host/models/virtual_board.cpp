/*
 * Builds and runs the whole virtual board. assemble prepares the state folder, persistent files,
 * SD image, console and serial socket pairs, then wires the models through GPIO listeners and
 * board-state listeners. start and stop run the OLED tearing thread and the PD source. A
 * process-wide atomic pointer exposes the installed board to the hardware layer. The expected
 * order is construction, assemble, then start; the destructor stops the board and closes its
 * descriptors.
 */
#include "virtual_board.h"

#include "board_pins.h"
#include "serial_wire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace board {

namespace {
// Atomic, so threads of the hardware layer can read it without a lock.
std::atomic<VirtualBoard*> g_current{nullptr};
// At 60 Hz the tearing period is 1000000 / 60 = 16666 µs.
constexpr unsigned kTearingHz = 60;
} // namespace

VirtualBoard* current() {
    return g_current.load();
}

void set_current(VirtualBoard* board) {
    g_current.store(board);
}

uint64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500000 ns give 2000500 µs.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

VirtualBoard::VirtualBoard(BoardOptions opts) : options(std::move(opts)) {
    // -1 marks a descriptor that was never created, so the destructor closes only real ones and
    // the log port stays -1.
    for(unsigned i = 0; i < kSerialPorts; i++) serial_near[i] = serial_far[i] = -1;
}

VirtualBoard::~VirtualBoard() {
    stop();
    for(unsigned i = 0; i < kSerialPorts; i++) {
        if(serial_near[i] >= 0) ::close(serial_near[i]);
        if(serial_far[i] >= 0) ::close(serial_far[i]);
    }
    // Values 0..2 are the standard streams, which are never closed; the default of 1 is standard
    // output.
    if(console_fd > 2) ::close(console_fd);
}

std::string VirtualBoard::state_path(const char* name) const {
    return options.state_dir + "/" + name;
}

bool VirtualBoard::assemble(std::string* error) {
    auto fail = [&](const std::string& reason) {
        if(error) *error = reason;
        return false;
    };
    // EEXIST is accepted here; the stat below then rejects a plain file with that name.
    if(mkdir(options.state_dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot create state folder " + options.state_dir + ": " + std::strerror(errno));
    struct stat st {};
    if(stat(options.state_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(options.state_dir + " is not a folder");
    // Without warm_start this is a cold start, so the backup registers are cleared.
    if(!nvm.open(state_path("nvm.bin"), !options.warm_start)) return fail("cannot write " + state_path("nvm.bin"));
    if(!unique_id.open(state_path("uid.bin"))) return fail("cannot write " + state_path("uid.bin"));
    if(!otp.open(state_path("otp.bin"))) return fail("cannot write " + state_path("otp.bin"));
    // If the card image fails, assemble still continues and may return true with error filled in.
    std::string sd_error;
    if(!sd_card.open(state_path("sd.img"), options.sd_sectors.value_or(SdCardModel::kDefaultSectors),
                     options.sd_sectors.has_value(), &sd_error)) {
        // a broken image is a card that does not answer, not a reason to stop the board
        if(error) *error = sd_error;
    }
    // Derived from the unique ID, so the card's serial stays the same for one state folder across
    // runs.
    sd_card.set_serial(unique_id.word(0) ^ unique_id.word(2));
    if(!options.log_file.empty()) {
        console_fd = ::open(options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if(console_fd < 0) return fail("cannot open log file " + options.log_file + ": " + std::strerror(errno));
    }
    for(unsigned i = 0; i < kSerialPorts; i++) {
        // The log port gets no socket pair; its bytes go to console_fd.
        if(i == kLogPort) continue;
        int fds[2];
        if(!serial_wire_create(fds)) return fail(std::string("cannot create serial line: ") + std::strerror(errno));
        // Index 0 of the pair is the board's end and index 1 the outside end.
        serial_near[i] = fds[0];
        serial_far[i] = fds[1];
    }

    i2c.attach(Bh1730Model::kAddress, &light_sensor);
    i2c.attach(Bq25798Model::kAddress, &charger);
    // the charger's INT is open drain with a pull-up on the board
    gpio.drive_external(pins::charger_int, true);
    // From now on the charger model drives the INT pin level itself.
    charger.set_int_line_handler([this](bool level) { gpio.drive_external(pins::charger_int, level); });
    // Power changes update the charger and re-apply the cable to the Type-C port. Card changes set
    // the card's presence and drive the detect pin low while a card is present.
    state.add_listener([this](Change change) {
        if(change == Change::Power) {
            charger.on_state_changed();
            Surroundings now = state.get();
            typec.set_cable(now.usb_plugged, now.usb_cc_line);
        }
        if(change == Change::Card) {
            bool present = state.get().sd_present;
            sd_card.set_present(present);
            gpio.drive_external(pins::sd_detect, !present);
        }
    });
    // Listeners only fire on later changes, so the initial detect level and cable state are
    // applied here once.
    gpio.drive_external(pins::sd_detect, !state.get().sd_present);
    typec.set_cable(state.get().usb_plugged, state.get().usb_cc_line);
    gpio.add_listener(pins::display_power, [this](unsigned, bool level) { leds.set_power(level); });
    gpio.add_listener(pins::oled_vcc_enable, [this](unsigned, bool level) {
        oled.set_supply(level);
        // Wakes the tearing loop, so a newly enabled supply starts pulses without waiting out its
        // 100 ms sleep.
        tearing_wake_.notify_all();
    });
    gpio.add_listener(pins::amp_enable,
                      [this](unsigned, bool level) { amplifier.line_changed(level, monotonic_us()); });
    // Mirrors the current display_power level, since the listener only reports later changes.
    leds.set_power(gpio.level(pins::display_power));
    if(!options.wav_file.empty() && !sai.set_wav_output(options.wav_file))
        return fail("cannot write " + options.wav_file);
    return true;
}

void VirtualBoard::start() {
    std::lock_guard lock(tearing_mutex_);
    // A second start while the thread is running returns here, so pd_source.start is not repeated.
    if(tearing_thread_.joinable()) return;
    stopping_ = false;
    tearing_thread_ = std::thread([this] { tearing_loop(); });
    pd_source.start();
}

void VirtualBoard::stop() {
    {
        std::lock_guard lock(tearing_mutex_);
        // Set under tearing_mutex_, so the loop's wait predicate cannot miss it between checking
        // and sleeping.
        stopping_ = true;
    }
    tearing_wake_.notify_all();
    if(tearing_thread_.joinable()) tearing_thread_.join();
    pd_source.stop();
    sai.stop();
}

// The panel controller raises its FR line once per panel refresh while it has supply.
void VirtualBoard::tearing_loop() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(1000000 / kTearingHz);
    auto next = clock::now();
    std::unique_lock lock(tearing_mutex_);
    while(!stopping_) {
        // Without supply there are no pulses. Resetting next afterwards keeps the loop from firing
        // a run of catch-up pulses once supply returns.
        if(!gpio.level(pins::oled_vcc_enable)) {
            tearing_wake_.wait_for(lock, std::chrono::milliseconds(100));
            next = clock::now();
            continue;
        }
        // Adding to the previous deadline keeps a fixed 60 Hz schedule that does not drift by the
        // time spent pulsing.
        next += period;
        // The predicated wait returns true only when stopping_ is set; a timeout with stopping_
        // false means a pulse is due.
        if(tearing_wake_.wait_until(lock, next, [this] { return stopping_; })) break;
        // Releasing the mutex lets listeners of oled_fr run without it held and lets stop() take
        // it in the meantime.
        lock.unlock();
        gpio.drive_external(pins::oled_fr, true);
        gpio.drive_external(pins::oled_fr, false);
        lock.lock();
    }
}

} // namespace board
