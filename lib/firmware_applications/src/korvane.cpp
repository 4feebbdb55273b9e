// Start-up from the Init thread: the version banner and the boot mode, then the services.

#include <firmware_applications/korvane.h>

#include <core/log.h>

// Tag of every log line printed from this file, including the version banner.
#define TAG "Korvane"

extern "C" {

void korvane_print_version(const char* target, const Version* version) {
    // Without a version record only one line naming the target is printed, so the getters below
    // never receive a null record.
    if(version == nullptr) {
        QUON_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    QUON_LOG_I(TAG, "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
               version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
               version_get_gitbranch(version));
}

void korvane_init(uint32_t boot_mode) {
    korvane_print_version("Firmware", version_get());
    QUON_LOG_I(TAG, "Boot mode %d", (int)boot_mode);
    // Services are started without waiting, so "Startup complete" follows their launch, not their
    // completion.
    korvane_init_services();
    QUON_LOG_I(TAG, "Startup complete");
}

} // extern "C"
