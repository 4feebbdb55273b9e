// Fuzz target of the heatshrink stream decoder and the ".ths" header: arbitrary bytes as a
// compressed stream, read in varying piece sizes, with forward seeks and a rewind.

#include "compress_fuzz.h"

#include <compress/compress.h>

#include <algorithm>
#include <cstring>

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t position;
    size_t piece;
};

int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<Source*>(context);
    const size_t n = std::min({size, source->size - source->position, source->piece});
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return static_cast<int32_t>(n);
}

} // namespace

size_t compress_fuzz_one(const uint8_t* data, size_t size) {
    if(size < HEATSHRINK_STREAM_HEADER_SIZE + 2) return 0;
    HeatshrinkStreamHeader header;
    CompressConfigHeatshrink config;
    if(heatshrink_stream_header_parse(data, &header)) {
        config = {header.window_sz2, header.lookahead_sz2, 64};
    } else {
        // Most inputs lack the magic: take the parameters from the bytes anyway.
        config.window_sz2 = static_cast<uint16_t>(4 + data[5] % 12);
        config.lookahead_sz2 = static_cast<uint16_t>(3 + data[6] % (config.window_sz2 - 3));
        config.input_buffer_sz = static_cast<uint16_t>(1 + data[4] % 200);
    }
    if(!compress_config_heatshrink_is_valid(&config)) return 0;
    const size_t piece = 1 + data[7] % 97;
    const size_t read_size = 1 + data[8] % 300;
    Source source = {data + 9, size - 9, 0, piece};

    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);
    static uint8_t out[512];
    size_t delivered = 0;
    // The output of a stream is bounded by its input; the cap only guards against a runaway.
    const size_t cap = (size + 16) * 16 * 1024;
    while(delivered < cap && compress_stream_decoder_read(decoder, out, read_size)) delivered += read_size;
    const size_t end = compress_stream_decoder_tell(decoder);

    source.position = 0;
    compress_stream_decoder_rewind(decoder);
    if(compress_stream_decoder_seek(decoder, end / 2)) {
        compress_stream_decoder_seek(decoder, end / 4); // backwards: refused
        compress_stream_decoder_read(decoder, out, sizeof(out));
    }
    compress_stream_decoder_free(decoder);
    return delivered;
}

#ifdef KIVO_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    compress_fuzz_one(data, size);
    return 0;
}
#endif
