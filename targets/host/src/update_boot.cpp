#include "update_boot.h"

#include <core/log.h>

// Update bundles are not installed by this build yet: the path only reports itself, and the
// caller resets into a normal boot.
void platform_boot_to_update(void) {
    quon_log_print_format(QuonLogLevelWarn, "Update", "No update installer in this build");
}
