#pragma once

// The LightSensor object, the smoothing and level mapping of the readings, and the steps shared
// by the service's source files and its tests.

#include "light_sensor.h"

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/pubsub.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#define LIGHT_SENSOR_PERIOD_MS (1000U)
#define LIGHT_SENSOR_WINDOW_MAX (5U)

typedef struct {
    uint8_t window_size; // readings averaged, at most LIGHT_SENSOR_WINDOW_MAX
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
} LightSensorDataConfig;

/// The service's configuration: five readings, levels 0..10 over 10..10000 lux, logarithmic.
extern const LightSensorDataConfig LIGHT_SENSOR_DATA_CONFIG;

typedef struct {
    LightSensorDataConfig config;
    float measurements[LIGHT_SENSOR_WINDOW_MAX]; // ring, all lux_min at start
    size_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

struct LightSensor {
    QuonEventLoop* event_loop;
    QuonEventLoopTimer* timer;
    QuonPubSub* pubsub;
    LightSensorData data;
    uint8_t light_level_previous;
    bool sensor_alive;
    // What the getters read from other threads, copied from `data` after each reading.
    std::atomic<float> lux_mean;
    std::atomic<float> lux_instant;
    std::atomic<uint8_t> light_level;
};

typedef struct LightSensor LightSensor;

/// Fills the ring with lux_min; mean, instant and level as at start.
void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig* config);
/// Adds one reading to the ring, recomputes the mean and the level.
void light_sensor_data_add(LightSensorData* data, float lux);
/// The level of `lux` (clamped to the configured range), rounded to the nearest integer.
uint8_t light_sensor_data_level(const LightSensorDataConfig* config, float lux);

/// Objects, pubsub and timer with the start values; the sensor not initialised yet.
LightSensor* light_sensor_alloc(void);
/// Stops the timer and frees what light_sensor_alloc made (tests; the service never ends).
void light_sensor_free(LightSensor* sensor);
/// Initialises the sensor; on failure logs it and leaves the sensor dead.
void light_sensor_start_sensor(LightSensor* sensor);
/// The once-a-second step: read, smooth, and publish a changed level.
void light_sensor_tick(void* context);
/// Makes `sensor` the instance the getters use (null to forget it; tests).
void light_sensor_set_instance(LightSensor* sensor);
