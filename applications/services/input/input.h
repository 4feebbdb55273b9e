#pragma once

// Input service: key activity from the co-processor (and injected by others) turned into
// Press/Release/Short/Long/Repeat events, published on record "input_events". Record "input"
// holds the Input object for injection and the absolute-state query.

#include <containers/pipe.h>
#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT_EVENTS "input_events"
#define RECORD_INPUT "input"

typedef enum {
    InputKeyUp = 0,
    InputKeyDown,
    InputKeyRight,
    InputKeyLeft,
    InputKeyOk,
    InputKeyBack,
    InputKeyStart,
    InputKeyKivo,
    InputKeyStatus,
    InputKeyOff,
    InputKeyApps,
    InputKeySettings,
    InputKeyMAX,
} InputKey;

typedef enum {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

typedef struct {
    uint8_t key;  // InputKey
    uint8_t type; // InputType
    uint8_t sequence_source;
    uint32_t sequence_number;
} InputEvent;

typedef enum {
    InputButtonMaskOk = 1,
    InputButtonMaskBack = 2,
    InputButtonMaskStart = 4,
} InputButtonMask;

typedef enum {
    InputSwitchPositionKivo = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

typedef struct {
    uint8_t buttons;         // InputButtonMask bits
    uint8_t switch_position; // InputSwitchPosition
} InputAbsoluteState;

/// The co-processor's 4-byte message on the input channel.
typedef enum {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

typedef enum {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

#pragma pack(push, 1)
typedef struct {
    uint8_t device;
    uint8_t padding;
    union {
        struct {
            uint8_t button;
            uint8_t action;
        };
        uint8_t switch_position;
        int16_t encoder_delta;
    };
} InputCommonEvent;
#pragma pack(pop)

typedef struct Input Input;

/// Service entry ("InputSrv"): never returns.
int32_t input_srv(void* context);

/// A key went down / up; a whole press and release. Any thread or interrupt.
void input_key_press(Input* input, InputKey key);
void input_key_release(Input* input, InputKey key);
void input_key_toggle(Input* input, InputKey key);

/// The buttons held and the slide switch position, asked of the service thread.
InputAbsoluteState input_get_absolute_state(Input* input);

const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);

/// The "input" shell command (dump, send).
void input_cli_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
