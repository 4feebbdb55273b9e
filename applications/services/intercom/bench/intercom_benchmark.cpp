// Link throughput between the firmware's intercom service and the co-processor model: payload
// bytes per second on one channel, both directions at once (the model echoes the debug
// channel). The model sends at the line rate of 11 250 000 baud (10 bit times per byte), the
// ceiling for the direction towards the firmware; the reference figure printed beside the
// result is that line's payload rate.

#include <coproc_link_fixture.h>

#include <benchmark/benchmark.h>

namespace {

constexpr double kLineBytesPerSecond = 11250000.0 / 10.0;
constexpr double kPayloadShare = double(INTERCOM_FRAME_DATA_SIZE) / double(INTERCOM_FRAME_SIZE);

void BM_IntercomEchoThroughput(benchmark::State& state) {
    Link& link = Link::get();
    Received received;
    intercom_set_rx_callback(link.intercom, IntercomChannelDebug, collect, &received);
    const size_t message = static_cast<size_t>(state.range(0));
    const size_t messages = 256;
    std::vector<uint8_t> data(message, 0x3C);
    size_t expected = 0;
    for(auto _ : state) {
        for(size_t i = 0; i < messages; i++) {
            intercom_tx(link.intercom, IntercomChannelDebug, data.data(), data.size(), QuonWaitForever);
        }
        expected += message * messages;
        while(received.total() < expected) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    intercom_set_rx_callback(link.intercom, IntercomChannelDebug, nullptr, nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(expected));
    state.counters["line_payload_Bps"] = kLineBytesPerSecond * kPayloadShare;
    state.counters["share_of_line"] = benchmark::Counter(
        static_cast<double>(expected) / (kLineBytesPerSecond * kPayloadShare), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_IntercomEchoThroughput)->Arg(1019)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    if(Link::created) std::filesystem::remove_all(Link::get().dir);
    // the service keeps running on the board, as on the device: leave without tearing down
    std::_Exit(0);
}
