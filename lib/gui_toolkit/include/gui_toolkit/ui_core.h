// Library set-up and the hooks that bind it to the system: lock, tick, delay, log, files.
#pragma once

#include "ui_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UI_LOG_TRACE = 0,
    UI_LOG_INFO,
    UI_LOG_WARN,
    UI_LOG_ERROR,
} ui_log_level_t;

typedef struct {
    // Global lock; defaults to a process-wide std::mutex when both are NULL.
    void (*lock)(void* context);
    void (*unlock)(void* context);
    // Optional: take the lock waiting at most `ms`; true when taken. Without it (and with
    // custom lock hooks) ui_lock_timeout waits without limit.
    bool (*lock_timeout)(uint32_t ms, void* context);
    // Millisecond tick; defaults to a monotonic clock.
    uint32_t (*tick_get)(void* context);
    // Sleep; defaults to a thread sleep.
    void (*delay)(uint32_t ms, void* context);
    // Log line (ends with a newline); no logging when NULL.
    void (*log)(ui_log_level_t level, const char* line, void* context);
    void* context;
} ui_hooks_t;

// Starts the toolkit (idempotent); `hooks` may be NULL for the defaults.
void ui_init(const ui_hooks_t* hooks);
// Deletes every display, object, animation, timer and cached image.
void ui_deinit(void);
bool ui_is_initialized(void);

void ui_lock(void);
// Takes the lock waiting at most `ms`; false when it could not be had in time.
bool ui_lock_timeout(uint32_t ms);
void ui_unlock(void);
uint32_t ui_tick_get(void);
uint32_t ui_tick_elaps(uint32_t since);
void ui_delay_ms(uint32_t ms);
void ui_log(ui_log_level_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Runs every due timer (animations and display refreshes are timers) with the global lock
// held; returns the ms until the next timer is due. Call it periodically from the GUI thread,
// without holding the lock. Timer callbacks run inside the lock and must not take it again.
uint32_t ui_timer_handler(void);

// File-system driver: paths are "X:/path" with a drive letter, or a plain path for drive 'C'.
typedef enum {
    UI_FS_MODE_READ = 1,
    UI_FS_MODE_WRITE = 2,
} ui_fs_mode_t;

typedef enum {
    UI_FS_SEEK_SET = 0,
    UI_FS_SEEK_CUR,
    UI_FS_SEEK_END,
} ui_fs_whence_t;

typedef struct {
    char letter;
    void* (*open)(const char* path, ui_fs_mode_t mode, void* context);  // NULL on failure
    bool (*close)(void* file, void* context);
    bool (*read)(void* file, void* buf, uint32_t size, uint32_t* read, void* context);
    bool (*seek)(void* file, uint32_t pos, ui_fs_whence_t whence, void* context);
    bool (*tell)(void* file, uint32_t* pos, void* context);
    void* context;
} ui_fs_driver_t;

// Registers (or replaces) the driver of a drive letter; the struct is copied.
void ui_fs_register(const ui_fs_driver_t* driver);
void ui_fs_unregister(char letter);

// Reads a whole file through its drive's driver into a malloc'd buffer (release with free());
// false when it cannot be opened or read.
bool ui_fs_load(const char* path, uint8_t** data, uint32_t* size);

#ifdef __cplusplus
}
#endif
