// The Lottie service's client calls: each queues one request and waits for the answer.

#include "lottie_i.h"

#include <core/check.h>

namespace {

// The message lives on the caller's stack. The lock is allocated locked and released by the
// service after handling, so the message and its result stay valid until then. The put waits for
// the one-message queue to have room.
void send_and_wait(LottieService* service, LottieServiceMessage* message) {
    message->lock = api_lock_alloc_locked();
    quon_check(quon_message_queue_put(service->queue, message, QuonWaitForever) == QuonStatusOk);
    api_lock_wait_unlock_and_free(message->lock);
}

bool task_request(LottieServiceTask* task, LottieServiceRequestType type, const void* argument) {
    quon_check(task);
    // Stays false unless the service's handler writes a result.
    bool result = false;
    LottieServiceMessage message{};
    message.type = type;
    message.request.task.task = task;
    message.request.task.argument = argument;
    message.result = &result;
    send_and_wait(task->owner, &message);
    return result;
}

} // namespace

extern "C" {

LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                             void* context) {
    // A null context is allowed; the service and callback are not.
    quon_check(service && callback);
    LottieServiceTask* task = nullptr;
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeAlloc;
    message.request.alloc.callback = callback;
    message.request.alloc.context = context;
    // Stays nullptr unless the service writes the new task.
    message.result = &task;
    send_and_wait(service, &message);
    return task;
}

void lottie_service_task_free(LottieServiceTask* task) {
    task_request(task, LottieServiceRequestTypeFree, nullptr);
}

bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path) {
    quon_check(file_path);
    return task_request(task, LottieServiceRequestTypeSetSource, file_path);
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_json) {
    quon_check(slot_json);
    return task_request(task, LottieServiceRequestTypeOverrideSlot, slot_json);
}

bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    quon_check(info);
    return task_request(task, LottieServiceRequestTypeGetInfo, info);
}

bool lottie_service_task_start(LottieServiceTask* task) {
    return task_request(task, LottieServiceRequestTypeStart, nullptr);
}

} // extern "C"
