#pragma once

// One virtual board with the co-processor model in this process, at the far end of Usart1 and
// of the request line, and a running intercom service: the service never stops, as on the
// device, so a test program shares one for all its tests (LeaveRunning ends the program).

#include <board_fixture.h>
#include <board_pins.h>
#include <serial_wire.h>

#include <coproc_model.h>
#include <line_pacer.h>
#include <intercom.h>

#include <core/record.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct Received {
    std::mutex mutex;
    std::vector<size_t> sizes;
    std::vector<uint8_t> bytes;

    void clear() {
        std::lock_guard lock(mutex);
        sizes.clear();
        bytes.clear();
    }
    size_t total() {
        std::lock_guard lock(mutex);
        return bytes.size();
    }
};

[[maybe_unused]] void collect(const void* data, size_t size, void* context) {
    auto* r = static_cast<Received*>(context);
    std::lock_guard lock(r->mutex);
    r->sizes.push_back(size);
    r->bytes.insert(r->bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// One board, one model and one running intercom service for the whole program: the service
// never stops, as on the device.
class Link {
public:
    static Link& get() {
        static Link* link = new Link();
        return *link;
    }

    template <typename F>
    void with_model(F&& f) {
        std::lock_guard lock(mutex);
        f(*model);
    }

    bool synchronised() {
        bool s = false;
        with_model([&](coproc::CoprocModel& m) { s = m.synchronised(); });
        return s;
    }

    std::string log_text() const {
        std::ifstream in(dir / "log.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void send_raw(const IntercomFrame& frame) {
        std::lock_guard lock(mutex);
        pacer.send(sizeof(frame));
        board::serial_wire_send(far, coproc::kLinkBaud, reinterpret_cast<const uint8_t*>(&frame), sizeof(frame), -1);
    }

    Intercom* intercom = nullptr;
    std::filesystem::path dir;
    static inline bool created = false;

private:
    Link() {
        created = true;
        quon_test::runtime_start();
        board = fresh_board_power_on("kivo-intercom", {"--no-coproc"}, &dir);
        if(board == nullptr) std::abort();
        quon_log_init();
        quon_hal_init_early();
        quon_hal_init();
        quon_hal_serial_control_set_logging_config(QuonHalSerialIdUsart6, 230400);

        far = board->serial_far[0];
        coproc::CoprocIo io;
        io.link_send = [this](const uint8_t* data, size_t size) {
            pacer.send(size);
            board::serial_wire_send(far, coproc::kLinkBaud, data, size, -1);
        };
        io.irq_drive = [this](bool level) { board->gpio.drive_external(board::pins::coproc_irq, level); };
        io.status_light = [](uint8_t, uint8_t, uint8_t) {};
        if(std::getenv("KIVO_TEST_VERBOSE"))
            io.note = [](const std::string& text) { std::fprintf(stderr, "model: %s\n", text.c_str()); };
        model = std::make_unique<coproc::CoprocModel>(io);
        board->gpio.drive_external(board::pins::coproc_irq, true); // the line's pull-up
        board->gpio.add_listener(board::pins::coproc_irq, [this](unsigned, bool level) {
            std::lock_guard lock(mutex);
            model->irq_line(level);
        });
        reader = std::thread([this] {
            std::vector<uint8_t> packet;
            while(true) {
                bool silent;
                {
                    std::lock_guard lock(mutex);
                    silent = model->silent();
                }
                uint32_t baud = 0;
                const bool got = !silent && board::serial_wire_receive(far, baud, packet, 5);
                if(silent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard lock(mutex);
                if(got) model->link_received(packet.data(), packet.size());
                model->poll(); // frames that waited for the link
            }
        });
        reader.detach();

        QuonThread* service = quon_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
        quon_thread_start(service);
        intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
        // returns once the initial synchronisation has opened the transmit slot
        const uint8_t probe = 0;
        if(intercom_tx(intercom, 14, &probe, 1, QuonWaitForever) != 1) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    board::VirtualBoard* board = nullptr;
    int far = -1;
    std::recursive_mutex mutex;
    coproc::LinePacer pacer{coproc::kLinkBaud};
    std::unique_ptr<coproc::CoprocModel> model;
    std::thread reader;
};

// Ends the program once the tests ran, without tearing down the port threads underneath the
// running service.
class LeaveRunning : public ::testing::Environment {
public:
    void TearDown() override {
        const bool passed = ::testing::UnitTest::GetInstance()->Passed();
        if(Link::created) std::filesystem::remove_all(Link::get().dir);
        std::printf("[  %s  ] (leaving with the link running)\n", passed ? "PASSED" : "FAILED");
        std::fflush(stdout);
        std::_Exit(passed ? 0 : 1);
    }
};

const auto* const kLeaveRunning = ::testing::AddGlobalTestEnvironment(new LeaveRunning);

} // namespace
