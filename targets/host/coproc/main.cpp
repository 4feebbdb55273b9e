// Co-processor model process. The board starts it at power-on and after each co-processor
// reset, with its ends of the lines on descriptors 3 (Usart1, link), 4 (Usart2, boot
// loader), 5 (shared request line) and 6 (control events from the board). For now it keeps
// the lines open and drains them; the link protocol, the boot loader dialogue, the keys and
// the status lights come with the co-processor's own behaviour.

#include <serial_wire.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLinkFd = 3, kBootFd = 4, kLinesFd = 5, kControlFd = 6;

void usage() {
    std::fputs("Usage: kivo-coproc [--state DIR] [--boot-loader] [--verbose]\n"
               "Started by kivo-sim with its lines on descriptors 3 to 6.\n",
               stderr);
}

} // namespace

int main(int argc, char** argv) {
    bool boot_loader = false, verbose = false;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--boot-loader") boot_loader = true;
        else if(arg == "--verbose") verbose = true;
        else if(arg == "--state" && i + 1 < argc) i++;
        else {
            usage();
            return 2;
        }
    }
    for(int fd : {kLinkFd, kBootFd, kLinesFd, kControlFd}) {
        if(fcntl(fd, F_GETFD) < 0) {
            std::fprintf(stderr, "kivo-coproc: descriptor %d is not open; run it through kivo-sim\n", fd);
            return 2;
        }
    }
    if(verbose) std::fprintf(stderr, "kivo-coproc: started%s\n", boot_loader ? " in boot loader mode" : "");
    std::vector<uint8_t> packet;
    char text[512];
    while(true) {
        pollfd fds[4] = {{kLinkFd, POLLIN, 0}, {kBootFd, POLLIN, 0}, {kLinesFd, POLLIN, 0}, {kControlFd, POLLIN, 0}};
        if(poll(fds, 4, -1) < 0) {
            if(errno == EINTR) continue;
            return 1;
        }
        for(int i = 0; i < 2; i++) {
            uint32_t baud = 0;
            if((fds[i].revents & POLLIN) && board::serial_wire_receive(fds[i].fd, baud, packet, 0) && verbose)
                std::fprintf(stderr, "kivo-coproc: %s: %zu bytes at %u baud\n", i == 0 ? "usart1" : "usart2", packet.size(), baud);
        }
        for(int i = 2; i < 4; i++) {
            if(!fds[i].revents) continue;
            ssize_t n = recv(fds[i].fd, text, sizeof(text) - 1, 0);
            if(n <= 0) return 0; // the board is gone
            text[n] = '\0';
            if(verbose) std::fprintf(stderr, "kivo-coproc: %s: %s", i == 2 ? "line" : "control", text);
        }
    }
}
