// The device end of the USB cable: starts the computer model at the far end, carries its
// control requests, frames and bus events to the device (waking the device's thread through
// the USB interrupt) and the device's frames back, and follows the board's plug state.

#include "usb_cable.h"

#include "cable_protocol.h"

#include <board_state.h>
#include <virtual_board.h>

#include <quon_hal_interrupt.h>
#include <usb_device/usb_port.h>

#include <core/check.h>
#include <core/semaphore.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef KIVO_USB_HOST_DEFAULT_PATH
// execv does not search PATH, so this name is found relative to the working directory unless
// KIVO_USB_HOST gives a path.
#define KIVO_USB_HOST_DEFAULT_PATH "kivo-usb-host"
#endif

namespace usbcable {
namespace {

// Internal message: the cable was pulled out (becomes a detach bus event for the device).
constexpr uint8_t kCableDetach = 'D';

// Options are set before usb_port_init. plugged is shared by the board listener, the reader thread
// and the device thread, which is why it is atomic. incoming is guarded by mutex, and work is
// released by the USB interrupt.
struct Cable {
    int http_port = 8080;
    int shell_port = 2323;
    int iperf_port = 0; // off unless a benchmark asks for it
    std::string tap;
    // Stays true until attach_to_board reads the board's state.
    std::atomic<bool> plugged{true};

    int fd = -1;
    pid_t far_end = -1;
    std::thread reader;
    std::mutex mutex;
    std::deque<std::vector<uint8_t>> incoming;
    QuonSemaphore* work = nullptr;
};

Cable g_cable;

// The message is queued before the interrupt is raised, and the lock is released first, so the
// woken task finds it and can take the lock.
void post(std::vector<uint8_t> message) {
    {
        std::lock_guard<std::mutex> lock(g_cable.mutex);
        g_cable.incoming.push_back(std::move(message));
    }
    quon_hal_interrupt_raise(QuonHalInterruptIdUsb);
}

// Runs on a detached thread until the far end closes or an error occurs. Messages that arrive
// while unplugged are dropped.
void read_far_end(int fd) {
    while(true) {
        auto message = receive_message(fd);
        if(!message) return;
        if(message->empty()) continue;
        // A loose cable carries nothing.
        if(!g_cable.plugged) continue;
        post(std::move(*message));
    }
}

std::string dotted(const uint8_t ip[4]) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

bool start_far_end(const UsbPortNetworkHint* hint, std::string* error) {
    int fds[2];
    if(!make_cable(fds)) {
        *error = std::string("socketpair: ") + strerror(errno);
        return false;
    }
    const char* program = std::getenv("KIVO_USB_HOST");
    if(program == nullptr) program = KIVO_USB_HOST_DEFAULT_PATH;
    std::vector<std::string> args = {program,
                                     "--fd",
                                     "3",
                                     "--device-ip",
                                     dotted(hint->device_ip),
                                     "--netmask",
                                     dotted(hint->netmask),
                                     "--host-ip",
                                     dotted(hint->host_ip),
                                     "--http-port",
                                     std::to_string(g_cable.http_port),
                                     "--shell-port",
                                     std::to_string(g_cable.shell_port),
                                     "--iperf-port",
                                     std::to_string(g_cable.iperf_port)};
    if(!g_cable.tap.empty()) {
        args.push_back("--tap");
        args.push_back(g_cable.tap);
    }
    // argv points into args, so args must outlive the execv call.
    std::vector<char*> argv;
    for(auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if(pid < 0) {
        *error = std::string("fork: ") + strerror(errno);
        return false;
    }
    if(pid == 0) {
        // Child: only the far end of the cable stays open, as descriptor 3; the simulator's
        // threads block signals, which the child must not inherit.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A simulator that is killed outright takes its computer with it, so no stale process
        // keeps the forwarded ports.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The far end is told --fd 3. The cable descriptors are close-on-exec, but the duplicate
        // made by dup2 is not, so only descriptor 3 crosses execv.
        if(dup2(fds[1], 3) < 0) _exit(127);
        execv(program, argv.data());
        std::fprintf(stderr, "kivo-usb-host: cannot run %s: %s\n", program, strerror(errno));
        _exit(127);
    }
    // Only the child holds the far end now, so its exit shows up as end of stream in read_far_end.
    close(fds[1]);
    g_cable.fd = fds[0];
    g_cable.far_end = pid;
    return true;
}

bool can_send_frame(size_t, void*) {
    // False until the far end has started, or while the cable is unplugged.
    if(g_cable.fd < 0 || !g_cable.plugged) return false;
    pollfd p{g_cable.fd, POLLOUT, 0};
    // A zero-timeout poll reports whether the socket has room right now.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

bool send_frame(const uint8_t* frame, size_t length, void*) {
    if(g_cable.fd < 0 || !g_cable.plugged) return false;
    // Non-blocking: a full socket drops the frame instead of stalling the device thread.
    return send_message(g_cable.fd, Frame, frame, length, false);
}

// Runs on the device thread.
void serve(UsbDevice* device, const std::vector<uint8_t>& message) {
    switch(message[0]) {
    case Setup: {
        if(message.size() < 9) return;
        UsbSetupPacket setup{message[1], message[2], uint16_t(message[3] | message[4] << 8),
                             uint16_t(message[5] | message[6] << 8), uint16_t(message[7] | message[8] << 8)};
        std::vector<uint8_t> reply(size_t(1) + setup.wLength);
        size_t length = 0;
        const UsbControlResult result =
            usb_device_control_request(device, &setup, message.data() + 9, reply.data() + 1, &length);
        reply[0] = uint8_t(result);
        // The result byte always goes back, and data only for a data reply. A 64-byte
        // GET_DESCRIPTOR answered with 18 bytes sends 19 bytes; a stall sends 1.
        send_message(g_cable.fd, Reply, reply.data(), 1 + (result == UsbControlResultReply ? length : 0));
        break;
    }
    case Frame: usb_device_frame_received(device, message.data() + 1, message.size() - 1); break;
    case Bus:
        if(message.size() >= 3) usb_device_bus_event(device, UsbBusEvent(message[1]), UsbSpeed(message[2]));
        break;
    case kCableDetach: usb_device_bus_event(device, UsbBusEventDetach, UsbSpeedHigh); break;
    default: break;
    }
}

} // namespace

// Returns true whenever the option is one of the three, even with a bad value; errors go through
// *error. "-1", "80x" and "" are all refused.
bool parse_board_option(const std::string& option, const std::string& value, std::string* error) {
    int* target = nullptr;
    if(option == "--usb-http-port")
        target = &g_cable.http_port;
    else if(option == "--usb-shell-port")
        target = &g_cable.shell_port;
    else if(option == "--usb-iperf-port")
        target = &g_cable.iperf_port;
    else
        return false;
    int port = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if(ec != std::errc() || ptr != value.data() + value.size() || port < 0 || port > 65535) {
        *error = option + " must be a port number (0 turns the forward off)";
    } else {
        *target = port;
    }
    return true;
}

void attach_to_board(board::VirtualBoard& board) {
    g_cable.tap = board.options.usb_tap;
    g_cable.plugged = board.state.get().usb_plugged;
    board.state.add_listener([&board](board::Change change) {
        if(change != board::Change::Power) return;
        const bool plugged = board.state.get().usb_plugged;
        // exchange returns the previous state, so a Power change that leaves the plug state as it
        // was sends nothing.
        if(plugged == g_cable.plugged.exchange(plugged)) return;
        // The device learns of the unplug through its own queue, as a detach event.
        if(!plugged) post({kCableDetach});
        if(g_cable.fd >= 0) send_message(g_cable.fd, plugged ? Plugged : Unplugged, nullptr, 0);
    });
}

void stop_far_end() {
    // No waiting here: the board is powering off and the firmware keeps running meanwhile. The
    // far end also ends by itself once the cable's other end closes with this process.
    if(g_cable.far_end > 0) kill(g_cable.far_end, SIGTERM);
}

} // namespace usbcable

using namespace usbcable;

extern "C" {

UsbDeviceBus usb_port_bus(void) {
    // Context is null because both callbacks use g_cable.
    return UsbDeviceBus{send_frame, can_send_frame, nullptr};
}

void usb_port_init(UsbDevice*, const UsbPortNetworkHint* hint) {
    // Only one init is allowed. The semaphore is made before the far end starts, so the interrupt
    // handler has something to release even when the start fails.
    quon_check(g_cable.work == nullptr);
    g_cable.work = quon_semaphore_alloc(1, 0);
    std::string error;
    // On failure fd stays -1, so the frame callbacks refuse everything and no reader runs.
    if(!start_far_end(hint, &error)) {
        std::fprintf(stderr, "kivo-sim: USB computer model not started: %s\n", error.c_str());
        return;
    }
    g_cable.reader = std::thread(read_far_end, g_cable.fd);
    g_cable.reader.detach();
    // The listener reports only changes, so a cable already plugged at start is announced here.
    if(g_cable.plugged) send_message(g_cable.fd, Plugged, nullptr, 0);
}

void usb_port_irq_handler(void*) {
    if(g_cable.work != nullptr) quon_semaphore_release(g_cable.work);
}

// One wake serves every queued message in order and returns once the queue is empty. serve runs
// outside the lock, so the reader can keep queueing meanwhile.
void usb_port_task(UsbDevice* device) {
    quon_semaphore_acquire(g_cable.work, QuonWaitForever);
    while(true) {
        std::vector<uint8_t> message;
        {
            std::lock_guard<std::mutex> lock(g_cable.mutex);
            if(g_cable.incoming.empty()) return;
            message = std::move(g_cable.incoming.front());
            g_cable.incoming.pop_front();
        }
        serve(device, message);
    }
}

} // extern "C"
