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

// Thread priorities of the operating-system port, lowest to highest.
typedef enum {
    UI_THREAD_PRIO_LOWEST = 0,
    UI_THREAD_PRIO_LOW,
    UI_THREAD_PRIO_NORMAL,
    UI_THREAD_PRIO_HIGH,
    UI_THREAD_PRIO_HIGHEST,
} ui_thread_prio_t;

typedef struct {
    // Global lock; defaults to a process-wide lock of the toolkit when both are NULL.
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
    // Operating-system port: threads, mutexes and thread synchronisation objects for work the
    // toolkit's user runs beside the GUI thread. Left NULL, hosts with threads get defaults on
    // the C++ thread library; elsewhere the functions below report failure.
    void* (*thread_create)(const char* name, ui_thread_prio_t prio, uint32_t stack_size, void (*entry)(void* arg),
                           void* arg, void* context);
    void* (*mutex_create)(void* context);
    void (*mutex_lock)(void* mutex, void* context);
    void (*mutex_unlock)(void* mutex, void* context);
    void (*mutex_delete)(void* mutex, void* context);
    // A synchronisation object: a signal with nobody waiting stays pending; a wait returns at
    // once on a pending signal (consuming it), otherwise waits for the next signal.
    void* (*sync_create)(void* context);
    void (*sync_wait)(void* sync, void* context);
    void (*sync_signal)(void* sync, void* context);
    void (*sync_delete)(void* sync, void* context);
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

// The operating-system port (through the hooks). A thread runs `entry(arg)` once and ends
// when it returns; threads are not deleted from outside. NULL or false: not available.
typedef struct ui_thread_t ui_thread_t;
typedef struct ui_mutex_t ui_mutex_t;
typedef struct ui_sync_t ui_sync_t;
ui_thread_t* ui_thread_create(const char* name, ui_thread_prio_t prio, uint32_t stack_size, void (*entry)(void* arg),
                              void* arg);
ui_mutex_t* ui_mutex_create(void);
void ui_mutex_lock(ui_mutex_t* mutex);
void ui_mutex_unlock(ui_mutex_t* mutex);
void ui_mutex_delete(ui_mutex_t* mutex);
ui_sync_t* ui_sync_create(void);
void ui_sync_wait(ui_sync_t* sync);
void ui_sync_signal(ui_sync_t* sync);
void ui_sync_delete(ui_sync_t* sync);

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
    void* (*open)(const char* path, ui_fs_mode_t mode, void* context); // NULL on failure
    bool (*close)(void* file, void* context);
    bool (*read)(void* file, void* buf, uint32_t size, uint32_t* read, void* context);
    bool (*seek)(void* file, uint32_t pos, ui_fs_whence_t whence, void* context);
    bool (*tell)(void* file, uint32_t* pos, void* context);
    void* context;
    // Optional: writing and directories (names only, one per call; false at the end).
    bool (*write)(void* file, const void* buf, uint32_t size, uint32_t* written, void* context);
    void* (*dir_open)(const char* path, void* context); // NULL on failure
    bool (*dir_read)(void* dir, char* name, uint32_t name_size, void* context);
    bool (*dir_close)(void* dir, void* context);
} ui_fs_driver_t;

// Registers (or replaces) the driver of a drive letter; the struct is copied.
void ui_fs_register(const ui_fs_driver_t* driver);
void ui_fs_unregister(char letter);

// Files and directories through the drivers; every call fails cleanly (NULL or false) when the
// drive has no driver or the driver lacks the operation.
typedef struct ui_fs_file_t ui_fs_file_t;
typedef struct ui_fs_dir_t ui_fs_dir_t;
ui_fs_file_t* ui_fs_open(const char* path, ui_fs_mode_t mode);
bool ui_fs_close(ui_fs_file_t* file);
bool ui_fs_read(ui_fs_file_t* file, void* buf, uint32_t size, uint32_t* read);
bool ui_fs_write(ui_fs_file_t* file, const void* buf, uint32_t size, uint32_t* written);
bool ui_fs_seek(ui_fs_file_t* file, uint32_t pos, ui_fs_whence_t whence);
bool ui_fs_tell(ui_fs_file_t* file, uint32_t* pos);
ui_fs_dir_t* ui_fs_dir_open(const char* path);
// The next entry's name; false when there are no more.
bool ui_fs_dir_read(ui_fs_dir_t* dir, char* name, uint32_t name_size);
bool ui_fs_dir_close(ui_fs_dir_t* dir);

// Reads a whole file through its drive's driver into a malloc'd buffer (release with free());
// false when it cannot be opened or read.
bool ui_fs_load(const char* path, uint8_t** data, uint32_t* size);

#ifdef __cplusplus
}
#endif
