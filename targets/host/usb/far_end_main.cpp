// kivo-usb-host: the computer at the far end of the board's USB cable. It enumerates the
// device like a host's NCM driver and connects the device's network to either a user-mode
// network (libslirp: the computer has the first address of the device's DHCP pool and forwards
// loopback ports to the device) or a TAP interface of the host.
//
//   kivo-usb-host --fd N --device-ip A.B.C.D --netmask M.M.M.M --host-ip H.H.H.H
//                 [--http-port P] [--shell-port P] [--iperf-port P] [--tap IFACE]

#include "cable_protocol.h"
#include "far_end_network.h"
#include "usb_host_model.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

using namespace usbcable;

namespace {

bool parse_ip(const char* text, in_addr* out) {
    return inet_pton(AF_INET, text, out) == 1;
}

int usage() {
    std::fprintf(stderr, "usage: kivo-usb-host --fd N --device-ip IP --netmask MASK --host-ip IP "
                         "[--http-port P] [--shell-port P] [--tap IFACE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr); // SIGTERM from the simulator must end this process
    FarEndConfig config;
    int fd = -1;
    for(int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if(i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if(option == "--fd")
            fd = std::atoi(value);
        else if(option == "--device-ip" && parse_ip(value, &config.device_ip)) {
        } else if(option == "--netmask" && parse_ip(value, &config.netmask)) {
        } else if(option == "--host-ip" && parse_ip(value, &config.host_ip)) {
        } else if(option == "--http-port")
            config.http_port = std::atoi(value);
        else if(option == "--shell-port")
            config.shell_port = std::atoi(value);
        else if(option == "--iperf-port")
            config.iperf_port = std::atoi(value);
        else if(option == "--tap")
            config.tap = value;
        else
            return usage();
    }
    if(fd < 0) return usage();

    std::unique_ptr<FarEndNetwork> network = config.tap.empty() ? make_slirp_network(config) : make_tap_network(config);
    if(!network) return 1;

    UsbHostModel host(fd);
    bool plugged = false;
    bool enumerated = false;
    auto deliver = [&](const uint8_t* frame, size_t length) {
        if(enumerated) send_message(fd, Frame, frame, length);
    };
    network->set_output(deliver);

    while(true) {
        if(plugged && !enumerated) {
            std::string error;
            enumerated = host.enumerate(&error);
            if(!enumerated) {
                pollfd cable{fd, POLLIN, 0};
                if(poll(&cable, 1, 0) == 1 && (cable.revents & (POLLHUP | POLLERR))) return 0; // simulator gone
                std::fprintf(stderr, "kivo-usb-host: enumeration failed: %s\n", error.c_str());
                sleep(1);
                continue;
            }
            network->set_host_mac(host.host_mac());
            std::fprintf(stderr, "kivo-usb-host: device enumerated\n");
            while(!host.pending_frames().empty()) {
                auto& frame = host.pending_frames().front();
                network->input(frame.data(), frame.size());
                host.pending_frames().pop_front();
            }
        }
        std::vector<pollfd> fds;
        fds.push_back({fd, POLLIN, 0});
        int timeout = network->fill_poll(fds);
        int ready = poll(fds.data(), nfds_t(fds.size()), timeout);
        if(ready < 0 && errno != EINTR) return 1;
        network->handle_poll(fds);
        if(ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            // Drain what is there without blocking the network side for long.
            for(int n = 0; n < 64; n++) {
                auto message = receive_message(fd, 0);
                if(!message) {
                    if(fds[0].revents & (POLLHUP | POLLERR)) return 0; // the simulator went away
                    break;
                }
                if(message->empty()) continue;
                switch((*message)[0]) {
                case Frame:
                    if(enumerated) network->input(message->data() + 1, message->size() - 1);
                    break;
                case Plugged: plugged = true; break;
                case Unplugged:
                    plugged = false;
                    enumerated = false;
                    break;
                default: break;
                }
                pollfd again{fd, POLLIN, 0};
                if(poll(&again, 1, 0) <= 0) break;
            }
        }
    }
}
