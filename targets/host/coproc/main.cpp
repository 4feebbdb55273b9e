// Co-processor model process. The board starts it at power-on and after each co-processor
// reset, with its ends of the lines on descriptors 3 (Usart1, link), 4 (Usart2, boot
// loader), 5 (shared request line, "irq 0"/"irq 1" both ways) and 6 (control events from the
// board, "status-light r g b" back). The link behaviour lives in CoprocModel; this file only
// moves bytes between it and the descriptors and the network behind the Wi-Fi radio. Started
// with --boot-loader it runs the boot loader on Usart2 instead (the link stays unread).

#include "boot_loader.h"
#include "coproc_model.h"
#include "line_pacer.h"

#include <serial_wire.h>
#include <state_files.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kLinkFd = 3, kBootFd = 4, kLinesFd = 5, kControlFd = 6;

void usage() {
    std::fputs("Usage: kivo-coproc [--state DIR] [--boot-loader] [--verbose] [--wifi-tap IFACE]\n"
               "                   [--wifi-http-port N] [--wifi-shell-port N] [--wifi-iperf-port N]\n"
               "Started by kivo-sim with its lines on descriptors 3 to 6.\n",
               stderr);
}

bool parse_port(const std::string& text, int& port) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

// The radio's MAC address: locally administered, 02:4B:57 and the board's unique-ID bytes the
// device's own address is made of, so each state folder has its own radio.
std::array<uint8_t, 6> radio_mac(const std::string& state_dir) {
    board::UniqueId uid;
    if(state_dir.empty() || !uid.open(state_dir + "/uid.bin")) return {0x02, 0x4B, 0x57, 0, 0, 1};
    return {0x02,
            0x4B,
            0x57,
            static_cast<uint8_t>(uid.word(0) >> 16),
            static_cast<uint8_t>(uid.word(0)),
            static_cast<uint8_t>(uid.word(1) >> 16)};
}

void send_line(int fd, const std::string& line) {
    std::string text = line + "\n";
    size_t done = 0;
    while(done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Splits a text stream into lines; false when the peer has gone.
bool read_lines(int fd, std::string& pending, const std::function<void(const std::string&)>& handle) {
    char data[512];
    ssize_t n = recv(fd, data, sizeof(data), MSG_DONTWAIT);
    if(n == 0) return false;
    if(n < 0) return errno == EAGAIN || errno == EINTR;
    pending.append(data, static_cast<size_t>(n));
    size_t end;
    while((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        handle(line);
    }
    if(pending.size() > 4096) pending.clear(); // a line without end: dropped
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool boot_loader = false, verbose = false;
    std::string state_dir;
    coproc::wifi::NetworkOptions network;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if(arg == "--boot-loader")
            boot_loader = true;
        else if(arg == "--verbose")
            verbose = true;
        else if(arg == "--state" && has_value)
            state_dir = argv[++i];
        else if(arg == "--wifi-tap" && has_value)
            network.tap = argv[++i];
        else if(arg == "--wifi-http-port" && has_value && parse_port(argv[i + 1], network.http_port))
            i++;
        else if(arg == "--wifi-shell-port" && has_value && parse_port(argv[i + 1], network.shell_port))
            i++;
        else if(arg == "--wifi-iperf-port" && has_value && parse_port(argv[i + 1], network.iperf_port))
            i++;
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

    coproc::CoprocIo io;
    coproc::LinePacer pacer(coproc::kLinkBaud);
    io.link_send = [&pacer](const uint8_t* data, size_t size) {
        pacer.send(size);
        board::serial_wire_send(kLinkFd, coproc::kLinkBaud, data, size, -1);
    };
    io.irq_drive = [](bool level) { send_line(kLinesFd, level ? "irq 1" : "irq 0"); };
    io.status_light = [](uint8_t r, uint8_t g, uint8_t b) {
        send_line(kControlFd, "status-light " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
    };
    if(verbose) io.note = [](const std::string& text) { std::fprintf(stderr, "kivo-coproc: %s\n", text.c_str()); };
    auto note = [](const std::string& text) { std::fprintf(stderr, "kivo-coproc: %s\n", text.c_str()); };
    coproc::wifi::RadioConfig radio;
    radio.state_dir = state_dir;
    radio.mac = radio_mac(state_dir);
    radio.network = [network, note](const std::array<uint8_t, 4>& device, std::string* error) {
        return coproc::wifi::network_start(network, device, note, error);
    };
    coproc::CoprocModel model(io, radio);

    // Usart2's far end: the boot loader when started into it, paced to its line rate both ways
    // (a burst is taken in only once the wire would have carried it).
    // Bytes the main side sent while this co-processor was held in reset or sat in its boot
    // loader would have been lost on a real wire; the sockets kept them. A UART that has just
    // come out of reset starts empty.
    for(int fd : {kLinkFd, kBootFd}) {
        uint32_t stale_baud = 0;
        std::vector<uint8_t> stale;
        while(board::serial_wire_receive(fd, stale_baud, stale, 0)) {}
    }
    std::optional<coproc::BootLoader> loader;
    coproc::LinePacer boot_pacer(coproc::kBootLoaderBaud);
    uint32_t boot_pacer_baud = coproc::kBootLoaderBaud;
    if(boot_loader) {
        coproc::BootLoader::Io boot_io;
        boot_io.send = [&](const uint8_t* data, size_t size, uint32_t baud) {
            if(baud != boot_pacer_baud) boot_pacer = coproc::LinePacer(boot_pacer_baud = baud);
            boot_pacer.send(size);
            board::serial_wire_send(kBootFd, baud, data, size, -1);
        };
        if(verbose) boot_io.note = note;
        loader.emplace(boot_io, state_dir, coproc::boot_loader_fault_read(state_dir));
    } else {
        // A co-processor that has just started asks for a link synchronisation (repeated until
        // the main side's handshake begins): after a reset the main side would not know.
        model.request_resync();
    }

    std::vector<uint8_t> packet;
    std::string pending_lines, pending_control;
    std::vector<pollfd> fds;
    while(true) {
        // a silent co-processor leaves the link unread, so the main side's transfers stall
        fds = {{model.silent() || boot_loader ? -1 : kLinkFd, POLLIN, 0},
               {kBootFd, POLLIN, 0},
               {kLinesFd, POLLIN, 0},
               {kControlFd, POLLIN, 0}};
        int timeout = model.poll_timeout_ms();
        if(loader) {
            loader->poll();
            const int loader_timeout = loader->poll_timeout_ms();
            if(loader_timeout >= 0 && (timeout < 0 || loader_timeout < timeout)) timeout = loader_timeout;
        }
        // the network the radio has joined, if any (it may end while fds are handled below)
        coproc::wifi::RadioNetwork* joined = model.radio().network();
        if(joined) {
            const int network_timeout = joined->fill_poll(fds);
            if(network_timeout >= 0 && (timeout < 0 || network_timeout < timeout)) timeout = network_timeout;
        }
        if(poll(fds.data(), fds.size(), timeout) < 0) {
            if(errno == EINTR) continue;
            return 1;
        }
        if(joined && joined == model.radio().network()) joined->handle_poll(fds);
        model.poll(); // frames that waited for the link
        uint32_t baud = 0;
        if((fds[0].revents & POLLIN) && board::serial_wire_receive(kLinkFd, baud, packet, 0)) {
            // bytes sent at another rate would reach a UART as garbage
            if(board::serial_baud_matches(baud, coproc::kLinkBaud)) model.link_received(packet.data(), packet.size());
        }
        if(fds[0].revents & (POLLHUP | POLLERR)) return 0;
        if((fds[1].revents & POLLIN) && board::serial_wire_receive(kBootFd, baud, packet, 0) && loader && baud > 0) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(packet.size() * 10'000'000'000ull / baud));
            loader->received(packet.data(), packet.size(), baud);
            loader->poll();
        }
        if(fds[2].revents && !read_lines(kLinesFd, pending_lines, [&](const std::string& line) {
               if(line == "irq 0")
                   model.irq_line(false);
               else if(line == "irq 1")
                   model.irq_line(true);
           }))
            return 0; // the board is gone
        if(fds[3].revents && !read_lines(kControlFd, pending_control, [&](const std::string& line) {
               if(!model.control_event(line) && verbose)
                   std::fprintf(stderr, "kivo-coproc: ignored '%s'\n", line.c_str());
           }))
            return 0;
    }
}
