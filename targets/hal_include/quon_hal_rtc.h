#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// No calendar clock on this board: always 0.
uint32_t quon_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
