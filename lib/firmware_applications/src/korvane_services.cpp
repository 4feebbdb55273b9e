// The service start loop: one thread per row of the service table.

#include <firmware_applications/firmware_applications.h>
#include <firmware_applications/korvane.h>

#include <core/log.h>
#include <core/thread.h>

#define TAG "SvcStartup"

extern "C" void korvane_init_services(void) {
    // The count is the table's fixed size, so the log line matches the number of threads started
    // below.
    QUON_LOG_I(TAG, "Starting %d services", (int)KORVANE_SERVICES_COUNT);
    for(size_t i = 0; i < KORVANE_SERVICES_COUNT; i++) {
        const KorvaneInternalApplication* row = &KORVANE_SERVICES[i];
        QUON_LOG_D(TAG, "Starting service %s", row->name);
        QuonThread* thread = quon_thread_alloc_service(row->name, row->stack_size, row->app, nullptr);
        // The app id is set before the thread starts; the thread handle is not kept after the
        // loop.
        quon_thread_set_appid(thread, row->appid);
        quon_thread_start(thread);
    }
}
