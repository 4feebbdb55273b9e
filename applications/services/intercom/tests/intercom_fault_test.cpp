// Link faults with error handling on: each one parks the thread that met it, which keeps
// publishing the fault and logging it. Both faults share one program (the link does not come
// back): a corrupted frame parks the receive thread, a silent peer the service thread.

#include "coproc_link_fixture.h"

#include <algorithm>

namespace {

struct Faults {
    std::mutex mutex;
    std::vector<std::string> messages;

    bool seen(const std::string& message) {
        std::lock_guard lock(mutex);
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
};

void on_fault(const void* message, void* context) {
    auto* faults = static_cast<Faults*>(context);
    const auto* event = static_cast<const IntercomEvent*>(message);
    std::lock_guard lock(faults->mutex);
    if(event->type == IntercomEventTypeError) faults->messages.emplace_back(event->message);
}

TEST(IntercomFaults, CorruptedFrameThenSilentPeerAreReportedAsUnrecoverable) {
    Link& link = Link::get();
    Faults faults;
    quon_pubsub_subscribe(intercom_get_pubsub(link.intercom), on_fault, &faults);

    link.with_model([](coproc::CoprocModel& m) {
        m.corrupt_next_frame();
        m.send_frame(IntercomChannelDebug, "x", 1);
    });
    ASSERT_TRUE(eventually([&] { return faults.seen("Corrupted frame received"); }));
    std::string log = link.log_text();
    EXPECT_NE(log.find("chan : 15\r\nsize : 1\r\ndata : \r\n78 00 00 "), std::string::npos);
    EXPECT_NE(log.find("\r\ncheck: 0x"), std::string::npos);
    EXPECT_NE(log.find("[IntercomSrv] \x1b[0mCorrupted frame received"), std::string::npos)
        << log.substr(log.size() - 300);

    // the service thread still transmits; a peer that stops reading stalls a transfer
    link.with_model([](coproc::CoprocModel& m) { m.set_silent(true); });
    static std::vector<uint8_t> flood(1019 * 400, 0xA5);
    std::thread([&link] { intercom_tx(link.intercom, 14, flood.data(), flood.size(), QuonWaitForever); }).detach();
    EXPECT_TRUE(eventually([&] { return faults.seen("Other side has died"); }, 8.0));
    EXPECT_NE(link.log_text().find("Other side has died"), std::string::npos);
}

} // namespace
