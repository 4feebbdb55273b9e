#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// The boot-time update path, run instead of the normal start when the non-volatile boot mode
/// asks for it. The system resets afterwards.
void platform_boot_to_update(void);

#ifdef __cplusplus
}
#endif
