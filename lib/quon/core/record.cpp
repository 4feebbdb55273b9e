// Record registry: a name to one object pointer. Openers may come before the creator: they
// count as holders at once and then wait on the entry's own event flag, outside the registry
// mutex, for the ready bit.

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/record.h>

#include <map>
#include <string>

namespace {

constexpr uint32_t kRecordReady = 1U << 0;

struct QuonRecordData {
    QuonEventFlag* flags;
    void* data;
    size_t holders_count;
};

struct QuonRecord {
    QuonMutex* mutex;
    // Node-based: an entry keeps its address until it is removed, which openers rely on
    // after they released the mutex.
    std::map<std::string, QuonRecordData> records;
};

QuonRecord* registry = nullptr;

void lock() {
    quon_check(quon_mutex_acquire(registry->mutex, QuonWaitForever) == QuonStatusOk);
}

void unlock() {
    quon_check(quon_mutex_release(registry->mutex) == QuonStatusOk);
}

void check_call(const char* name) {
    quon_check(registry);
    quon_check(name);
    quon_check(!quon_kernel_is_irq_or_masked());
}

QuonRecordData* find(const char* name) {
    auto found = registry->records.find(name);
    return found == registry->records.end() ? nullptr : &found->second;
}

QuonRecordData* get_or_create(const char* name) {
    QuonRecordData* entry = find(name);
    if(entry) return entry;
    auto inserted = registry->records.emplace(name, QuonRecordData{quon_event_flag_alloc(), nullptr, 0});
    return &inserted.first->second;
}

} // namespace

extern "C" {

void quon_record_init(void) {
    quon_check(registry == nullptr);
    registry = new QuonRecord{};
    registry->mutex = quon_mutex_alloc(QuonMutexTypeNormal);
}

bool quon_record_exists(const char* name) {
    check_call(name);
    lock();
    const bool exists = find(name) != nullptr;
    unlock();
    return exists;
}

void quon_record_create(const char* name, void* data) {
    check_call(name);
    lock();
    QuonRecordData* entry = get_or_create(name);
    quon_check(entry->data == nullptr);
    entry->data = data;
    quon_event_flag_set(entry->flags, kRecordReady);
    unlock();
}

bool quon_record_destroy(const char* name) {
    check_call(name);
    lock();
    QuonRecordData* entry = find(name);
    quon_check(entry);
    if(entry->holders_count) {
        unlock();
        return false;
    }
    quon_event_flag_free(entry->flags);
    registry->records.erase(name);
    unlock();
    return true;
}

void* quon_record_open(const char* name) {
    check_call(name);
    lock();
    QuonRecordData* entry = get_or_create(name);
    // Counting the holder before waiting keeps the entry from being destroyed meanwhile.
    entry->holders_count++;
    unlock();
    // Without clearing, so every waiter and every later opener sees the bit.
    const uint32_t word =
        quon_event_flag_wait(entry->flags, kRecordReady, QuonWaitOptionAny | QuonWaitOptionNoClear, QuonWaitForever);
    quon_check(word == kRecordReady);
    return entry->data;
}

void quon_record_close(const char* name) {
    check_call(name);
    lock();
    QuonRecordData* entry = find(name);
    quon_check(entry);
    quon_check(entry->holders_count > 0);
    entry->holders_count--;
    unlock();
}

} // extern "C"
