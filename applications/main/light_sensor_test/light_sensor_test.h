#pragma once

// LightSensorTest: the light sensor's live figures. The front shows the averaged lux and the
// light level as a bar; the back adds the last reading and the two raw channels. A short Back
// ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Application entry ("LightSensorTest"); the context is ignored.
int32_t light_sensor_test_app(void* context);

#ifdef __cplusplus
}
#endif
