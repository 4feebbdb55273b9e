#pragma once

// Lottie service: renders Lottie (JSON vector) animations into pixel buffers in one thread with
// a large stack. A client owns tasks; each task holds one animation and its frame buffer
// (ARGB8888, premultiplied, rows of width × 4 bytes) and hands every rendered frame to the
// task's callback, in the service's thread. Record "lottie" holds the LottieService object.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOTTIE "lottie"

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

/// Called in the service's thread with the task's frame buffer after each rendered frame. The
/// buffer stays valid only during the call.
typedef void (*LottieServiceTaskCallback)(const uint8_t* frame_buffer, void* context);

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    uint32_t canvas_buf_size; // canvas_width × canvas_height × 4 bytes
} LottieServiceTaskInfo;

/// Service entry ("LottieSrv"): never returns.
int32_t lottie_srv(void* context);

/// Every call below waits until the service has handled it. Null arguments are fatal checks.
LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback, void* context);
/// Stops the task's timer and frees it; no callback follows once it returns.
void lottie_service_task_free(LottieServiceTask* task);
/// Loads the Lottie file at the storage path `file_path` and prepares the frame buffer at the
/// animation's own size. False for a missing, oversized or malformed file, or an animation
/// whose size or timing the service cannot render.
bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path);
/// Overrides animation properties; the supported text is described in the service's README.
/// False when nothing is loaded or the text is not understood.
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_json);
/// False until a source is loaded.
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);
/// Draws the first frame at once and, for an animation of more than one frame, goes on drawing
/// at the animation's frame rate, looping. False until a source is loaded.
bool lottie_service_task_start(LottieServiceTask* task);

#ifdef __cplusplus
}
#endif
