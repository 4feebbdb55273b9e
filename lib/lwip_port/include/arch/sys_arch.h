/*
 * Gives lwIP's system-layer handles the types of core runtime objects, declared forward so no
 * runtime header is needed here. The validity macros take a pointer to a handle: they treat a null
 * slot or a null handle as invalid and mark invalid by storing null.
 */
#pragma once

// Types of lwIP's system layer on the core runtime: semaphores, mutexes and mailboxes are core
// runtime objects; a null handle is "invalid".

#ifdef __cplusplus
extern "C" {
#endif

struct QuonSemaphore;
struct QuonMutex;
struct QuonMessageQueue;
struct QuonThread;

typedef struct QuonSemaphore* sys_sem_t;
typedef struct QuonMutex* sys_mutex_t;
typedef struct QuonMessageQueue* sys_mbox_t;
typedef struct QuonThread* sys_thread_t;
// sys_prot_t is a plain int, the state lwIP's protection calls save and restore.
typedef int sys_prot_t;

// Valid needs both the slot pointer and the handle in it to be non-null.
#define sys_sem_valid(sem) ((sem) != NULL && *(sem) != NULL)
// Only the handle is cleared; the object it referred to is not released here.
#define sys_sem_set_invalid(sem)                                                                                       \
    do {                                                                                                               \
        if((sem) != NULL) *(sem) = NULL;                                                                               \
    } while(0)
#define sys_mutex_valid(mutex) ((mutex) != NULL && *(mutex) != NULL)
#define sys_mutex_set_invalid(mutex)                                                                                   \
    do {                                                                                                               \
        if((mutex) != NULL) *(mutex) = NULL;                                                                           \
    } while(0)
#define sys_mbox_valid(mbox) ((mbox) != NULL && *(mbox) != NULL)
#define sys_mbox_set_invalid(mbox)                                                                                     \
    do {                                                                                                               \
        if((mbox) != NULL) *(mbox) = NULL;                                                                             \
    } while(0)

#ifdef __cplusplus
}
#endif
