#pragma once

// The board control interface's endpoint: a Unix stream socket <state>/control.sock taking
// one command per line and answering one line per command (see control_commands.h).

#include "control_commands.h"

#include <atomic>
#include <string>
#include <thread>

namespace board {

class ControlServer {
public:
    ~ControlServer();
    /// Binds the socket (replacing a stale one) and starts serving. False with a reason.
    bool start(VirtualBoard& board, ControlEventSink sink, std::string* error);
    void stop();
    const std::string& path() const { return path_; }

private:
    void serve();

    VirtualBoard* board_ = nullptr;
    ControlEventSink sink_;
    std::string path_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace board
