#pragma once

// Message screen ("Message"): shows its start argument (or "Hello There") on the front display
// until a short Back. The desktop opens it with the text of a failed start.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESSAGE_DEFAULT_TEXT "Hello There"

/// Application entry; `context` is the text or NULL.
int32_t message_app(void* context);

#ifdef __cplusplus
}
#endif
