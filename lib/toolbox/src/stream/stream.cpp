/*
 * Forwards each Stream call to the matching entry of the stream's vtable after checking the handle
 * is set, so each concrete stream type supplies the behaviour and these wrappers add nothing to
 * it. Rewinding and copying are built only on those calls. stream_copy moves data in fixed chunks
 * through one heap buffer, and stream_copy_full rewinds both streams before copying the source's
 * whole reported size.
 */
#include "stream_i.h"

#include <core/check.h>

#include <algorithm>
#include <memory>

namespace {
// Bytes moved per read/write pair in stream_copy.
constexpr size_t kCopyChunk = 512;
}

extern "C" {

void stream_free(Stream* stream) {
    quon_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    quon_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    quon_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    quon_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    quon_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    quon_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    quon_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    quon_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCallback write_callback, const void* ctx) {
    quon_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, ctx);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    quon_check(stream_from && stream_to);
    // One buffer for the whole copy, released by unique_ptr on every return path.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunk]);
    size_t copied = 0;
    while(copied < size) {
        const size_t chunk = std::min(kCopyChunk, size - copied);
        // A short read or write ends the copy and its chunk is not counted, so the result counts
        // only whole chunks. E.g. size 1300 from a source that ends after 1000 bytes: the first
        // 512 are copied, the second read returns 488, and the result is 512.
        if(stream_read(stream_from, buffer.get(), chunk) != chunk) break;
        if(stream_write(stream_to, buffer.get(), chunk) != chunk) break;
        copied += chunk;
    }
    return copied;
}

size_t stream_copy_full(Stream* stream_from, Stream* stream_to) {
    // Both are rewound so the whole source lands at the start of the destination; a failed rewind
    // copies nothing and returns 0.
    if(!stream_rewind(stream_from) || !stream_rewind(stream_to)) return 0;
    return stream_copy(stream_from, stream_to, stream_size(stream_from));
}

} // extern "C"
