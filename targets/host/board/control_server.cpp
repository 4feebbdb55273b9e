/*
 * Serves the control commands over a Unix stream socket on one background thread. start binds the
 * socket under the state folder, removing any stale file first, and spawns serve. serve polls a
 * wake pipe, the listening socket and up to 16 clients, splits each client's bytes into lines and
 * answers every line through run_control_command. stop writes a byte into the wake pipe so the
 * poll returns, joins the thread, closes the descriptors and removes the socket file. Because
 * commands run on the server thread, the board and the sink are touched from that thread.
 */
#include "control_server.h"

#include <virtual_board.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace board {

namespace {
constexpr size_t kMaxClients = 16;
constexpr size_t kMaxLine = 4096;

struct Client {
    int fd;
    std::string buffer;
};

// Loops because a stream send may accept only part of the line. It gives up silently on the first
// error. MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE in the process.
void answer(int fd, const std::string& text) {
    std::string line = text + "\n";
    size_t done = 0;
    while(done < line.size()) {
        ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if(n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
} // namespace

ControlServer::~ControlServer() {
    stop();
}

bool ControlServer::start(VirtualBoard& board, ControlEventSink sink, std::string* error) {
    board_ = &board;
    sink_ = std::move(sink);
    path_ = board.state_path("control.sock");
    sockaddr_un address{};
    // sun_path needs room for the terminating NUL, so a path exactly as long as the array is
    // already too long.
    if(path_.size() >= sizeof(address.sun_path)) {
        if(error) *error = "control socket path too long: " + path_;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Creating the wake pipe last means that stop() in the failure branch finds any pipe ends at
    // -1 and closes only what exists.
    if(listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
       listen(listen_fd_, 8) != 0 || pipe2(wake_fds_, O_CLOEXEC) != 0) {
        if(error) *error = "cannot listen on " + path_ + ": " + std::strerror(errno);
        stop();
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ControlServer::stop() {
    // The byte is never read, so the wake end stays readable and serve leaves its loop on the next
    // poll.
    if(wake_fds_[1] >= 0) {
        char byte = 0;
        ssize_t ignored = ::write(wake_fds_[1], &byte, 1);
        (void)ignored;
    }
    if(thread_.joinable()) thread_.join();
    for(int& fd : wake_fds_) {
        if(fd >= 0) ::close(fd);
        fd = -1;
    }
    if(listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(path_.c_str());
    }
    listen_fd_ = -1;
}

void ControlServer::serve() {
    std::vector<Client> clients;
    while(true) {
        // The poll list is rebuilt on each pass. Entries from index 2 onward line up with the
        // clients vector in order, which the loop below relies on.
        std::vector<pollfd> fds = {{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for(auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if(poll(fds.data(), fds.size(), -1) < 0) {
            if(errno == EINTR) continue;
            break;
        }
        if(fds[0].revents) break;
        if(fds[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // A client over the limit is accepted only so that it can be told why, and is then
            // closed at once.
            if(fd >= 0 && clients.size() >= kMaxClients) {
                answer(fd, "ERR too many clients");
                ::close(fd);
            } else if(fd >= 0) {
                clients.push_back({fd, {}});
            }
        }
        for(size_t i = 2; i < fds.size(); i++) {
            if(!fds[i].revents) continue;
            // Closed clients are only marked with fd -1 here and removed after the loop, so that
            // clients[i - 2] stays aligned with fds[i].
            Client& c = clients[i - 2];
            char data[1024];
            ssize_t n = recv(c.fd, data, sizeof(data), 0);
            if(n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            c.buffer.append(data, static_cast<size_t>(n));
            size_t end;
            while((end = c.buffer.find('\n')) != std::string::npos) {
                std::string line = c.buffer.substr(0, end);
                c.buffer.erase(0, end + 1);
                // Strips one trailing carriage return so that clients sending CRLF line ends get
                // the same parsing.
                if(!line.empty() && line.back() == '\r') line.pop_back();
                answer(c.fd, line.size() > kMaxLine ? "ERR line too long" : run_control_command(*board_, line, sink_));
            }
            // Checked after the complete lines are drained, so only an unterminated tail longer
            // than 4096 bytes closes the client.
            if(c.buffer.size() > kMaxLine) {
                answer(c.fd, "ERR line too long");
                ::close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    for(auto& c : clients) ::close(c.fd);
}

} // namespace board
