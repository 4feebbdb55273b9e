/*
 * Brings up the firmware runtime inside a plain host process, so host tools can use the storage
 * service on a card image. storage_host_runtime_init does its work once per process however often
 * it is called, and the two other entry points call it first. storage_host_start opens the image,
 * starts the storage service thread once and returns its record. storage_host_run runs a caller's
 * function on a firmware thread, waits for it and returns its result.
 */
#include "storage_host.h"

#include "sd_image_device.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

std::once_flag runtime_once;
std::once_flag storage_once;
Storage* storage_record = nullptr;

void log_to_stderr(const uint8_t* data, size_t size, void*) {
    ssize_t written = write(STDERR_FILENO, data, size);
    (void)written;
}

} // namespace

extern "C" void storage_host_runtime_init(void) {
    std::call_once(runtime_once, [] {
        quon_thread_init();
        quon_log_init();
        quon_log_add_handler(QuonLogHandler{log_to_stderr, nullptr});
        // KIVO_LOG_LEVEL changes the level only when quon_log_level_from_string accepts its value;
        // otherwise the default stays.
        if(const char* level = std::getenv("KIVO_LOG_LEVEL")) {
            QuonLogLevel parsed;
            if(quon_log_level_from_string(level, &parsed)) quon_log_set_level(parsed);
        }
        quon_record_init();
        quon_kernel_start();
        // quon_thread_scrub runs on a detached host thread that is never joined.
        std::thread([] { quon_thread_scrub(); }).detach();
    });
}

extern "C" Storage* storage_host_start(const char* image_path, uint64_t sectors_if_new) {
    storage_host_runtime_init();
    // Only the first call opens an image; later calls return the same record whatever path they
    // pass. An image that cannot be opened ends the process with status 2.
    std::call_once(storage_once, [&] {
        StorageBlockDevice* card = storage_block_device_image_open(image_path, sectors_if_new);
        if(!card) {
            std::fprintf(stderr, "cannot open card image %s\n", image_path);
            std::exit(2);
        }
        storage_block_device_set(card); // kept for the whole run
        QuonThread* thread = quon_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
        quon_thread_set_appid(thread, "storage");
        quon_thread_start(thread);
        storage_record = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    });
    return storage_record;
}

namespace {
struct RunContext {
    StorageHostBody body;
    void* context;
};
int32_t run_body(void* context) {
    auto* run = static_cast<RunContext*>(context);
    return run->body(run->context);
}
} // namespace

extern "C" int32_t storage_host_run(const char* appid, StorageHostBody body, void* context) {
    storage_host_runtime_init();
    RunContext run{body, context};
    // run lives on this function's stack and stays valid because the thread is joined before the
    // function returns.
    QuonThread* thread = quon_thread_alloc_ex("StorageClient", 16384, run_body, &run);
    if(appid) quon_thread_set_appid(thread, appid);
    quon_thread_start(thread);
    quon_thread_join(thread);
    // The return code is read before the thread is freed.
    const int32_t result = quon_thread_get_return_code(thread);
    quon_thread_free(thread);
    return result;
}
