// The light sensor service: its objects, the once-a-second reading and the record.

#include "light_sensor_i.h"

#include <power.h>

#include <quon_hal_i2c.h>
#include <quon_hal_light_sensor.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "LightSensor"

LightSensor* light_sensor_alloc(void) {
    // Value-initialisation leaves sensor_alive false, so light_sensor_tick does nothing until
    // light_sensor_start_sensor succeeds.
    LightSensor* sensor = new LightSensor{};
    light_sensor_data_init(&sensor->data, &LIGHT_SENSOR_DATA_CONFIG);
    // The previous level starts at the maximum (10) while the data starts at level 0. The first
    // reading that maps below 10 is therefore published as a change; the tests expect the log line
    // "10 -> 1".
    sensor->light_level_previous = LIGHT_SENSOR_DATA_CONFIG.light_level_max;
    sensor->lux_mean.store(sensor->data.lux_mean);
    sensor->lux_instant.store(sensor->data.lux_instant);
    sensor->light_level.store(sensor->data.light_level);
    sensor->event_loop = quon_event_loop_alloc();
    sensor->timer =
        quon_event_loop_timer_alloc(sensor->event_loop, light_sensor_tick, QuonEventLoopTimerTypePeriodic, sensor);
    sensor->pubsub = quon_pubsub_alloc();
    return sensor;
}

void light_sensor_free(LightSensor* sensor) {
    quon_check(sensor != nullptr);
    // The timer is stopped before it is freed, so no tick can run on a sensor that is being
    // deleted.
    quon_event_loop_timer_stop(sensor->timer);
    quon_event_loop_timer_free(sensor->timer);
    quon_event_loop_free(sensor->event_loop);
    quon_pubsub_free(sensor->pubsub);
    delete sensor;
}

void light_sensor_start_sensor(LightSensor* sensor) {
    // Only this call sets sensor_alive, and nothing calls it again, so a sensor that fails here
    // stays dead for the life of the service.
    sensor->sensor_alive = quon_hal_light_sensor_init(&quon_hal_i2c_handle_main);
    if(!sensor->sensor_alive) QUON_LOG_E(TAG, "Failed to initialize light sensor");
}

void light_sensor_tick(void* context) {
    LightSensor* sensor = static_cast<LightSensor*>(context);
    if(!sensor->sensor_alive) return;
    float lux = 0.0f;
    // A failed read returns before light_sensor_data_add, so the ring and the values the getters
    // see keep the last good reading.
    if(!quon_hal_light_sensor_read_lux(&quon_hal_i2c_handle_main, &lux)) {
        QUON_LOG_E(TAG, "Failed to read light sensor");
        return;
    }
    QUON_LOG_T(TAG, "Light sensor: %.2f lux", static_cast<double>(lux));

    light_sensor_data_add(&sensor->data, lux);
    // The values are copied into the atomics after each reading so that getters on other threads
    // see consistent single values.
    sensor->lux_instant.store(sensor->data.lux_instant);
    sensor->lux_mean.store(sensor->data.lux_mean);
    sensor->light_level.store(sensor->data.light_level);

    const uint8_t level = sensor->data.light_level;
    // An event goes out only when the level differs from the last published one, so a steady light
    // publishes nothing.
    if(level != sensor->light_level_previous) {
        QUON_LOG_D(TAG, "Light level changed: %u -> %u", sensor->light_level_previous, level);
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
        quon_pubsub_publish(sensor->pubsub, &event);
        sensor->light_level_previous = level;
    }
}

extern "C" int32_t light_sensor_srv(void* context) {
    (void)context;
    quon_record_open(RECORD_POWER); // the charger brings up the board's supplies first
    LightSensor* sensor = light_sensor_alloc();
    // The instance is set before the record is created and the timer started, so any later getter
    // call finds it.
    light_sensor_set_instance(sensor);
    quon_record_create(RECORD_LIGHT_SENSOR_EVENTS, sensor->pubsub);
    quon_event_loop_timer_start(sensor->timer, LIGHT_SENSOR_PERIOD_MS);
    light_sensor_start_sensor(sensor);
    quon_event_loop_run(sensor->event_loop);
    // quon_event_loop_run is not expected to return; if it does, the service crashes instead of
    // returning a value.
    quon_crash("LightSensorSrv loop ended");
}
