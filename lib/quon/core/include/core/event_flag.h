/*
 * Event flag groups whose low 24 bits (QUON_EVENT_FLAG_MASK) are what threads set, clear and wait
 * on. QuonApiLock reuses one flag as a one-shot reply signal on bit 0: the requester allocates it,
 * the replying side calls api_lock_unlock, and the requester waits and then frees it.
 */
#pragma once

// Event flag: 24 usable bits that threads wait on. Set and clear from interrupts are deferred
// to the timer service thread.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bits 24 to 31 are left out of the usable set, so they cannot clash with QUON_FLAG_ERROR (bit 31)
// in returned flag words.
#define QUON_EVENT_FLAG_MASK 0x00FFFFFFU

typedef struct QuonEventFlag QuonEventFlag;
/// One-shot reply signal of a synchronous request (bit 0).
typedef QuonEventFlag* QuonApiLock;

#define QUON_API_LOCK_EVENT (1U << 0)
#define api_lock_alloc_locked() quon_event_flag_alloc()
#define api_lock_wait_unlock(lock) quon_event_flag_wait(lock, QUON_API_LOCK_EVENT, QuonWaitOptionAny, QuonWaitForever)
#define api_lock_free(lock) quon_event_flag_free(lock)
#define api_lock_unlock(lock) quon_event_flag_set(lock, QUON_API_LOCK_EVENT)
// Frees only after the wait returns, so the replier's api_lock_unlock always comes before the
// free.
#define api_lock_wait_unlock_and_free(lock)                                                                            \
    do {                                                                                                               \
        api_lock_wait_unlock(lock);                                                                                    \
        api_lock_free(lock);                                                                                           \
    } while(0)

QuonEventFlag* quon_event_flag_alloc(void);
void quon_event_flag_free(QuonEventFlag* flag);
uint32_t quon_event_flag_set(QuonEventFlag* flag, uint32_t bits);
uint32_t quon_event_flag_clear(QuonEventFlag* flag, uint32_t bits);
uint32_t quon_event_flag_get(QuonEventFlag* flag);
// Like set, clear and get, returns a flag word, and a negative status code here sets
// QUON_FLAG_ERROR.
uint32_t quon_event_flag_wait(QuonEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
