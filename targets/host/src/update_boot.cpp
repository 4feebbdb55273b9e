#include "update_boot.h"

#include <core/log.h>

#define TAG "Update"

// Update bundles are not installed by this build yet: the path only reports itself, and the
// caller resets into a normal boot.
void platform_boot_to_update(void) {
    QUON_LOG_W(TAG, "No update installer in this build");
}
