#pragma once

// Stream decoding of compressed data pulled through a read callback: the heatshrink decoder
// between a source (a file, a buffer) and a reader that wants exact byte counts, with
// forward-only seeking and rewinding. Also the header of ".ths" archive files.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/// Input buffer of the stream decoder used for archives.
#define COMPRESS_ARCHIVE_INPUT_BUFFER_SIZE 16384U

/// Fills `buffer` with up to `size` source bytes; returns the count, 0 at the end of the source,
/// negative on a read error.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/// True when the decoder accepts these parameters (window 4..15 bits, look-ahead 3 bits up to
/// one less than the window, a non-empty input buffer). Anything else given to the allocation
/// is a programming error, so values read from a file must pass this first.
bool compress_config_heatshrink_is_valid(const CompressConfigHeatshrink* config);

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);

/// True only when exactly `size` decompressed bytes were written to `out`.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
/// Decompressed bytes delivered so far.
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
/// Forward only: decodes and drops bytes up to `position`. False for a position behind the
/// current one or past the end of the stream.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
/// Back to the start of the decompressed stream. The caller re-positions the source first.
void compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

// ".ths" files: a 7-byte header, then the heatshrink stream of a tar archive.

#define HEATSHRINK_STREAM_MAGIC 0x53445348U /* "HSDS" read little-endian */
#define HEATSHRINK_STREAM_HEADER_SIZE 7U

typedef struct {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;

/// Parses the first HEATSHRINK_STREAM_HEADER_SIZE bytes of a file. False when the magic is not
/// "HSDS" or the window and look-ahead sizes are not ones the decoder accepts.
bool heatshrink_stream_header_parse(const uint8_t* raw, HeatshrinkStreamHeader* header);
/// The header as it is stored (magic little-endian, version, window, look-ahead).
void heatshrink_stream_header_write(const HeatshrinkStreamHeader* header, uint8_t* raw);

#ifdef __cplusplus
}
#endif
