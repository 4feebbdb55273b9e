// Stream decoder: polls the heatshrink decoder into the caller's buffer and feeds it from the
// read callback through one input buffer whenever it runs dry.

#include <compress/compress.h>

#include <core/check.h>

#include <heatshrink_decoder.h>

#include <cstdlib>
#include <cstring>

// State of one decode: the library decoder, the count of bytes handed out, and one input buffer
// that holds source bytes read but not yet sunk, kept at its front.
struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    // Decompressed bytes delivered since allocation or the last rewind; tell returns it and seek
    // measures from it.
    size_t stream_position;
    uint8_t* decode_buffer;
    size_t decode_buffer_size;
    // Count of unsunk bytes at the front of decode_buffer, from 0 up to decode_buffer_size.
    size_t decode_buffer_position;
    CompressIoCallback read_cb;
    void* read_context;
    // The source said it has nothing more; cleared by a rewind.
    bool input_ended;
};

extern "C" {

// The window must lie between the library's minimum and maximum, and the look-ahead must be at
// least its minimum and strictly below the window: 8 and 4 pass, 8 and 8 fail.
bool compress_config_heatshrink_is_valid(const CompressConfigHeatshrink* config) {
    quon_check(config);
    return config->window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS && config->window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           config->lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS && config->lookahead_sz2 < config->window_sz2 &&
           config->input_buffer_sz > 0;
}

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context) {
    quon_check(type == CompressTypeHeatshrink);
    quon_check(config && read_cb);
    const auto* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
    quon_check(compress_config_heatshrink_is_valid(hs_config));

    // calloc zeroes the position, the buffer count and input_ended, so a new decoder starts empty
    // at position 0.
    auto* self = static_cast<CompressStreamDecoder*>(std::calloc(1, sizeof(CompressStreamDecoder)));
    quon_check(self);
    // The library's own allocation fails only on parameters checked above or on exhaustion.
    self->decoder = heatshrink_decoder_alloc(hs_config->input_buffer_sz, static_cast<uint8_t>(hs_config->window_sz2),
                                             static_cast<uint8_t>(hs_config->lookahead_sz2));
    quon_check(self->decoder);
    // The own input buffer has the size given to the library as its input buffer.
    self->decode_buffer_size = hs_config->input_buffer_sz;
    self->decode_buffer = static_cast<uint8_t*>(std::malloc(self->decode_buffer_size));
    quon_check(self->decode_buffer);
    self->read_cb = read_cb;
    self->read_context = read_context;
    return self;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    quon_check(decoder);
    heatshrink_decoder_free(decoder->decoder);
    std::free(decoder->decode_buffer);
    std::free(decoder);
}

// Each round first polls output into out. If more is still needed, it reads the source once into
// the free tail of the buffer, then sinks from the front. It stops early on a library or source
// error, or in a round where nothing was polled or sunk.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    quon_check(decoder);
    quon_check(out || size == 0);
    size_t produced = 0;
    while(produced < size) {
        size_t polled = 0;
        const HSD_poll_res poll = heatshrink_decoder_poll(decoder->decoder, out + produced, size - produced, &polled);
        // A negative poll result is a library error; the read stops with what it has produced.
        if(poll < 0) break;
        produced += polled;
        if(produced == size) break;

        // The decoder needs input: top the buffer up once, then sink what it takes.
        if(!decoder->input_ended && decoder->decode_buffer_position < decoder->decode_buffer_size) {
            // Reads only while there is free room. A 0 return sets input_ended, so later rounds
            // stop asking the source.
            const int32_t got =
                decoder->read_cb(decoder->read_context, decoder->decode_buffer + decoder->decode_buffer_position,
                                 decoder->decode_buffer_size - decoder->decode_buffer_position);
            // A source error ends this read with input_ended still false, so a later read asks the
            // source again.
            if(got < 0) break;
            if(got == 0) decoder->input_ended = true;
            decoder->decode_buffer_position += static_cast<size_t>(got);
        }
        size_t sunk = 0;
        if(decoder->decode_buffer_position > 0) {
            if(heatshrink_decoder_sink(decoder->decoder, decoder->decode_buffer, decoder->decode_buffer_position,
                                       &sunk) < 0) {
                break;
            }
            // Keeps the unsunk rest at the front so the next read appends after it: with 100
            // buffered and 60 sunk, 40 bytes move to offset 0.
            std::memmove(decoder->decode_buffer, decoder->decode_buffer + sunk, decoder->decode_buffer_position - sunk);
            decoder->decode_buffer_position -= sunk;
        }
        // Nothing came out and nothing more went in: the stream ends before `size`.
        if(sunk == 0 && polled == 0) break;
    }
    // Partial output counts too, so tell matches what reached out even when the read returns
    // false.
    decoder->stream_position += produced;
    return produced == size;
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    quon_check(decoder);
    return decoder->stream_position;
}

// Decodes through a 512-byte scratch in steps of at most 512, so going from 0 to 1300 takes 512,
// 512 and 276. On failure the position stays wherever decoding got to.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    quon_check(decoder);
    // An equal position passes and decodes nothing.
    if(position < decoder->stream_position) return false;
    uint8_t scratch[512];
    while(decoder->stream_position < position) {
        const size_t step = position - decoder->stream_position < sizeof(scratch) ? position - decoder->stream_position
                                                                                  : sizeof(scratch);
        if(!compress_stream_decoder_read(decoder, scratch, step)) return false;
    }
    return true;
}

void compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    quon_check(decoder);
    // Buffered unsunk input is dropped by zeroing its count, and input_ended is cleared so the
    // source is asked again.
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    decoder->input_ended = false;
}

} // extern "C"
