// The boot loader's Kermit receiver against the firmware's Kermit sender over a socket pair, with
// a byte lost or damaged on the way in either direction. A clean line carries the file; a damaged
// one ends the transfer with a failure on both sides, never with a wrong file taken for good,
// and always within the updater's 3 s watchdog of silence.

#include "kermit_receiver.h"

#include <kermit.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// What the line does to one byte: the `at`-th byte (counted from 0, or from the end) of the
// `packet`-th packet written in the given direction is dropped or has a bit flipped, or the
// packet is cut off there.
struct LineFault {
    enum Kind { None, Drop, Flip, Cut } kind = None;
    bool to_receiver = true;
    int packet = 0;
    size_t at = 0;
    bool from_end = false;
};

void apply(const LineFault& fault, bool to_receiver, int packet, Bytes& bytes) {
    if(fault.kind == LineFault::None || fault.to_receiver != to_receiver || fault.packet != packet) return;
    if(fault.at >= bytes.size()) return;
    const size_t at = fault.from_end ? bytes.size() - 1 - fault.at : fault.at;
    if(fault.kind == LineFault::Drop)
        bytes.erase(bytes.begin() + static_cast<long>(at));
    else if(fault.kind == LineFault::Cut)
        bytes.resize(at);
    else
        bytes[at] ^= 0x04;
}

void write_all(int fd, const Bytes& bytes) {
    size_t done = 0;
    while(done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if(n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

enum class SenderEnd { Done, Failed, Watchdog };

struct Transfer {
    SenderEnd sender;
    coproc::KermitReceiver::Outcome receiver;
    Bytes received;
};

struct SenderSide {
    const Bytes* file;
    size_t read_at = 0;
    int fd;
    int packets = 0;
    const LineFault* fault;
};

Transfer run_transfer(const Bytes& file, const LineFault& fault) {
    int fds[2];
    if(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();

    // the boot loader's side, in a thread of its own as in the co-processor
    std::atomic<bool> stop{false};
    coproc::KermitReceiver::Outcome outcome = coproc::KermitReceiver::Outcome::Busy;
    Bytes received;
    std::thread loader([&] {
        int answers = 0;
        coproc::KermitReceiver receiver([&](const uint8_t* data, size_t size) {
            Bytes bytes(data, data + size);
            apply(fault, false, answers++, bytes);
            write_all(fds[1], bytes);
        });
        uint8_t buffer[4096];
        while(!stop && receiver.outcome() == coproc::KermitReceiver::Outcome::Busy) {
            pollfd p{fds[1], POLLIN, 0};
            if(poll(&p, 1, 20) > 0) {
                const ssize_t n = recv(fds[1], buffer, sizeof(buffer), 0);
                if(n <= 0) break;
                receiver.feed(buffer, static_cast<size_t>(n));
            }
            receiver.poll();
        }
        outcome = receiver.outcome();
        received = receiver.file();
    });

    // the firmware's side: the sender fed with every answer, stopped by 3 s of silence
    SenderSide side{&file, 0, fds[0], 0, &fault};
    const kermit_io_t io = {
        [](void* c, uint8_t* buffer, size_t size) -> size_t {
            auto* s = static_cast<SenderSide*>(c);
            const size_t n = std::min(size, s->file->size() - s->read_at);
            std::copy_n(s->file->begin() + static_cast<long>(s->read_at), n, buffer);
            s->read_at += n;
            return n;
        },
        [](void* c, const uint8_t* data, size_t size) -> size_t {
            auto* s = static_cast<SenderSide*>(c);
            Bytes bytes(data, data + size);
            apply(*s->fault, true, s->packets++, bytes);
            write_all(s->fd, bytes);
            return size;
        },
    };
    kermit_t* kermit = kermit_alloc(&io, &side);
    SenderEnd end = SenderEnd::Failed;
    if(kermit_start(kermit, 2)) {
        auto idle_since = Clock::now();
        while(true) {
            pollfd p{fds[0], POLLIN, 0};
            if(poll(&p, 1, 50) > 0) {
                uint8_t buffer[512];
                const ssize_t n = recv(fds[0], buffer, sizeof(buffer), 0);
                if(n <= 0) break;
                idle_since = Clock::now();
                if(!kermit_feed_serial_data(kermit, buffer, static_cast<size_t>(n))) {
                    end = SenderEnd::Failed;
                    break;
                }
                if(!kermit_is_active(kermit)) {
                    end = SenderEnd::Done;
                    break;
                }
            } else if(Clock::now() - idle_since >= std::chrono::seconds(3)) {
                end = SenderEnd::Watchdog;
                break;
            }
        }
    }
    kermit_free(kermit);
    // the loader goes on as long as its own retries allow; it is not waited for past that
    stop = true;
    loader.join();
    close(fds[0]);
    close(fds[1]);
    return {end, outcome, received};
}

Bytes test_file(size_t size) {
    Bytes file(size);
    for(size_t i = 0; i < size; i++) file[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
    return file;
}

TEST(KermitLink, CleanLineCarriesTheFile) {
    // every byte value, several full data packets and a short last one
    const Bytes file = test_file(3 * 4512 + 1000);
    const Transfer t = run_transfer(file, {});
    EXPECT_EQ(t.sender, SenderEnd::Done);
    EXPECT_EQ(t.receiver, coproc::KermitReceiver::Outcome::Done);
    EXPECT_EQ(t.received, file);
}

TEST(KermitLink, DamagedLineFailsBothSidesCleanly) {
    const Bytes file = test_file(4 * 4512);
    // packets to the receiver: 0 Send-Init, 1 file header, 2.. data; answers: 0 to the Send-Init
    struct Case {
        const char* name;
        LineFault fault;
    } cases[] = {
        {"data byte flipped", {LineFault::Flip, true, 3, 500}},
        {"data byte lost", {LineFault::Drop, true, 3, 500}},
        // the receiver waits for the rest until its time-out, then NAKs
        {"data packet cut short", {LineFault::Cut, true, 3, 1, true}},
        {"data packet header flipped", {LineFault::Flip, true, 2, 4}},
        {"send-init check flipped", {LineFault::Flip, true, 0, 17}},
        {"answer check flipped", {LineFault::Flip, false, 2, 4}},
        {"answer byte lost", {LineFault::Drop, false, 2, 3}},
        {"send-init answer field flipped", {LineFault::Flip, false, 0, 15}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        const Transfer t = run_transfer(file, c.fault);
        EXPECT_NE(t.sender, SenderEnd::Done);
        EXPECT_NE(t.receiver, coproc::KermitReceiver::Outcome::Done);
        // the firmware's side ended at the latest by its watchdog (3 s of silence, checked every
        // 50 ms), not by hanging
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    }
}

} // namespace

QUON_TEST_RUNTIME();
