// Thread list: snapshots of every task with per-thread CPU load between two snapshots. Stack
// figures are those of the configured stack, the device's; a task found to have used more than
// that is reported once with a warning.

#include <core/check.h>
#include <core/kernel.h>
#include <core/memmgr_heap.h>
#include <core/thread_list.h>

#include "thread_i.h"

#include <string>
#include <unordered_map>
#include <cstdio>
#include <vector>

// Each row is one heap object reachable from both items and search, so any insert or removal must
// update both containers. The rows are deleted only by quon_thread_list_free or by
// quon_thread_enumerate when their thread is gone.
struct QuonThreadList {
    std::vector<QuonThreadListItem*> items; // first-seen order
    std::unordered_map<QuonThreadId, QuonThreadListItem*> search;
    // Cycle counts from the last two enumerations. Deltas use uint32_t subtraction, so one
    // wraparound between snapshots still gives the right difference.
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

namespace {

// Returns static literals, so a row's state text stays valid after the snapshot is taken.
const char* state_text(QuonPortTaskState state) {
    switch(state) {
    case QuonPortTaskStateRunning: return "Running";
    case QuonPortTaskStateReady: return "Ready";
    case QuonPortTaskStateBlocked: return "Blocked";
    case QuonPortTaskStateSuspended: return "Suspended";
    case QuonPortTaskStateDeleted: return "Deleted";
    case QuonPortTaskStateInvalid: return "Invalid";
    default: return "?";
    }
}

// Copies a text into a row's fixed field, cut to fit; a missing text becomes "".
void copy_text(char (&field)[QUON_THREAD_LIST_TEXT_SIZE], const char* text) {
    // The "%s" form copies the text as it is. Text longer than the field loses its tail but still
    // ends in a NUL.
    snprintf(field, sizeof(field), "%s", text ? text : "");
}

// Callback for quon_port_task_for_each. The context must point to a std::vector<QuonPortTask*>.
void collect_task(QuonPortTask* task, void* context) {
    static_cast<std::vector<QuonPortTask*>*>(context)->push_back(task);
}

} // namespace

extern "C" {

// Value-initialised, so every counter starts at zero. The CPU check in quon_thread_enumerate
// treats a zero runtime_previous as having no earlier snapshot.
QuonThreadList* quon_thread_list_alloc(void) {
    return new QuonThreadList{};
}

// Pointers from quon_thread_list_get_at dangle after this.
void quon_thread_list_free(QuonThreadList* list) {
    quon_check(list);
    for(QuonThreadListItem* item : list->items) delete item;
    delete list;
}

size_t quon_thread_list_size(const QuonThreadList* list) {
    quon_check(list);
    return list->items.size();
}

// A row may be deleted by the next quon_thread_enumerate, so an index and the pointer it gives are
// good only until then.
QuonThreadListItem* quon_thread_list_get_at(QuonThreadList* list, size_t index) {
    quon_check(list);
    quon_check(index < list->items.size());
    return list->items[index];
}

// Asking again for an id that is already listed returns the existing row. A new row is zeroed and
// appended, keeping first-seen order.
QuonThreadListItem* quon_thread_list_get_or_insert(QuonThreadList* list, QuonThreadId thread) {
    quon_check(list);
    auto found = list->search.find(thread);
    if(found != list->search.end()) return found->second;
    auto* item = new QuonThreadListItem{};
    item->thread = thread;
    list->items.push_back(item);
    list->search.emplace(thread, item);
    return item;
}

// Ratio of interrupt time to cycles between the last two enumerations. It is 0 when both cycle
// readings are equal, as before any enumeration.
float quon_thread_list_get_isr_time(QuonThreadList* list) {
    quon_check(list);
    const uint32_t runtime = list->runtime_current - list->runtime_previous;
    if(runtime == 0) return 0.0f;
    return float(list->isr_current - list->isr_previous) / float(runtime);
}

bool quon_thread_enumerate(QuonThreadList* list) {
    quon_check(list);
    quon_check(!quon_kernel_is_irq_or_masked());

    // The kernel lock keeps the task set from changing while every task's status is read and rows
    // are updated.
    quon_kernel_lock();
    const uint32_t tick = quon_get_tick();
    std::vector<QuonPortTask*> tasks; // the status array of this snapshot
    tasks.reserve(quon_port_task_count());
    quon_port_task_for_each(collect_task, &tasks);
    const uint32_t runtime = quon_port_get_cycles();
    struct Overrun {
        std::string name;
        size_t used;
        size_t size;
    };
    std::vector<Overrun> overruns; // logged after the lock

    for(QuonPortTask* task : tasks) {
        QuonThreadListItem* item = quon_thread_list_get_or_insert(list, task);
        QuonThread* thread = quon_thread_from_id(task);
        copy_text(item->app_id, quon_thread_get_appid(task));
        copy_text(item->name, quon_thread_get_name(task));
        item->priority = QuonThreadPriority(quon_port_task_get_priority(task));
        item->stack_address = uint32_t(quon_port_task_get_stack_base(task));
        // Heap use is read only for QuonThreads that trace their heap. A SIZE_MAX answer is shown
        // as 0.
        const size_t heap = (thread && thread->heap_trace_enabled) ? memmgr_heap_get_thread_memory(task) : 0;
        item->heap = heap == SIZE_MAX ? 0 : heap;
        item->stack_size = uint32_t(quon_port_task_get_stack_size(task));
        item->stack_min_free = quon_thread_get_stack_space(task);
        // Only the name is copied into the record, so the warning can be logged after the lock is
        // released.
        if(quon_port_task_take_stack_overrun(task)) {
            overruns.push_back({item->name, quon_port_task_get_stack_used(task), item->stack_size});
        }
        item->state = state_text(quon_port_task_get_state(task));
        // Counters shift by one snapshot. A new row keeps counter_previous at 0, which later
        // blocks its CPU figure.
        item->counter_previous = item->counter_current;
        item->counter_current = quon_port_task_get_runtime(task);
        // The tick stamp marks the row as seen in this pass.
        item->tick = tick;
    }

    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = quon_port_isr_get_time_total();
    const uint32_t runtime_delta = list->runtime_current - list->runtime_previous;

    // The index advances only when no row was erased, because erasing shifts the next row into the
    // same slot.
    for(size_t index = 0; index < list->items.size();) {
        QuonThreadListItem* item = list->items[index];
        if(item->tick != tick) {
            // Not seen in this snapshot: the thread is gone.
            list->search.erase(item->thread);
            list->items.erase(list->items.begin() + long(index));
            delete item;
            continue;
        }
        const uint32_t counter_delta = item->counter_current - item->counter_previous;
        float cpu = 0.0f;
        // A row shows 0 when either counter or runtime_previous is 0 (a first snapshot or a new
        // thread). Example: counter 300 → 800 over 1000 cycles gives 500/1000*100 = 50%. Results
        // above 200 are shown as 0.
        if(counter_delta != 0 && item->counter_previous != 0 && item->counter_current != 0 && runtime_delta != 0 &&
           list->runtime_previous != 0) {
            cpu = float(counter_delta) / float(runtime_delta) * 100.0f;
            if(cpu > 200.0f) cpu = 0.0f;
        }
        item->cpu = cpu;
        index++;
    }
    quon_kernel_unlock();
    // Logging takes the log mutex, which is never taken under the kernel lock.
    for(const Overrun& overrun : overruns)
        quon_thread_warn_stack_overrun(overrun.name.c_str(), overrun.used, overrun.size);
    return true;
}

} // extern "C"
