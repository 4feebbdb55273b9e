#pragma once

// The link every waitable kernel object embeds so it can wake the event loops watching it.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QuonEventLoopEventIn = 0x00000001U,
    QuonEventLoopEventOut = 0x00000002U,
    QuonEventLoopEventMask = 0x00000003U,
    QuonEventLoopEventFlagEdge = 0x00000004U,
    QuonEventLoopEventFlagOnce = 0x00000008U,
    QuonEventLoopEventFlagMask = 0xFFFFFFFCU,
    QuonEventLoopEventReserved = UINT32_MAX,
} QuonEventLoopEvent;

typedef struct QuonEventLoopItem QuonEventLoopItem;

/// Zero when nobody watches the object.
typedef struct {
    QuonEventLoopItem* item_in;
    QuonEventLoopItem* item_out;
} QuonEventLoopLink;

typedef void QuonEventLoopObject;

typedef QuonEventLoopLink* (*QuonEventLoopContractGetLink)(QuonEventLoopObject* object);
typedef bool (*QuonEventLoopContractGetLevel)(QuonEventLoopObject* object, QuonEventLoopEvent event);

typedef struct {
    QuonEventLoopContractGetLink get_link;
    QuonEventLoopContractGetLevel get_level;
} QuonEventLoopContract;

/// Wakes the loop watching the object for `event`'s direction. From any context.
void quon_event_loop_link_notify(QuonEventLoopLink* link, QuonEventLoopEvent event);

/// True when no loop watches the object.
bool quon_event_loop_link_is_empty(const QuonEventLoopLink* link);

#ifdef __cplusplus
}
#endif
