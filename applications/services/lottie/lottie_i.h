#pragma once

// The LottieService object, its requests and tasks, and the steps shared by the service's
// source files and its tests.

#include "lottie.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <rlottie.h>

#include <cstdint>
#include <memory>
#include <vector>

// Limits on what a file on the card may ask of the renderer: the JSON is read whole into
// memory, and the frame buffer is width × height × 4 bytes.
#define LOTTIE_FILE_SIZE_MAX (256U * 1024U)
#define LOTTIE_SIDE_MAX (256)
#define LOTTIE_FPS_MAX (120.0)

typedef enum {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
} LottieServiceRequestType;

typedef struct {
    LottieServiceRequestType type;
    union {
        struct {
            LottieServiceTaskCallback callback;
            void* context;
        } alloc;
        struct {
            LottieServiceTask* task;
            const void* argument; // path, slot text or LottieServiceTaskInfo*
        } task;
    } request;
    void* result; // bool*, or LottieServiceTask** for Alloc
    QuonEventFlag* lock;
} LottieServiceMessage;

struct LottieService {
    QuonEventLoop* event_loop;
    QuonMessageQueue* queue; // one LottieServiceMessage
};

struct LottieServiceTask {
    LottieService* owner;
    QuonEventLoopTimer* timer;       // periodic frame timer
    QuonEventLoopTimer* first_frame; // one-shot, interval 0: the frame drawn right after Start
    std::vector<uint32_t> canvas_buf;
    std::unique_ptr<rlottie::Animation> animation;
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    double fps;
    double max_frame;
    double current_frame;
    uint32_t last_frame_time;
    bool running; // started since its source was set
    bool freed;   // freed by its client; deleted once its timers are gone
};

/// Service start without the record and the loop run (tests run the loop in their own thread).
LottieService* lottie_service_alloc(void);

/// The loop's queue callback: handles one message and unlocks its caller.
void lottie_service_message(QuonEventLoopObject* object, void* context);

/// Handlers (lottie_handlers.cpp), in the service's thread.
LottieServiceTask* lottie_handle_alloc(LottieService* service, LottieServiceTaskCallback callback, void* context);
void lottie_handle_free(LottieServiceTask* task);
bool lottie_handle_set_source(LottieServiceTask* task, const char* path);
bool lottie_handle_override_slot(LottieServiceTask* task, const char* slot_json);
bool lottie_handle_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);
bool lottie_handle_start(LottieServiceTask* task);

/// Loads a Lottie document held in memory into the task (the part of SetSource after reading
/// the file). False, leaving the task as it was, when the document is refused.
bool lottie_task_load(LottieServiceTask* task, const char* json, size_t size);

/// The frame position `elapsed_ms` after `current` at `fps`, looping over frames 0..max_frame
/// (a position past the last frame starts again from the first, however far it went).
double lottie_frame_advance(double current, uint32_t elapsed_ms, double fps, double max_frame);
/// The frame to draw at position `current`: the nearest whole frame, never past max_frame.
uint32_t lottie_frame_index(double current, double max_frame);
/// The frame timer's period for `fps`: 1000 / fps ms, truncated, at least 1.
uint32_t lottie_frame_period(double fps);
