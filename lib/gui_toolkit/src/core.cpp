// Library set-up, the system hooks (lock, tick, delay, log, operating-system port) and colour
// helpers. Hosts with a thread library get default hooks; a target without one gets none
// (the GUI service binds its own).
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "internal.h"

#if defined(_GLIBCXX_HAS_GTHREADS)
// Set from libstdc++'s gthreads macro. Without threads there is no default lock, thread, mutex or
// sync, and default_delay returns at once.
#define UI_HAVE_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#else
#define UI_HAVE_THREADS 0
#endif

namespace ui {

Globals g_globals;

namespace {

// Milliseconds since the first call. The uint32_t wraps after about 49.7 days, and ui_tick_elaps'
// unsigned subtraction tolerates that.
uint32_t default_tick(void*) {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return uint32_t(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

#if UI_HAVE_THREADS
// The global lock when no lock hooks are bound: a flag guarded by a mutex, with a condition
// variable to wait for it. Not std::timed_mutex: its timed acquisition (pthread_mutex_clocklock)
// is invisible to GCC 12's ThreadSanitizer, which then sees every unlock after a timed lock as
// an unlock of a free mutex and misses the ordering the lock gives. A condition wait is seen.
class DefaultLock {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        // held_ is the lock itself; mutex_ only guards the flag while it is read or written.
        released_.wait(guard, [this] { return !held_; });
        held_ = true;
    }

    bool try_lock_for(uint32_t ms) {
        std::unique_lock<std::mutex> guard(mutex_);
        // With a predicate, wait_for returns false when time runs out while the flag is still set;
        // 0 ms amounts to a single try.
        if(!released_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }

    void unlock() {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = false;
        // Wakes one waiter; the others keep waiting until held_ clears again.
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

DefaultLock& default_lock() {
    // Created on first use, so ui_lock works even before ui_init.
    static DefaultLock lock;
    return lock;
}

void default_delay(uint32_t ms, void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Name, priority and stack size are ignored, and the thread runs detached.
void* default_thread_create(const char*, ui_thread_prio_t, uint32_t, void (*entry)(void*), void* arg, void*) {
    std::thread t(entry, arg);
    t.detach();
    return reinterpret_cast<void*>(1); // a handle for the caller; the thread ends by itself
}

void* default_mutex_create(void*) {
    return new std::mutex;
}
void default_mutex_lock(void* m, void*) {
    static_cast<std::mutex*>(m)->lock();
}
void default_mutex_unlock(void* m, void*) {
    static_cast<std::mutex*>(m)->unlock();
}
void default_mutex_delete(void* m, void*) {
    delete static_cast<std::mutex*>(m);
}

// A one-shot event: a signal sets pending and a wait consumes it. A signal sent before the wait is
// not lost, but several signals before one wait count as one.
struct Sync {
    std::mutex m;
    std::condition_variable cv;
    bool pending = false;
};
void* default_sync_create(void*) {
    return new Sync;
}
void default_sync_wait(void* p, void*) {
    auto* s = static_cast<Sync*>(p);
    std::unique_lock<std::mutex> lock(s->m);
    // The predicate covers spurious wakeups and a signal that arrived before this wait began.
    s->cv.wait(lock, [s] { return s->pending; });
    s->pending = false;
}
void default_sync_signal(void* p, void*) {
    auto* s = static_cast<Sync*>(p);
    // Notified under the mutex: a waiter that sees the signal may delete the object as soon as
    // it has the mutex again, so nothing of it may be touched once the mutex is released.
    std::lock_guard<std::mutex> lock(s->m);
    s->pending = true;
    s->cv.notify_one();
}
void default_sync_delete(void* p, void*) {
    delete static_cast<Sync*>(p);
}
#else
void default_delay(uint32_t, void*) {}
#endif

// The mutex and sync hooks are filled only as whole groups, when none of a group's four hooks is
// bound, so a host's partial set is never mixed with defaults.
void set_os_defaults(ui_hooks_t& h) {
#if UI_HAVE_THREADS
    if(!h.thread_create) h.thread_create = default_thread_create;
    if(!h.mutex_create && !h.mutex_lock && !h.mutex_unlock && !h.mutex_delete) {
        h.mutex_create = default_mutex_create;
        h.mutex_lock = default_mutex_lock;
        h.mutex_unlock = default_mutex_unlock;
        h.mutex_delete = default_mutex_delete;
    }
    if(!h.sync_create && !h.sync_wait && !h.sync_signal && !h.sync_delete) {
        h.sync_create = default_sync_create;
        h.sync_wait = default_sync_wait;
        h.sync_signal = default_sync_signal;
        h.sync_delete = default_sync_delete;
    }
#else
    (void)h;
#endif
}

} // namespace
} // namespace ui

using ui::globals;

extern "C" {

void ui_init(const ui_hooks_t* hooks) {
    auto& g = globals();
    if(g.initialized) return;
    // Copies the hooks, so the caller's struct need not outlive the call; a repeat call while
    // initialised is ignored, hooks included.
    g.hooks = hooks ? *hooks : ui_hooks_t{};
    if(!g.hooks.tick_get) g.hooks.tick_get = ui::default_tick;
    if(!g.hooks.delay) g.hooks.delay = ui::default_delay;
    // Tick and delay defaults apply on every target; OS defaults apply only where threads exist.
    ui::set_os_defaults(g.hooks);
    g.initialized = true;
}

void ui_deinit(void) {
    auto& g = globals();
    if(!g.initialized) return;
    // Displays and their objects go first, then animations, timers, the image cache and scroll
    // state. The hooks stay bound until the next ui_init replaces them.
    ui::display_delete_all();
    ui::anim_delete_all();
    ui::timer_delete_all();
    ui::image_cache_clear();
    ui::scroll_reset_all();
    g.initialized = false;
    g.default_display = nullptr;
}

bool ui_is_initialized(void) {
    return globals().initialized;
}

void ui_lock(void) {
    auto& g = globals();
    // A bound lock hook takes over completely; otherwise the default lock is used, or nothing at
    // all without threads.
    if(g.hooks.lock) {
        g.hooks.lock(g.hooks.context);
        return;
    }
#if UI_HAVE_THREADS
    ui::default_lock().lock();
#endif
}

bool ui_lock_timeout(uint32_t ms) {
    auto& g = globals();
    // Order of choice: lock_timeout hook; then lock hook, which blocks without a limit and reports
    // success; then the default timed wait.
    if(g.hooks.lock_timeout) return g.hooks.lock_timeout(ms, g.hooks.context);
    if(g.hooks.lock) {
        g.hooks.lock(g.hooks.context);
        return true;
    }
#if UI_HAVE_THREADS
    return ui::default_lock().try_lock_for(ms);
#else
    return true;
#endif
}

void ui_unlock(void) {
    auto& g = globals();
    // Chooses hook or default by whether unlock is bound, independently of which path ui_lock
    // took.
    if(g.hooks.unlock) {
        g.hooks.unlock(g.hooks.context);
        return;
    }
#if UI_HAVE_THREADS
    ui::default_lock().unlock();
#endif
}

ui_thread_t* ui_thread_create(const char* name, ui_thread_prio_t prio, uint32_t stack_size, void (*entry)(void* arg),
                              void* arg) {
    auto& h = globals().hooks;
    // Returns null when no thread hook is bound or when entry is null.
    if(!h.thread_create || !entry) return nullptr;
    return static_cast<ui_thread_t*>(h.thread_create(name, prio, stack_size, entry, arg, h.context));
}

ui_mutex_t* ui_mutex_create(void) {
    auto& h = globals().hooks;
    // These wrappers do nothing with a null handle or an unbound hook; the create calls then
    // return null.
    return h.mutex_create ? static_cast<ui_mutex_t*>(h.mutex_create(h.context)) : nullptr;
}
void ui_mutex_lock(ui_mutex_t* m) {
    auto& h = globals().hooks;
    if(m && h.mutex_lock) h.mutex_lock(m, h.context);
}
void ui_mutex_unlock(ui_mutex_t* m) {
    auto& h = globals().hooks;
    if(m && h.mutex_unlock) h.mutex_unlock(m, h.context);
}
void ui_mutex_delete(ui_mutex_t* m) {
    auto& h = globals().hooks;
    if(m && h.mutex_delete) h.mutex_delete(m, h.context);
}

ui_sync_t* ui_sync_create(void) {
    auto& h = globals().hooks;
    return h.sync_create ? static_cast<ui_sync_t*>(h.sync_create(h.context)) : nullptr;
}
void ui_sync_wait(ui_sync_t* s) {
    auto& h = globals().hooks;
    if(s && h.sync_wait) h.sync_wait(s, h.context);
}
void ui_sync_signal(ui_sync_t* s) {
    auto& h = globals().hooks;
    if(s && h.sync_signal) h.sync_signal(s, h.context);
}
void ui_sync_delete(ui_sync_t* s) {
    auto& h = globals().hooks;
    if(s && h.sync_delete) h.sync_delete(s, h.context);
}

uint32_t ui_tick_get(void) {
    auto& g = globals();
    // Falls back to the steady clock whenever no tick hook is bound.
    return g.hooks.tick_get ? g.hooks.tick_get(g.hooks.context) : ui::default_tick(nullptr);
}

uint32_t ui_tick_elaps(uint32_t since) {
    // Unsigned subtraction stays correct across a wrap: since 0xFFFFFFF0 and now 0x10 give 0x20.
    return ui_tick_get() - since;
}

void ui_delay_ms(uint32_t ms) {
    auto& g = globals();
    if(g.hooks.delay)
        g.hooks.delay(ms, g.hooks.context);
    else
        ui::default_delay(ms, nullptr);
}

void ui_log(ui_log_level_t level, const char* fmt, ...) {
    auto& g = globals();
    if(!g.hooks.log) return;
    char line[256];
    va_list args;
    va_start(args, fmt);
    // Writes at most 254 characters plus a NUL. n is the untruncated length, or negative on error.
    int n = vsnprintf(line, sizeof line - 1, fmt, args);
    va_end(args);
    if(n < 0) return;
    // Text is clamped to 254 characters so the newline and NUL always fit; a 300-character message
    // arrives as 254 characters plus a newline.
    size_t len = std::min(size_t(n), sizeof line - 2);
    line[len] = '\n';
    line[len + 1] = '\0';
    g.hooks.log(level, line, g.hooks.context);
}

ui_color_t ui_color_mix(ui_color_t c1, ui_color_t c2, uint8_t ratio) {
    // A rounded weighted average: ratio 255 gives c1 and 0 gives c2. Mixing 255 and 0 at ratio 128
    // gives (32640 + 127)/255 = 128.
    auto mix = [ratio](uint8_t a, uint8_t b) { return uint8_t((a * ratio + b * (255 - ratio) + 127) / 255); };
    return ui_color_t{mix(c1.blue, c2.blue), mix(c1.green, c2.green), mix(c1.red, c2.red)};
}

ui_color_t ui_color_darken(ui_color_t c, uint8_t strength) {
    // strength is the weight of black: 0 keeps c and 255 gives black.
    return ui_color_mix(ui_color_t{0, 0, 0}, c, strength);
}

uint8_t ui_color_luminance(ui_color_t c) {
    // The weights add to 256, so shifting right by 8 gives a weighted mean; white gives 255.
    return uint8_t((c.red * 77u + c.green * 150u + c.blue * 29u) >> 8);
}

uint32_t ui_color_format_bytes(ui_color_format_t cf) {
    switch(cf) {
    case UI_COLOR_FORMAT_L8:
    case UI_COLOR_FORMAT_A8: return 1;
    case UI_COLOR_FORMAT_RGB888: return 3;
    case UI_COLOR_FORMAT_RGB565: return 2;
    case UI_COLOR_FORMAT_ARGB8888:
    case UI_COLOR_FORMAT_XRGB8888:
    case UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return 4;
    // Unlisted formats report 0 bytes per pixel.
    default: return 0;
    }
}

} // extern "C"
