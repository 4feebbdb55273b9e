// The light sensor's arithmetic, and its once-a-second step on a virtual board: the test calls
// the step itself, so each reading happens exactly when the test says.

#include "../light_sensor_i.h"

#include "board_fixture.h"

#include <core/log.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// The expected values follow the logarithmic formula. 28 lux gives 1.49, which rounds to 1. 46 lux
// gives 2.21, so 2. 64 lux gives 2.69, so 3. 3162 lux gives 8.33, so 8. Values below 10 lux,
// including -5, clamp to level 0, and values above 10000 lux clamp to level 10.
TEST(LightSensorData, LevelMapping) {
    const struct {
        float lux;
        uint8_t level;
    } cases[] = {
        {0.0f, 0},  {9.0f, 0},    {10.0f, 0},   {28.0f, 1},     {46.0f, 2},      {100.0f, 3},
        {64.0f, 3}, {1000.0f, 7}, {3162.0f, 8}, {10000.0f, 10}, {250000.0f, 10}, {-5.0f, 0},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(light_sensor_data_level(&LIGHT_SENSOR_DATA_CONFIG, c.lux), c.level) << c.lux;
    }
    // Under the linear mapping, 100 lux is (90 / 9990) * 10 = 0.09, so level 0, where the
    // logarithmic mapping gives level 3.
    LightSensorDataConfig linear = LIGHT_SENSOR_DATA_CONFIG;
    linear.use_logarithmic_mapping = false;
    EXPECT_EQ(light_sensor_data_level(&linear, 5005.0f), 5);
    EXPECT_EQ(light_sensor_data_level(&linear, 100.0f), 0);
}

TEST(LightSensorData, RingStartsAtTenLux) {
    LightSensorData data;
    light_sensor_data_init(&data, &LIGHT_SENSOR_DATA_CONFIG);
    EXPECT_FLOAT_EQ(data.lux_mean, 10.0f);
    EXPECT_EQ(data.light_level, 0);
    // Each 100 lux reading replaces one 10 lux start value: (100 + 40) / 5 = 28, then 46, 64, 82,
    // and 100 once all five slots hold 100. The level rounds to 1, 2 and then 3.
    const float means[] = {28, 46, 64, 82, 100, 100};
    const uint8_t levels[] = {1, 2, 3, 3, 3, 3};
    for(size_t i = 0; i < std::size(means); i++) {
        light_sensor_data_add(&data, 100.0f);
        EXPECT_FLOAT_EQ(data.lux_instant, 100.0f);
        EXPECT_FLOAT_EQ(data.lux_mean, means[i]) << i;
        EXPECT_EQ(data.light_level, levels[i]) << i;
    }
    // the oldest reading leaves the ring first
    light_sensor_data_add(&data, 600.0f);
    // The 600 lux reading replaces the oldest 100: (600 + 4 * 100) / 5 = 200.
    EXPECT_FLOAT_EQ(data.lux_mean, 200.0f);
}

// Each test gets a fresh sensor set as the getters' instance, with a subscriber that records every
// published level. The timer is never started and no event loop runs, so a reading happens only
// when a test calls light_sensor_tick.
class LightSensorService : public PoweredBoard {
protected:
    void SetUp() override {
        PoweredBoard::SetUp();
        // The trace level lets QUON_LOG_T lines such as the "(mode=logarithmic)" mapping line
        // reach the test's log handler.
        quon_log_set_level(QuonLogLevelTrace);
        quon_log_add_handler(log_handler_);
        sensor_ = light_sensor_alloc();
        light_sensor_set_instance(sensor_);
        subscription_ = quon_pubsub_subscribe(sensor_->pubsub, on_event, this);
    }
    void TearDown() override {
        // Teardown runs in reverse order: unsubscribe while the pubsub still exists, and clear the
        // instance before freeing so a later getter fails the check instead of reading freed
        // memory.
        quon_pubsub_unsubscribe(sensor_->pubsub, subscription_);
        light_sensor_set_instance(nullptr);
        light_sensor_free(sensor_);
        quon_log_remove_handler(log_handler_);
        quon_log_set_level(QuonLogLevelInfo);
        PoweredBoard::TearDown();
    }
    void set_lux(double lux) {
        b->state.update(board::Change::Light, [&](board::Surroundings& s) { s.lux = lux; });
    }
    // light_sensor_tick is called from the test thread here, so this callback runs on that thread
    // and levels_ is read after the ticks return.
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<LightSensorService*>(context);
        const auto* event = static_cast<const LightSensorEvent*>(message);
        EXPECT_EQ(event->type, LightSensorEventTypeLightLevelChanged);
        self->levels_.push_back(event->light_level);
    }
    std::string logged() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    LightSensor* sensor_ = nullptr;
    QuonPubSubSubscription* subscription_ = nullptr;
    std::vector<uint8_t> levels_;
    std::mutex mutex_;
    std::string log_;
    // Any thread that logs can call this handler, so log_ is only appended or copied while mutex_
    // is held.
    QuonLogHandler log_handler_{[](const uint8_t* data, size_t size, void* context) {
                                    auto* self = static_cast<LightSensorService*>(context);
                                    std::lock_guard lock(self->mutex_);
                                    self->log_.append(reinterpret_cast<const char*>(data), size);
                                },
                                this};
};

TEST_F(LightSensorService, ReadingsPublishEachLevelChange) {
    set_lux(100);
    light_sensor_start_sensor(sensor_);
    ASSERT_TRUE(sensor_->sensor_alive);
    for(int i = 0; i < 5; i++) light_sensor_tick(sensor_);
    // Five ticks at 100 lux give means 28, 46, 64, 82 and 100, so levels 1, 2, 3, 3 and 3. Only
    // the changes are published: 1 (from the initial 10), then 2, then 3.
    EXPECT_EQ(levels_, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(light_sensor_get_light_level(), 3);
    EXPECT_NEAR(light_sensor_get_lux(), 100.0f, 1.0f);
    EXPECT_NEAR(light_sensor_get_lux_instant(), 100.0f, 1.0f);
    uint16_t raw0 = 0, raw1 = 0;
    EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw0));
    EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength840nm, &raw1));
    EXPECT_GT(raw0, raw1);
    // The value 2 is not one of the two wavelengths, so the call returns false without reading the
    // sensor.
    EXPECT_FALSE(light_sensor_get_raw_data(static_cast<LightSensorLightWavelength>(2), &raw0));
    const std::string log = logged();
    EXPECT_NE(log.find("Light level changed: 10 -> 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Light level changed: 2 -> 3"), std::string::npos) << log;
    EXPECT_NE(log.find("(mode=logarithmic)"), std::string::npos) << log;
}

TEST_F(LightSensorService, BrightRoomAtStartAnnouncesNothing) {
    // the previous level starts at 10: a first reading that maps to 10 is no change
    set_lux(60000);
    light_sensor_start_sensor(sensor_);
    // With slots 1 to 4 set, the first tick writes slot 0. The mean is then 60000, which clamps to
    // 10000, giving level 10, equal to the starting previous level.
    sensor_->data.measurements[1] = sensor_->data.measurements[2] = 60000.0f;
    sensor_->data.measurements[3] = sensor_->data.measurements[4] = 60000.0f;
    light_sensor_tick(sensor_);
    EXPECT_EQ(light_sensor_get_light_level(), 10);
    EXPECT_TRUE(levels_.empty());
}

TEST_F(LightSensorService, SensorThatStopsAnsweringKeepsTheLastValues) {
    set_lux(1000);
    light_sensor_start_sensor(sensor_);
    // One tick at 1000 lux gives a mean of (1000 + 40) / 5 = 208. That is 4.39 on the log scale,
    // so level 4, and one event goes out (10 -> 4).
    light_sensor_tick(sensor_);
    const float mean = light_sensor_get_lux();
    b->light_sensor.set_silent(true);
    // The failed read leaves the ring untouched, so the mean is unchanged and no second event is
    // published.
    light_sensor_tick(sensor_);
    EXPECT_FLOAT_EQ(light_sensor_get_lux(), mean);
    EXPECT_EQ(levels_.size(), 1u);
    EXPECT_NE(logged().find("Failed to read light sensor"), std::string::npos);
    uint16_t raw = 0;
    EXPECT_FALSE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw));
}

TEST_F(LightSensorService, SensorMissingAtStartStaysSilent) {
    b->light_sensor.set_silent(true);
    light_sensor_start_sensor(sensor_);
    // The sensor is dead, so every later tick returns at once. The getters keep the start values:
    // 10 lux (lux_min) and level 0.
    EXPECT_FALSE(sensor_->sensor_alive);
    EXPECT_NE(logged().find("Failed to initialize light sensor"), std::string::npos);
    // answering later changes nothing: the service does not retry
    b->light_sensor.set_silent(false);
    set_lux(1000);
    light_sensor_tick(sensor_);
    EXPECT_TRUE(levels_.empty());
    EXPECT_FLOAT_EQ(light_sensor_get_lux(), 10.0f);
    EXPECT_EQ(light_sensor_get_light_level(), 0);
}

} // namespace
