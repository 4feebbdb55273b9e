#include "stage_coproc.h"

#include <kermit.h>
#include <serial_wire.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stage {

namespace {

constexpr uint32_t kLoaderBaud = 115200;
// The fastest row of the loader's speed menu: its key and rate.
constexpr char kFastKey = '4';
constexpr uint32_t kFastBaud = 921600;
// The loader speaks within this time while a dialogue is going on; silence longer ends the run.
constexpr int kIdleMs = 3000;
constexpr uint8_t kKermitTimeoutSeconds = 2;

void close_fd(int& fd) {
    if(fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

// The Kermit sender's I/O: the image from memory, packets onto Usart2 at the line's rate.
struct KermitIo {
    StageCoproc* coproc;
    const std::vector<uint8_t>* image;
    size_t at = 0;
    unsigned reported = 0; // last progress quarter logged

    static size_t read(void* context, uint8_t* buffer, size_t size) {
        auto* io = static_cast<KermitIo*>(context);
        const size_t n = std::min(size, io->image->size() - io->at);
        std::memcpy(buffer, io->image->data() + io->at, n);
        io->at += n;
        const unsigned quarter = unsigned(io->at * 4 / (io->image->size() + 1));
        if(quarter > io->reported) {
            io->reported = quarter;
            io->coproc->say_("co-processor upload " + std::to_string(quarter * 25) + "%");
        }
        return n;
    }
    static size_t send(void* context, const uint8_t* data, size_t size) {
        auto* io = static_cast<KermitIo*>(context);
        return io->coproc->send_bytes(data, size) ? size : 0;
    }
};

bool StageCoproc::start(const std::string& program, const std::string& state_dir, std::string* error) {
    int link[2], boot[2], lines[2], control[2];
    if(!board::serial_wire_create(link)) {
        *error = std::string("cannot create the co-processor lines: ") + std::strerror(errno);
        return false;
    }
    if(!board::serial_wire_create(boot)) {
        *error = std::string("cannot create the co-processor lines: ") + std::strerror(errno);
        ::close(link[0]);
        ::close(link[1]);
        return false;
    }
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lines) != 0 ||
       socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
        *error = std::string("cannot create the co-processor lines: ") + std::strerror(errno);
        for(int fd : {link[0], link[1], boot[0], boot[1]}) ::close(fd);
        return false;
    }
    link_ = link[0];
    boot_ = boot[0];
    lines_ = lines[0];
    control_ = control[0];
    const int far[4] = {link[1], boot[1], lines[1], control[1]};
    if(::access(program.c_str(), X_OK) != 0) {
        *error = "co-processor model " + program + " not found";
        for(int fd : far) ::close(fd);
        return false;
    }
    // Reset with boot-select held: the co-processor comes up in its boot loader.
    std::vector<std::string> args = {program, "--state", state_dir, "--boot-loader"};
    std::vector<char*> argv;
    for(auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if(pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int moved[4];
        for(int i = 0; i < 4; i++) moved[i] = fcntl(far[i], F_DUPFD, 10);
        for(int i = 0; i < 4; i++) {
            if(moved[i] < 0 || dup2(moved[i], 3 + i) < 0) _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    for(int fd : far) ::close(fd);
    if(pid < 0) {
        *error = std::string("cannot start the co-processor model: ") + std::strerror(errno);
        return false;
    }
    pid_ = pid;
    baud_ = kLoaderBaud;
    rx_.clear();
    say_("co-processor reset into its boot loader");

    // The leader prompt, then the speed menu: the image goes at the fastest rate.
    if(!wait_for("Enter 'U'", kIdleMs, error) || !send("U") || !wait_for("Change UART Baud Rate\r\n", kIdleMs, error) ||
       !send("b") || !wait_for("5 115200\r\n", kIdleMs, error) || !send(std::string(1, kFastKey)))
        return false;
    baud_ = kFastBaud;
    // The loader answers the first 'U' at its new rate with 'U', the second with its verdict.
    if(!send("U") || !wait_for("U", kIdleMs, error) || !send("U") ||
       !wait_for("Baud Rate was updated successfully!", kIdleMs, error))
        return false;
    say_("co-processor boot loader at " + std::to_string(baud_) + " baud");
    return true;
}

bool StageCoproc::install(const std::vector<uint8_t>& image, bool stack, int install_timeout_ms, std::string* error) {
    if(pid_ <= 0) {
        *error = "co-processor not in its boot loader";
        return false;
    }
    if(!wait_for("Enter Next Command", kIdleMs, error) || !send(stack ? "B" : "4") ||
       !wait_for(stack ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)", kIdleMs, error) ||
       !send(stack ? "0" : "1") ||
       !wait_for(stack ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)", kIdleMs, error))
        return false;

    KermitIo io{this, &image};
    const kermit_io_t table = {KermitIo::read, KermitIo::send};
    kermit_t* kermit = kermit_alloc(&table, &io);
    bool ok = kermit_start(kermit, kKermitTimeoutSeconds);
    if(!ok) *error = "Kermit transfer could not start";
    while(ok && kermit_is_active(kermit)) {
        if(!receive(kIdleMs)) {
            *error = "Kermit transfer: no answer from the boot loader";
            ok = false;
        } else if(!kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(rx_.data()), rx_.size())) {
            *error = "Kermit transfer refused by the boot loader";
            ok = false;
        }
        rx_.clear(); // every byte of a transfer is the receiver's
    }
    kermit_free(kermit);
    if(!ok) return false;
    say_("co-processor upload complete, awaiting installation");

    // The verdict, then the menu again for the next image.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(install_timeout_ms);
    while(true) {
        if(rx_.find("Upgradation Successful") != std::string::npos) break;
        if(rx_.find("Upgradation Failed") != std::string::npos) {
            *error = "boot loader reported Upgradation Failed";
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0 || !receive(int(left.count()))) {
            *error = "no verdict from the boot loader";
            return false;
        }
    }
    rx_.erase(0, rx_.find("Upgradation Successful") + std::strlen("Upgradation Successful"));
    return true;
}

void StageCoproc::stop() {
    if(pid_ > 0) {
        // Reset without boot-select: this boot loader ends here, and the firmware's board starts
        // the co-processor again in normal operation.
        ::kill(pid_, SIGKILL);
        int status = 0;
        while(waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        say_("co-processor reset to normal operation");
    }
    close_fd(link_);
    close_fd(boot_);
    close_fd(lines_);
    close_fd(control_);
}

// One burst from the loader; bytes sent at another rate than ours are garbage and dropped.
bool StageCoproc::receive(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> packet;
    while(true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) return false;
        uint32_t baud = 0;
        if(!board::serial_wire_receive(boot_, baud, packet, int(left.count()))) return false;
        if(board::serial_baud_matches(baud, baud_)) {
            rx_.append(packet.begin(), packet.end());
            return true;
        }
    }
}

// Waits until `text` has arrived, each burst allowing `idle_ms` more; what came before it
// (and the text itself) is consumed.
bool StageCoproc::wait_for(const std::string& text, int idle_ms, std::string* error) {
    size_t found;
    while((found = rx_.find(text)) == std::string::npos) {
        if(!receive(idle_ms)) {
            std::string shown;
            for(char c : text)
                shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
            *error = "boot loader silent while waiting for \"" + shown + "\"";
            return false;
        }
    }
    rx_.erase(0, found + text.size());
    return true;
}

bool StageCoproc::send(const std::string& text) {
    return send_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool StageCoproc::send_bytes(const uint8_t* data, size_t size) {
    return board::serial_wire_send(boot_, baud_, data, size, kIdleMs) == size;
}

} // namespace stage
