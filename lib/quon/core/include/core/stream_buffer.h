#pragma once

// Stream buffer: bytes from one writer to one reader, with a trigger level that releases a
// blocked reader.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuonStreamBuffer QuonStreamBuffer;

QuonStreamBuffer* quon_stream_buffer_alloc(size_t size, size_t trigger_level);
void quon_stream_buffer_free(QuonStreamBuffer* buffer);
bool quon_stream_set_trigger_level(QuonStreamBuffer* buffer, size_t trigger_level);
/// Callable from interrupts (the timeout is ignored there).
size_t quon_stream_buffer_send(QuonStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
size_t quon_stream_buffer_receive(QuonStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t quon_stream_buffer_bytes_available(QuonStreamBuffer* buffer);
size_t quon_stream_buffer_spaces_available(QuonStreamBuffer* buffer);
bool quon_stream_buffer_is_full(QuonStreamBuffer* buffer);
bool quon_stream_buffer_is_empty(QuonStreamBuffer* buffer);
/// Empties the buffer; fails (ErrorResource) while a reader or writer is blocked on it.
QuonStatus quon_stream_buffer_reset(QuonStreamBuffer* buffer);

#ifdef __cplusplus
}
#endif
