// Readings: the ring of the last readings, their mean, and the mapping to a light level.

#include "light_sensor_i.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <cmath>

#define TAG "LightSensorData"

// Over 10..10000 lux (three decades) with 10 levels, each level spans 0.3 decade; for example 100
// lux gives (2 - 1) * 10 / 3 = 3.33, which rounds to 3.
const LightSensorDataConfig LIGHT_SENSOR_DATA_CONFIG = {
    .window_size = 5,
    .light_level_max = 10,
    .lux_min = 10.0f,
    .lux_max = 10000.0f,
    .use_logarithmic_mapping = true,
};

void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig* config) {
    quon_check(data != nullptr && config != nullptr);
    // The bound keeps every ring index below the size of the measurements array.
    quon_check(config->window_size > 0 && config->window_size <= LIGHT_SENSOR_WINDOW_MAX);
    // A positive lux_min is required because its logarithm is taken in the level mapping.
    quon_check(config->lux_min > 0.0f && config->lux_max > config->lux_min);
    data->config = *config;
    // All slots start at lux_min, so early means are pulled towards it: one 100 lux reading gives
    // (100 + 4 * 10) / 5 = 28.
    std::fill(std::begin(data->measurements), std::end(data->measurements), config->lux_min);
    data->measurement_index = 0;
    data->lux_mean = config->lux_min;
    data->lux_instant = config->lux_min;
    data->light_level = 0;
}

uint8_t light_sensor_data_level(const LightSensorDataConfig* config, float lux) {
    const float max = static_cast<float>(config->light_level_max);
    // clamping first also keeps a NaN reading out of the logarithm
    const float clamped = std::isnan(lux) ? config->lux_min : std::clamp(lux, config->lux_min, config->lux_max);
    float value;
    if(config->use_logarithmic_mapping) {
        // The natural logarithm gives the same ratio as log10: 1000 lux maps to 2/3 of the range,
        // so 6.67, which rounds to 7.
        value = (std::log(clamped) - std::log(config->lux_min)) * max /
                (std::log(config->lux_max) - std::log(config->lux_min));
    } else {
        // For example, 5005 lux gives 4995 / 9990 * 10 = 5.
        value = (clamped - config->lux_min) / (config->lux_max - config->lux_min) * max;
    }
    // Clamping again keeps float rounding at the range ends from leaving 0..max before the cast to
    // uint8_t.
    value = std::clamp(value, 0.0f, max);
    // lround rounds halves away from zero, so 2.5 becomes 3.
    const uint8_t level = static_cast<uint8_t>(std::lround(value));
    QUON_LOG_T(TAG, "Light mapping: lux=%.2f -> level=%d (mode=%s)", static_cast<double>(clamped), level,
               config->use_logarithmic_mapping ? "logarithmic" : "linear");
    return level;
}

void light_sensor_data_add(LightSensorData* data, float lux) {
    quon_check(data != nullptr);
    const size_t window = data->config.window_size;
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    // After the wrap the index always points at the oldest reading, which the next call
    // overwrites.
    data->measurement_index = (data->measurement_index + 1) % window;
    float sum = 0.0f;
    // The whole window is summed on each call, so no running total is kept that could drift
    // through float rounding.
    for(size_t i = 0; i < window; i++) sum += data->measurements[i];
    data->lux_mean = sum / static_cast<float>(window);
    // The level follows the smoothed mean, not the instant reading.
    data->light_level = light_sensor_data_level(&data->config, data->lux_mean);
    QUON_LOG_T(TAG, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d", static_cast<double>(lux),
               static_cast<double>(sum), static_cast<double>(data->lux_mean), data->light_level);
}
