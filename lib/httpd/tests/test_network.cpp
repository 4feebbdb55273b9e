// The cable between the device's stack and the user-mode network: frames the stack sends are
// queued for the network's poll thread (libslirp is not thread-safe), frames the network sends
// go into the stack through its input mailbox.

#include "test_network.h"

#include <slirp_stack.h>

#include <lwip/etharp.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>

#include <core/semaphore.h>
#include <core/thread.h>
#include <quon_test/runtime.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace httpd_test {
namespace {

// The device interface's hardware address, copied into the netif at init.
constexpr uint8_t kDeviceMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The single cable. to_network is shared between the stack's output and the network thread under
// mutex, and event_fd wakes that thread's poll.
struct Cable {
    struct netif netif {};
    hostnet::SlirpStack slirp;
    std::mutex mutex;
    std::deque<std::vector<uint8_t>> to_network;
    int event_fd = -1;
    int host_port = 0;
    int second_port = 0;
};

// Set once by network_start and never freed.
Cable* g_cable = nullptr;

err_t link_output(struct netif*, struct pbuf* p) {
    // The frame is copied into a flat vector because the packet may be a chain of buffers.
    std::vector<uint8_t> frame(p->tot_len);
    pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
    // The stack's padding in front of the Ethernet header is not part of the frame.
    frame.erase(frame.begin(), frame.begin() + ETH_PAD_SIZE);
    {
        std::lock_guard<std::mutex> lock(g_cable->mutex);
        g_cable->to_network.push_back(std::move(frame));
    }
    const uint64_t one = 1;
    (void)!write(g_cable->event_fd, &one, sizeof(one));
    return ERR_OK;
}

err_t netif_init_callback(struct netif* netif) {
    netif->name[0] = 't';
    netif->name[1] = 'e';
    netif->mtu = 1500;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_LINK_UP;
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    netif->hwaddr_len = 6;
    memcpy(netif->hwaddr, kDeviceMac, 6);
    return ERR_OK;
}

void frame_to_device(const uint8_t* frame, size_t length) {
    // Room is made for the pad bytes, and the frame is copied after them, because the stack
    // expects that padding ahead of the Ethernet header.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, u16_t(length + ETH_PAD_SIZE), PBUF_POOL);
    if(p == nullptr) return;
    pbuf_take_at(p, frame, u16_t(length), ETH_PAD_SIZE);
    // Like a network card's ring, the cable waits while the stack's input mailbox is full
    // instead of dropping the frame.
    for(int attempt = 0; attempt < 200; attempt++) {
        if(g_cable->netif.input(p, &g_cable->netif) == ERR_OK) return;
        usleep(500);
    }
    pbuf_free(p);
}

int32_t network_thread(void*) {
    for(;;) {
        std::vector<pollfd> fds;
        // The eventfd is always slot 0, ahead of the sockets that slirp adds.
        fds.push_back({g_cable->event_fd, POLLIN, 0});
        int timeout = g_cable->slirp.fill_poll(fds);
        // A negative time-out (wait forever) or one above 100 ms is capped at 100 ms.
        if(timeout < 0 || timeout > 100) timeout = 100;
        poll(fds.data(), fds.size(), timeout);
        if(fds[0].revents & POLLIN) {
            uint64_t count;
            (void)!read(g_cable->event_fd, &count, sizeof(count));
        }
        std::deque<std::vector<uint8_t>> frames;
        {
            std::lock_guard<std::mutex> lock(g_cable->mutex);
            // Swapping under the lock lets slirp take the frames without the lock held, so
            // link_output is not blocked meanwhile.
            frames.swap(g_cable->to_network);
        }
        // Queued frames go in before socket events are handled.
        for(auto& frame : frames) g_cable->slirp.input(frame.data(), frame.size());
        g_cable->slirp.handle_poll(fds);
    }
    return 0;
}

int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname then
    // reads back.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

} // namespace

// Later calls return the same port. The order is: runtime, eventfd, the stack's thread, the
// interface, the network, then its poll thread.
int network_start() {
    if(g_cable != nullptr) return g_cable->host_port;
    quon_test::runtime_start();
    g_cable = new Cable();
    g_cable->event_fd = eventfd(0, EFD_NONBLOCK);

    QuonSemaphore* started = quon_semaphore_alloc(1, 0);
    // The stack's thread releases the semaphore once it is running; the acquire below waits for
    // that.
    tcpip_init([](void* sem) { quon_semaphore_release(static_cast<QuonSemaphore*>(sem)); }, started);
    quon_semaphore_acquire(started, QuonWaitForever);

    ip4_addr_t ip, netmask, gateway;
    IP4_ADDR(&ip, 10, 0, 2, 15);
    IP4_ADDR(&netmask, 255, 255, 255, 0);
    IP4_ADDR(&gateway, 10, 0, 2, 2);
    // The stack's thread already runs, so the interface is added under its core lock.
    LOCK_TCPIP_CORE();
    netif_add(&g_cable->netif, &ip, &netmask, &gateway, nullptr, netif_init_callback, tcpip_input);
    netif_set_default(&g_cable->netif);
    netif_set_up(&g_cable->netif);
    UNLOCK_TCPIP_CORE();

    hostnet::SlirpStackConfig config;
    inet_aton("10.0.2.0", &config.network);
    inet_aton("255.255.255.0", &config.netmask);
    inet_aton("10.0.2.2", &config.host);
    inet_aton("10.0.2.20", &config.dhcp_start);
    inet_aton("10.0.2.3", &config.nameserver);
    inet_aton("10.0.2.15", &config.device);
    g_cable->host_port = free_loopback_port();
    g_cable->second_port = free_loopback_port();
    // Host loopback ports are forwarded to the device's ports 80 and 81.
    config.forwards = {{g_cable->host_port, 80}, {g_cable->second_port, 81}};
    bool failed = false;
    // The callback writes a local by reference, so it is only usable while start runs.
    config.forward_failed = [&failed](int) { failed = true; };
    if(!g_cable->slirp.start(config, frame_to_device) || failed) {
        fprintf(stderr, "test network: cannot forward 127.0.0.1:%d\n", g_cable->host_port);
        abort();
    }
    QuonThread* thread = quon_thread_alloc_ex("TestCable", 131072, network_thread, nullptr);
    quon_thread_start(thread);
    return g_cable->host_port;
}

// Starting first makes second_port valid even when called before network_start.
int network_second_port() {
    network_start();
    return g_cable->second_port;
}

} // namespace httpd_test
