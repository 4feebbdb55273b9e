// The "light_sensor" shell command: both raw channels and the lux, read directly from the
// sensor through the hardware layer.

#include "light_sensor.h"

#include <quon_hal_i2c.h>
#include <quon_hal_light_sensor.h>

#include <core/thread.h>

extern "C" void light_sensor_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    uint16_t data0 = 0, data1 = 0;
    float lux = 0.0f;
    QuonHalI2cBusHandle* handle = &quon_hal_i2c_handle_main;
    if(!quon_hal_light_sensor_read_raw(handle, 0, &data0) || !quon_hal_light_sensor_read_raw(handle, 1, &data1) ||
       !quon_hal_light_sensor_read_lux(handle, &lux)) {
        quon_printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    quon_printf("data0: %d\r\n", data0);
    quon_printf("data1: %d\r\n", data1);
    quon_printf("lux  : %.2f\r\n", static_cast<double>(lux));
}
