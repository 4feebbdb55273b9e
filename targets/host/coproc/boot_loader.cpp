/*
 * Models the co-processor's boot loader as a state machine driven from outside. received() checks
 * each burst's line rate, then feeds it to the Kermit receiver during a transfer or passes it byte
 * by byte to key(), which walks the leader, menu, speed, slot and transfer states. Replies are not
 * sent at once: say() queues each with a due time and the rate in force, and poll() sends the due
 * ones in queue order. poll() also runs the leader prompt, the Kermit time-out and the install
 * delay, and poll_timeout_ms() tells the caller when the next of these falls due.
 */
#include "boot_loader.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace coproc {

namespace {

using namespace std::chrono_literals;

// the speed menu: key and rate
struct SpeedRow {
    char key;
    uint32_t baud;
};
// The menu keys are not in rate order: '5' gives 115200, the same as kBootLoaderBaud.
constexpr SpeedRow kSpeeds[] = {{'0', 9600}, {'1', 38400}, {'2', 230400}, {'3', 460800}, {'4', 921600}, {'5', 115200}};

constexpr auto kLeaderRepeat = 1000ms;
constexpr auto kMenuPause = 50ms; // the menu follows a reply as a burst of its own
// Delay between a complete transfer and the verdict; poll() calls install() once it has passed.
constexpr auto kInstallTime = 800ms;
// After a failed transfer the menu is shown again only after this delay.
constexpr auto kAfterFailure = 1000ms;

// A UART reads bytes sent within about 3 % of its own rate; anything else is garbage.
bool rate_matches(uint32_t sent, uint32_t own) {
    // Widening to 64 bits keeps diff * 100 from overflowing for any 32-bit rate. Example: at
    // 115200 the limit is 3456, so 112000 (diff 3200) matches and 9600 does not.
    const uint64_t diff = sent > own ? sent - own : own - sent;
    return diff * 100 <= uint64_t(own) * 3;
}

// Writes to path + ".new" and renames it over path, so a reader of path sees either the old image
// or the whole new one. Any failed step removes the temporary file and returns false.
bool write_atomically(const std::string& path, const std::vector<uint8_t>& data) {
    const std::string temporary = path + ".new";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if(f == nullptr) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose is checked as well, because buffered bytes may fail to reach the file only when it is
    // closed.
    ok = std::fclose(f) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if(!ok) unlink(temporary.c_str());
    return ok;
}

} // namespace

std::optional<BootLoaderFault> boot_loader_fault_parse(const std::string& word) {
    if(word == "none") return BootLoaderFault::None;
    if(word == "silent") return BootLoaderFault::Silent;
    if(word == "nak") return BootLoaderFault::Nak;
    if(word == "badseq") return BootLoaderFault::BadSequence;
    if(word == "failinstall") return BootLoaderFault::FailInstall;
    return std::nullopt;
}

// A missing or empty file, or a word that does not parse, gives None.
BootLoaderFault boot_loader_fault_read(const std::string& state_dir) {
    std::ifstream in(state_dir + "/coproc-boot-fault");
    std::string word;
    if(!(in >> word)) return BootLoaderFault::None;
    return boot_loader_fault_parse(word).value_or(BootLoaderFault::None);
}

BootLoader::BootLoader(Io io, std::string state_dir, BootLoaderFault fault)
    : io_(std::move(io)), state_dir_(std::move(state_dir)), fault_(fault), next_leader_prompt_(Clock::now()) {}

void BootLoader::note(const std::string& text) {
    if(io_.note) io_.note("boot loader: " + text);
}

void BootLoader::say(const std::string& text, Clock::time_point at) {
    pending_.push_back({at, text, baud_});
}

void BootLoader::show_menu(Clock::time_point at) {
    say("\r\n1 Load Wireless Firmware (Image No : 0-f)\r\n"
        "B Burn Wireless Firmware (Image No : 0-f)\r\n"
        "4 Burn M4 Image (Image No : 1-f)\r\n"
        "b Change UART Baud Rate\r\n"
        "Enter Next Command\r\n",
        at);
}

// A whole burst at the wrong rate is dropped, as a real UART would read garbage. The rate compared
// is the loader's current one, which the speed menu can change.
void BootLoader::received(const uint8_t* data, size_t size, uint32_t baud, Clock::time_point now) {
    if(fault_ == BootLoaderFault::Silent) return;
    if(!rate_matches(baud, baud_)) {
        note("bytes at " + std::to_string(baud) + " baud while at " + std::to_string(baud_) + ": garbage");
        return;
    }
    // During a transfer every byte goes to the Kermit receiver, so bytes inside the image never
    // reach key().
    if(state_ == State::Transfer) {
        const auto outcome = kermit_->feed(data, size, now);
        if(outcome == KermitReceiver::Outcome::Done) {
            note("received " + kermit_->file_name() + ", " + std::to_string(kermit_->file().size()) + " bytes");
            state_ = State::Installing;
            install_done_ = now + kInstallTime;
        } else if(outcome == KermitReceiver::Outcome::Failed) {
            note("transfer failed: " + kermit_->error());
            kermit_.reset();
            state_ = State::Menu;
            show_menu(now + kAfterFailure);
        }
        return;
    }
    for(size_t i = 0; i < size; i++) key(static_cast<char>(data[i]), now);
}

void BootLoader::key(char c, Clock::time_point now) {
    switch(state_) {
    // Only 'U' leaves the leader state; other bytes are ignored. The version goes out now and the
    // menu 50 ms later as a separate burst.
    case State::Leader:
        if(c == 'U') {
            say(std::string("\r\n") + kBootLoaderVersion + "\r\n", now);
            show_menu(now + kMenuPause);
            state_ = State::Menu;
        }
        return;
    case State::Menu:
        if(c == 'b') {
            std::string list = "\r\nSelect baud rate\r\n";
            for(const auto& row : kSpeeds) list += std::string(1, row.key) + " " + std::to_string(row.baud) + "\r\n";
            say(list, now);
            state_ = State::Speed;
        } else if(c == 'B' || c == '4') {
            kind_ = c == 'B' ? RpsKind::WirelessStack : RpsKind::Application;
            say(c == 'B' ? "\r\nEnter Wireless Image No(0-f)\r\n" : "\r\nEnter M4 Image No(1-f)\r\n", now);
            state_ = State::Slot;
        } else if(c > ' ' && c < 0x7F && c != 'U') {
            say("\r\nInvalid command\r\n", now);
            show_menu(now + kMenuPause);
        }
        return;
    // A listed key switches baud_ at once, with no reply at the old rate. The main side's next
    // leader must come at the new rate (921600 after '4'), or rate_matches drops it.
    case State::Speed:
        for(const auto& row : kSpeeds) {
            if(row.key == c) {
                note("line rate " + std::to_string(row.baud));
                baud_ = row.baud;
                state_ = State::NewLeader;
                return;
            }
        }
        // An unlisted key keeps the rate and returns to the menu.
        say("\r\nInvalid choice\r\n", now);
        show_menu(now + kMenuPause);
        state_ = State::Menu;
        return;
    // The echoed 'U' is queued with the new baud_, because say() records the rate at the moment of
    // the call.
    case State::NewLeader:
        if(c == 'U') {
            say("U", now); // the main side takes the new rate from this frame
            state_ = State::ConfirmLeader;
        }
        return;
    case State::ConfirmLeader:
        if(c == 'U') {
            say("\r\nBaud Rate was updated successfully!\r\n", now);
            show_menu(now + kMenuPause);
            state_ = State::Menu;
        }
        return;
    case State::Slot: {
        // Only lowercase hex is accepted. Application images also reject slot '0', matching the
        // 1-f in their prompt.
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if(!hex || (kind_ == RpsKind::Application && c == '0')) {
            say("\r\nInvalid image number\r\n", now);
            show_menu(now + kMenuPause);
            state_ = State::Menu;
            return;
        }
        say(kind_ == RpsKind::WirelessStack ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps) ", now);
        const auto fault = fault_ == BootLoaderFault::Nak           ? KermitReceiver::Fault::NakFirstData
                           : fault_ == BootLoaderFault::BadSequence ? KermitReceiver::Fault::BadSequenceFirstData
                                                                    : KermitReceiver::Fault::None;
        // The receiver's own bytes go straight to io_.send at the current rate, bypassing pending_
        // and its due times.
        kermit_ = std::make_unique<KermitReceiver>(
            [this](const uint8_t* data, size_t size) { io_.send(data, size, baud_); }, fault);
        state_ = State::Transfer;
        return;
    }
    case State::Transfer:
    case State::Installing: return;
    }
}

// Called from poll() once install_done_ has passed. The FailInstall fault reports failure without
// checking the image; otherwise only an image that rps_check accepts is written, to the path for
// its kind. Either way the receiver is freed and the menu shown again.
void BootLoader::install(Clock::time_point now) {
    std::string version, error;
    bool ok = false;
    if(fault_ == BootLoaderFault::FailInstall) {
        error = "install fault";
    } else if(rps_check(kermit_->file(), kind_, &version, &error)) {
        ok = write_atomically(rps_installed_path(state_dir_, kind_), kermit_->file());
        if(!ok) error = "cannot write the image";
    }
    note(ok ? "installed version " + version : "install failed: " + error);
    kermit_.reset();
    say(ok ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n", now);
    show_menu(now + kMenuPause);
    state_ = State::Menu;
}

void BootLoader::poll(Clock::time_point now) {
    if(fault_ == BootLoaderFault::Silent) return;
    // The leader prompt repeats every kLeaderRepeat until a 'U' moves the loader on.
    if(state_ == State::Leader && now >= next_leader_prompt_) {
        say("\r\nEnter 'U' to start\r\n", now);
        next_leader_prompt_ = now + kLeaderRepeat;
    }
    if(state_ == State::Transfer && kermit_->poll(now) == KermitReceiver::Outcome::Failed) {
        note("transfer failed: " + kermit_->error());
        kermit_.reset();
        state_ = State::Menu;
        show_menu(now + kAfterFailure);
    }
    if(state_ == State::Installing && now >= install_done_) install(now);
    // Entries go out strictly in queue order. A not-yet-due entry at the front, such as a menu
    // delayed by kAfterFailure, holds back everything behind it, even entries already due. Each
    // entry goes out at the rate recorded when it was queued.
    while(!pending_.empty() && pending_.front().at <= now) {
        const Pending p = std::move(pending_.front());
        pending_.pop_front();
        io_.send(reinterpret_cast<const uint8_t*>(p.text.data()), p.text.size(), p.baud);
    }
}

int BootLoader::poll_timeout_ms(Clock::time_point now) const {
    if(fault_ == BootLoaderFault::Silent) return -1;
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point at) {
        if(!next || at < *next) next = at;
    };
    if(state_ == State::Leader) consider(next_leader_prompt_);
    if(state_ == State::Transfer) consider(kermit_->deadline());
    if(state_ == State::Installing) consider(install_done_);
    // Only the front of pending_ counts, matching poll()'s in-order sending.
    if(!pending_.empty()) consider(pending_.front().at);
    if(!next) return -1;
    if(*next <= now) return 0;
    // duration_cast truncates, so one millisecond is added to wake after the deadline rather than
    // just before it: 2.4 ms left gives 3.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count()) + 1;
}

} // namespace coproc
