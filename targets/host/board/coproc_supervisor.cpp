/*
 * Runs the co-processor model as a forked child and keeps it in step with the board's reset line
 * through GPIO listeners. Releasing reset launches the model, and pulling reset low kills it. Two
 * threads share the child's pid under mutex_. watch reaps the child, relaunches it when a launch
 * arrived while the old one was still being reaped, and reports exits that neither reset nor stop
 * explains. read_model turns text lines from the model into GPIO and status-light changes. The
 * wake pipe ends both threads during stop, which first kills the child.
 */
#include "coproc_supervisor.h"

#include <board_pins.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace board {

namespace {

// Only a console descriptor above 2 gets a second copy, so a console already on a standard stream
// is not written twice.
void report(VirtualBoard& b, const std::string& text) {
    std::string line = "[board] " + text + "\r\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    if(b.console_fd > 2) ignored = ::write(b.console_fd, line.data(), line.size());
    (void)ignored;
}

// MSG_DONTWAIT drops the text instead of blocking when the socket buffer is full, and MSG_NOSIGNAL
// avoids SIGPIPE after the child has gone.
void send_text(int fd, const char* text) {
    if(fd >= 0) {
        ssize_t ignored = send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
    }
}

} // namespace

CoprocSupervisor::~CoprocSupervisor() {
    stop();
}

bool CoprocSupervisor::start(VirtualBoard& board, const std::string& program, std::string* error) {
    board_ = &board;
    program_ = program;
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lines_) != 0 ||
       socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control_) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        if(error) *error = std::string("cannot create the co-processor lines: ") + std::strerror(errno);
        return false;
    }
    if(access(program_.c_str(), X_OK) != 0) {
        if(error) *error = "co-processor model " + program_ + " not found";
        return false;
    }
    // the board's pull-ups on the shared lines
    board.gpio.drive_external(pins::coproc_reset, true);
    board.gpio.drive_external(pins::coproc_boot_select, true);
    board.gpio.drive_external(pins::coproc_irq, true);
    board.gpio.add_listener(pins::coproc_reset, [this](unsigned, bool level) { on_reset_line(level); });
    board.gpio.add_listener(pins::coproc_irq, [this](unsigned, bool level) { on_irq_line(level); });
    launch();
    watcher_ = std::thread([this] { watch(); });
    reader_ = std::thread([this] { read_model(); });
    return true;
}

void CoprocSupervisor::launch() {
    std::lock_guard lock(mutex_);
    if(stopping_) return;
    if(pid_ > 0) {
        relaunch_ = true; // the old process is still being reaped; start once it is gone
        return;
    }
    // A low boot-select level at launch time selects the boot loader, and that choice holds for
    // the life of this process.
    boot_loader_ = !board_->gpio.level(pins::coproc_boot_select);
    std::vector<std::string> args = {program_, "--state", board_->options.state_dir};
    if(boot_loader_) args.push_back("--boot-loader");
    args.insert(args.end(), model_args_.begin(), model_args_.end());
    std::vector<char*> argv;
    for(auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The order fixes the child's descriptor numbers 3, 4, 5 and 6. The near ends of lines_ and
    // control_ stay in the parent.
    const int fds[4] = {board_->serial_far[0], board_->serial_far[1], lines_[1], control_[1]};
    pid_t pid = fork();
    if(pid == 0) {
        // The child receives SIGTERM if the parent dies, so the model does not outlive the board.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // move the four ends above the target numbers first, then into place
        int moved[4];
        // Copying to 10 or above first stops dup2 into 3..6 from overwriting a source descriptor
        // that already has one of those numbers. The copies lack FD_CLOEXEC, so they remain open
        // in the model.
        for(int i = 0; i < 4; i++) moved[i] = fcntl(fds[i], F_DUPFD, 10);
        for(int i = 0; i < 4; i++) {
            if(moved[i] < 0 || dup2(moved[i], 3 + i) < 0) _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;
}

void CoprocSupervisor::halt() {
    pid_t pid;
    {
        std::lock_guard lock(mutex_);
        pid = pid_;
    }
    if(pid > 0) kill(pid, SIGKILL);
}

void CoprocSupervisor::watch() {
    while(true) {
        pid_t pid;
        {
            std::lock_guard lock(mutex_);
            if(stopping_ && pid_ <= 0) return;
            pid = pid_;
        }
        // With no child running, this waits up to 50 ms on the wake pipe, so stop is noticed
        // promptly without spinning.
        if(pid <= 0) {
            pollfd p{wake_[0], POLLIN, 0};
            poll(&p, 1, 50);
            continue;
        }
        int status = 0;
        pid_t r = waitpid(pid, &status, 0);
        if(r < 0 && errno == EINTR) continue;
        bool expected, relaunch;
        {
            std::lock_guard lock(mutex_);
            pid_ = -1;
            // An exit counts as expected during stop, during a pending relaunch, or while reset is
            // held low. Only other exits are reported.
            expected = stopping_ || relaunch_ || !board_->gpio.level(pins::coproc_reset);
            // The relaunch happens only if reset is still high, since a reset pulled low since
            // then means the model should stay down.
            relaunch = relaunch_ && !stopping_ && board_->gpio.level(pins::coproc_reset);
            relaunch_ = false;
        }
        if(relaunch) launch();
        if(!expected) {
            std::string how = WIFEXITED(status)     ? "exited with status " + std::to_string(WEXITSTATUS(status))
                              : WIFSIGNALED(status) ? std::string("was killed by signal ") + strsignal(WTERMSIG(status))
                                                    : "ended";
            report(*board_, "co-processor model " + how);
        }
    }
}

void CoprocSupervisor::read_model() {
    // Index 0 buffers the lines socket and index 1 the control socket. Both are parsed by the same
    // rules, so either socket can carry any of these lines.
    std::string pending[2];
    while(true) {
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {lines_[0], POLLIN, 0}, {control_[0], POLLIN, 0}};
        // EINTR falls through with whatever revents poll left, and the recv below is non-blocking,
        // so a spurious entry does no harm.
        if(poll(fds, 3, -1) < 0 && errno != EINTR) return;
        if(fds[0].revents) return;
        for(int i = 0; i < 2; i++) {
            if(!fds[i + 1].revents) continue;
            char data[512];
            ssize_t n = recv(fds[i + 1].fd, data, sizeof(data), MSG_DONTWAIT);
            if(n <= 0) continue;
            pending[i].append(data, static_cast<size_t>(n));
            size_t end;
            while((end = pending[i].find('\n')) != std::string::npos) {
                std::string line = pending[i].substr(0, end);
                pending[i].erase(0, end + 1);
                unsigned r, g, b;
                if(line == "irq 0")
                    board_->gpio.drive_external(pins::coproc_irq, false);
                else if(line == "irq 1")
                    board_->gpio.drive_external(pins::coproc_irq, true);
                else if(std::sscanf(line.c_str(), "status-light %u %u %u", &r, &g, &b) == 3 && r < 256 && g < 256 &&
                        b < 256)
                    board_->state.update(Change::StatusLight, [&](Surroundings& s) {
                        s.status_light =
                            StatusLight{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
                    });
            }
            // Clearing an unterminated buffer over 4096 bytes throws that data away, which keeps
            // one unending line from growing memory without limit.
            if(pending[i].size() > 4096) pending[i].clear(); // a model that never ends its lines
        }
    }
}

void CoprocSupervisor::on_reset_line(bool level) {
    if(level)
        launch();
    else
        halt();
}

void CoprocSupervisor::on_irq_line(bool level) {
    send_text(lines_[0], level ? "irq 1\n" : "irq 0\n");
}

void CoprocSupervisor::send_control(const std::string& event) {
    std::string line = event + "\n";
    send_text(control_[0], line.c_str());
}

bool CoprocSupervisor::running() const {
    std::lock_guard lock(mutex_);
    return pid_ > 0;
}

pid_t CoprocSupervisor::pid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

bool CoprocSupervisor::in_boot_loader() const {
    std::lock_guard lock(mutex_);
    return pid_ > 0 && boot_loader_;
}

void CoprocSupervisor::stop() {
    {
        std::lock_guard lock(mutex_);
        // A repeated stop returns here once the threads are joined. The first call sets stopping_
        // before the kill, so launch() will not start a new child.
        if(stopping_ && !watcher_.joinable()) return;
        stopping_ = true;
    }
    halt();
    if(wake_[1] >= 0) {
        char byte = 0;
        // The byte is never read, so both threads see the wake end as readable: read_model
        // returns, and watch exits once the killed child is reaped.
        ssize_t ignored = ::write(wake_[1], &byte, 1);
        (void)ignored;
    }
    if(watcher_.joinable()) watcher_.join();
    if(reader_.joinable()) reader_.join();
    for(int* pair : {lines_, control_, wake_}) {
        for(int i = 0; i < 2; i++) {
            if(pair[i] >= 0) ::close(pair[i]);
            pair[i] = -1;
        }
    }
}

} // namespace board
