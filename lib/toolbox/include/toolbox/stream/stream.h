#pragma once

// Polymorphic byte stream: every operation dispatches through the stream's table.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/// Writes the inserted data into `stream` during delete-and-insert; false aborts it.
typedef bool (*StreamWriteCallback)(Stream* stream, const void* context);

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
/// Removes `delete_size` bytes at the cursor and inserts what `write_callback` writes there.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCallback write_callback, const void* ctx);

bool stream_rewind(Stream* stream);
/// Copies in chunks of at most 512 bytes; stops at the first short chunk and returns the bytes
/// of the whole chunks copied.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);
/// Rewinds both and copies all of `stream_from`.
size_t stream_copy_full(Stream* stream_from, Stream* stream_to);

#ifdef __cplusplus
}
#endif
