// The Lottie service: its loop, its one-entry request queue, the record and request dispatch.

#include "lottie_i.h"

#include <core/check.h>
#include <core/record.h>

// Creates the service. Its request queue holds a single message. The loop calls
// lottie_service_message whenever that message is waiting, passing the service as context.
LottieService* lottie_service_alloc(void) {
    auto* service = new LottieService{};
    service->event_loop = quon_event_loop_alloc();
    service->queue = quon_message_queue_alloc(1, sizeof(LottieServiceMessage));
    quon_event_loop_subscribe_message_queue(service->event_loop, service->queue, QuonEventLoopEventIn,
                                            lottie_service_message, service);
    // rlottie keeps parsed documents in a process-wide cache unless told not to; every task
    // owns its document, so nothing is kept beyond the tasks.
    rlottie::configureModelCacheSize(0);
    return service;
}

// Runs on the service thread once for each queued request. It takes the message without waiting
// because the loop only calls it when the queue holds one. It writes the answer through
// message.result and then releases the caller that is blocked on message.lock.
void lottie_service_message(QuonEventLoopObject* object, void* context) {
    LottieService* service = static_cast<LottieService*>(context);
    // This handler is subscribed to the service's own queue only, so any other object reaching it
    // is a wiring error.
    quon_check(object == reinterpret_cast<QuonEventLoopObject*>(service->queue));
    LottieServiceMessage message;
    quon_check(quon_message_queue_get(service->queue, &message, 0) == QuonStatusOk);

    // Every request except Alloc and Free answers a bool. Alloc writes a task pointer through the
    // same result field. Free writes nothing.
    bool* result = static_cast<bool*>(message.result);
    LottieServiceTask* task = message.request.task.task;
    // An unknown type crashes before unlocking, so the lock is released only for the types handled
    // here.
    switch(message.type) {
    case LottieServiceRequestTypeAlloc:
        *static_cast<LottieServiceTask**>(message.result) =
            lottie_handle_alloc(service, message.request.alloc.callback, message.request.alloc.context);
        break;
    case LottieServiceRequestTypeFree: lottie_handle_free(task); break;
    case LottieServiceRequestTypeSetSource:
        *result = lottie_handle_set_source(task, static_cast<const char*>(message.request.task.argument));
        break;
    case LottieServiceRequestTypeOverrideSlot:
        *result = lottie_handle_override_slot(task, static_cast<const char*>(message.request.task.argument));
        break;
    case LottieServiceRequestTypeGetInfo:
        *result = lottie_handle_get_info(
            task, static_cast<LottieServiceTaskInfo*>(const_cast<void*>(message.request.task.argument)));
        break;
    case LottieServiceRequestTypeStart: *result = lottie_handle_start(task); break;
    default: quon_crash("Unknown Lottie request");
    }
    // The unlock comes after the result is written. A caller that resumes therefore always reads a
    // finished answer.
    api_lock_unlock(message.lock);
}

// The service thread's entry. The service is published as RECORD_LOTTIE before the loop starts, so
// clients opening the record find a live queue.
extern "C" int32_t lottie_srv(void* context) {
    (void)context;
    LottieService* service = lottie_service_alloc();
    quon_record_create(RECORD_LOTTIE, service);
    quon_event_loop_run(service->event_loop);
    // The loop is not expected to return.
    quon_crash("LottieSrv loop ended");
}
