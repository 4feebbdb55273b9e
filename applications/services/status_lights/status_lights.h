#pragma once

// Status lights service: forwards colour and effect commands for the device's status lights to
// the wireless co-processor, which drives the lights. Commands may come from any thread; a queue
// keeps their order. Record "status_lights" holds the StatusLights object.

#include <containers/pipe.h>
#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_LIGHTS "status_lights"

typedef enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
} StatusLightsPreset;

/// Four bytes, as they go to the co-processor: the preset, then the colour blue, green, red.
typedef struct {
    uint8_t preset; // StatusLightsPreset
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} StatusLightsCommand;

typedef struct StatusLights StatusLights;

/// Service entry ("StatusLightsSrv"): never returns.
int32_t status_lights_srv(void* context);

/// Copies the command into the service's queue, waiting for room without limit.
void status_lights_send_command(StatusLights* status_lights, const StatusLightsCommand* command);

/// The "status_lights" shell command: <r> <g> <b>, a static colour.
void status_lights_cli_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
