#pragma once

// Snapshots of all tasks with per-thread CPU load, for diagnostics ("top").

#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Longest application id and thread name a snapshot keeps (longer ones are cut).
#define QUON_THREAD_LIST_TEXT_SIZE 32

/// One row of a snapshot. The texts are copies: a row stays readable after its thread is freed.
typedef struct {
    QuonThreadId thread;
    char app_id[QUON_THREAD_LIST_TEXT_SIZE];
    char name[QUON_THREAD_LIST_TEXT_SIZE];
    QuonThreadPriority priority;
    uint32_t stack_address;
    size_t heap;
    uint32_t stack_size;
    uint32_t stack_min_free;
    const char* state;
    float cpu;
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} QuonThreadListItem;

typedef struct QuonThreadList QuonThreadList;

QuonThreadList* quon_thread_list_alloc(void);
void quon_thread_list_free(QuonThreadList* list);
size_t quon_thread_list_size(const QuonThreadList* list);
QuonThreadListItem* quon_thread_list_get_at(QuonThreadList* list, size_t index);
QuonThreadListItem* quon_thread_list_get_or_insert(QuonThreadList* list, QuonThreadId thread);
/// Fraction (0..1) of time spent in interrupts between the last two snapshots.
float quon_thread_list_get_isr_time(QuonThreadList* list);
/// Refreshes the list from the scheduler. Not from interrupts.
bool quon_thread_enumerate(QuonThreadList* list);

#ifdef __cplusplus
}
#endif
