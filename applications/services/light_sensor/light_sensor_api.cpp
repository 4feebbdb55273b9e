// The getters: they read the running service's latest values from any thread.

#include "light_sensor_i.h"

#include <quon_hal_i2c.h>
#include <quon_hal_light_sensor.h>

#include <core/check.h>

namespace {
// The pointer is atomic because light_sensor_set_instance stores it on one thread while the
// getters may load it on any other.
std::atomic<LightSensor*> g_instance{nullptr};

// Every getter goes through here, so a call made before the service has set its instance fails the
// check instead of dereferencing null.
LightSensor* instance() {
    LightSensor* sensor = g_instance.load();
    quon_check(sensor != nullptr); // the service has not started
    return sensor;
}
} // namespace

void light_sensor_set_instance(LightSensor* sensor) {
    g_instance.store(sensor);
}

extern "C" {

float light_sensor_get_lux(void) {
    return instance()->lux_mean.load();
}

float light_sensor_get_lux_instant(void) {
    return instance()->lux_instant.load();
}

uint8_t light_sensor_get_light_level(void) {
    return instance()->light_level.load();
}

bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw) {
    quon_check(raw != nullptr);
    (void)instance();
    // Only the two enum values name a sensor channel; any other value returns false before the I2C
    // bus is touched.
    if(wavelength != LightSensorLightWavelength600nm && wavelength != LightSensorLightWavelength840nm) return false;
    // The enum values 0 and 1 are passed straight through as channel numbers, the same numbers the
    // shell command reads.
    return quon_hal_light_sensor_read_raw(&quon_hal_i2c_handle_main, static_cast<uint8_t>(wavelength), raw);
}

} // extern "C"
