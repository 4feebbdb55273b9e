#pragma once

// Runs the co-processor model as a child process and follows the co-processor's reset line:
// the process stops while reset is held low and starts again when it is released, in its
// boot loader when the boot-select line is held low at that moment. A process that ends on
// its own is reported.
//
// The child gets its ends of the board's lines as inherited descriptors:
//   3  Usart1 (link)        4  Usart2 (boot loader)     (packet sockets, see serial_wire.h)
//   5  lines: text lines "irq 0" / "irq 1" both ways (the shared request line)
//   6  control: board → model "button <ok|back|start> <down|up>", "switch <0-4>",
//      "encoder <steps>"; model → board "status-light <r> <g> <b>"

#include <virtual_board.h>

#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace board {

class CoprocSupervisor {
public:
    ~CoprocSupervisor();
    /// Options the model process gets after its own (the Wi-Fi network's); set before start.
    void set_model_args(std::vector<std::string> args) { model_args_ = std::move(args); }
    bool start(VirtualBoard& board, const std::string& program, std::string* error);
    void stop();
    /// Forwards one control event line to the model (dropped while it is not running).
    void send_control(const std::string& event);
    /// True while the model process runs.
    bool running() const;
    bool in_boot_loader() const;
    /// Process id of the running model (-1 when none).
    pid_t pid() const;

private:
    void launch();
    void halt();
    void watch();
    void read_model();
    void on_reset_line(bool level);
    void on_irq_line(bool level);

    VirtualBoard* board_ = nullptr;
    std::string program_;
    std::vector<std::string> model_args_;
    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    bool boot_loader_ = false;
    bool stopping_ = false;
    bool relaunch_ = false;
    int lines_[2] = {-1, -1};
    int control_[2] = {-1, -1};
    int wake_[2] = {-1, -1};
    std::thread watcher_, reader_;
};

} // namespace board
