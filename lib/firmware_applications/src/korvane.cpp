#include <firmware_applications/korvane.h>

#include <firmware_applications/firmware_applications.h>

#include <core/log.h>
#include <core/thread.h>
#include <quon_hal.h>

namespace {
constexpr const char* kTag = "Korvane";
constexpr const char* kStartupTag = "SvcStartup";
} // namespace

extern "C" {

void korvane_print_version(const char* target, const Version* version) {
    if(version == nullptr) {
        quon_log_print_format(QuonLogLevelInfo, kTag, "No build info for %s", target);
        return;
    }
    quon_log_print_format(
        QuonLogLevelInfo,
        kTag,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
        target,
        version_get_version(version),
        version_get_builddate(version),
        version_get_githash(version),
        version_get_gitbranchnum(version),
        version_get_dirty_flag(version) ? " (dirty)" : "",
        version_get_gitbranch(version));
}

void korvane_init_services(void) {
    quon_log_print_format(
        QuonLogLevelInfo, kStartupTag, "Starting %d services", (int)KORVANE_SERVICES_COUNT);
    for(size_t i = 0; i < KORVANE_SERVICES_COUNT; i++) {
        const KorvaneInternalApplication* row = &KORVANE_SERVICES[i];
        quon_log_print_format(QuonLogLevelDebug, kStartupTag, "Starting service %s", row->name);
        QuonThread* thread =
            quon_thread_alloc_service(row->name, row->stack_size, row->app, nullptr);
        quon_thread_set_appid(thread, row->appid);
        quon_thread_start(thread);
    }
}

void korvane_init(void) {
    korvane_print_version("Firmware", quon_hal_version_get_firmware_version());
    quon_log_print_format(QuonLogLevelInfo, kTag, "Boot mode %d", (int)quon_hal_nvm_get_boot_mode());
    korvane_init_services();
    quon_log_print_format(QuonLogLevelInfo, kTag, "Startup complete");
}

} // extern "C"
