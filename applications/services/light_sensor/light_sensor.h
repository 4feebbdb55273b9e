#pragma once

// Light sensor service: measures the ambient light once a second, averages the last five
// readings and maps the mean to a coarse light level 0..10 (logarithmic between 10 and 10000
// lux). Level changes are published as LightSensorEvent on record "light_sensor_events" (a
// QuonPubSub); subscriber callbacks run in the light sensor's thread.

#include <containers/pipe.h>
#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

typedef enum {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

typedef struct {
    uint8_t type;        // LightSensorEventType
    uint8_t light_level; // 0..10
} LightSensorEvent;

typedef enum {
    LightSensorLightWavelength600nm = 0,
    LightSensorLightWavelength840nm = 1,
} LightSensorLightWavelength;

/// Service entry ("LightSensorSrv"): never returns.
int32_t light_sensor_srv(void* context);

/// The averaged lux of the last five readings. The getters read the running service's data
/// without a lock; calling them before the service has started is a programming error.
float light_sensor_get_lux(void);
/// The last reading.
float light_sensor_get_lux_instant(void);
/// The current light level, 0..10.
uint8_t light_sensor_get_light_level(void);
/// Reads the 600 nm or 840 nm channel of the sensor directly. False for another wavelength
/// value or when the sensor does not answer.
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw);

/// The "light_sensor" shell command: raw channels and lux read directly from the sensor.
void light_sensor_cli_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
