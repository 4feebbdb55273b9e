#include <ns4168/ns4168.h>

#include "board_fixture.h"
#include "board_pins.h"

#include <mutex>
#include <vector>

namespace {

struct Edge {
    bool level;
    uint64_t time_us;
};

class Ns4168Test : public PoweredBoard {
protected:
    void SetUp() override {
        PoweredBoard::SetUp();
        b->gpio.add_listener(board::pins::amp_enable, [this](unsigned, bool level) {
            std::lock_guard lock(mutex);
            edges.push_back({level, board::monotonic_us()});
        });
    }
    std::vector<Edge> take_edges() {
        std::lock_guard lock(mutex);
        return std::exchange(edges, {});
    }
    /// A phase after the opening long low that lasted long enough to restart the train.
    static bool preempted(const std::vector<Edge>& e) {
        for(size_t i = 2; i < e.size(); i++)
            if(e[i].time_us - e[i - 1].time_us >= 50) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<Edge> edges;
};

} // namespace

TEST_F(Ns4168Test, EveryHighPassSettingIsDecodedByTheAmplifier) {
    const struct {
        Ns4168Hpf hpf;
        unsigned hz;
    } cases[] = {{Ns4168Hpf_28Hz, 28},     {Ns4168Hpf_40Hz, 40},     {Ns4168Hpf_65Hz, 65},   {Ns4168Hpf_120Hz, 120},
                 {Ns4168Hpf_240Hz, 240},   {Ns4168Hpf_458Hz, 458},   {Ns4168Hpf_910Hz, 910}, {Ns4168Hpf_1820Hz, 1820},
                 {Ns4168Hpf_3500Hz, 3500}, {Ns4168Hpf_6600Hz, 6600}, {Ns4168Hpf_20Hz, 20}};
    for(const auto& c : cases) {
        // The amplifier takes a low phase over 50 µs for the start of a new train. A host thread
        // can be preempted inside a 5 µs pulse for that long; such a run says nothing about the
        // driver and is repeated. A wrong count without such a gap is a failure.
        for(int attempt = 0;; attempt++) {
            ns4168_power_off(&gpio_amp_enable);
            take_edges();
            ns4168_power_on(&gpio_amp_enable, c.hpf);
            if(b->amplifier.pulse_count() == static_cast<unsigned>(c.hpf) || attempt == 5 || !preempted(take_edges()))
                break;
        }
        EXPECT_TRUE(b->amplifier.enabled());
        EXPECT_EQ(b->amplifier.pulse_count(), static_cast<unsigned>(c.hpf));
        EXPECT_EQ(b->amplifier.high_pass_hz(), c.hz);
    }
    ns4168_power_off(&gpio_amp_enable);
    EXPECT_FALSE(b->amplifier.enabled());
    EXPECT_EQ(b->amplifier.high_pass_hz(), 0u);
}

TEST_F(Ns4168Test, PulseTrainKeepsItsMinimumTimes) {
    ns4168_power_off(&gpio_amp_enable);
    take_edges();
    const uint64_t start = board::monotonic_us();
    ns4168_power_on(&gpio_amp_enable, Ns4168Hpf_65Hz);
    const uint64_t returned = board::monotonic_us();
    std::vector<Edge> e = take_edges();
    // off already: the train opens with the long low, then three short low pulses
    ASSERT_EQ(e.size(), 7u);
    EXPECT_TRUE(e[0].level);
    EXPECT_GE(e[0].time_us - start, uint64_t{NS4168_START_LOW_US});
    // the stamps are taken in the pin listener, after each write: allow them 1 µs of skew
    for(size_t i = 1; i < e.size(); i++) {
        EXPECT_EQ(e[i].level, i % 2 == 0) << i;
        EXPECT_GE(e[i].time_us - e[i - 1].time_us, uint64_t{NS4168_PULSE_US - 1}) << i;
    }
    EXPECT_GE(returned - e.back().time_us, uint64_t{NS4168_SETTLE_MS} * 1000) << "settles before returning";
}
