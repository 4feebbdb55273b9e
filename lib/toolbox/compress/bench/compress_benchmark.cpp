// Decoding throughput of our stream decoder against the heatshrink library's own decoder loop
// (sink everything, poll until empty) on the same compressed data in the same run. Compare the
// bytes_per_second of the two; their ratio is the figure that matters.

#include <compress/compress.h>

#include <heatshrink_decoder.h>
#include <heatshrink_encoder.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Tar-like content: text lines, zero padding and some binary noise.
const Bytes& plain() {
    // Built on first use from a fixed seed, so every run and both benchmarks see the same bytes.
    // Each round adds a command line, 0 to 511 zero bytes, or 0 to 127 bytes below 0x40. The loop
    // stops at the first round reaching 8 << 20, so the size ends slightly above it.
    static const Bytes data = [] {
        Bytes d;
        std::mt19937 rng(42);
        while(d.size() < (8U << 20)) {
            const int kind = rng() % 3;
            if(kind == 0) {
                const char* line = "Ready\r\nstorage extract /ext/update/bundle.ths /ext/update\r\n";
                d.insert(d.end(), line, line + std::strlen(line));
            } else if(kind == 1) {
                d.insert(d.end(), rng() % 512, 0);
            } else {
                for(int i = rng() % 128; i > 0; i--) d.push_back(static_cast<uint8_t>(rng() & 0x3F));
            }
        }
        return d;
    }();
    return data;
}

const Bytes& packed() {
    static const Bytes data = [] {
        // Uses a 13-bit window and a 6-bit look-ahead, the same parameters both decoders below are
        // given.
        heatshrink_encoder* hse = heatshrink_encoder_alloc(13, 6);
        Bytes out;
        uint8_t buf[4096];
        size_t done = 0;
        const Bytes& in = plain();
        while(done < in.size()) {
            size_t sunk = 0;
            // The encoder may take only part of the input per call; done advances by what it sank.
            heatshrink_encoder_sink(hse, const_cast<uint8_t*>(in.data()) + done, in.size() - done, &sunk);
            done += sunk;
            size_t n;
            while(heatshrink_encoder_poll(hse, buf, sizeof(buf), &n) == HSER_POLL_MORE)
                out.insert(out.end(), buf, buf + n);
            // The last poll, the one that did not return HSER_POLL_MORE, may still have written n
            // bytes, and they are appended here.
            out.insert(out.end(), buf, buf + n);
        }
        // finish flushes what the encoder still holds; polling continues until it no longer
        // reports more.
        while(heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) {
            size_t n = 0;
            heatshrink_encoder_poll(hse, buf, sizeof(buf), &n);
            out.insert(out.end(), buf, buf + n);
        }
        heatshrink_encoder_free(hse);
        return out;
    }();
    return data;
}

struct Source {
    const Bytes* data;
    size_t position;
};

// Copies as much as asked, capped by what is left, and returns 0 once position reaches the end.
int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    const size_t n = std::min(size, s->data->size() - s->position);
    std::memcpy(buffer, s->data->data() + s->position, n);
    s->position += n;
    return static_cast<int32_t>(n);
}

// Our decoder, read in 16384-byte pieces as the tar reader copies file data.
void BM_StreamDecoder(benchmark::State& state) {
    packed(); // made once, outside the timing
    // Same 13 and 6 as the encoder, with an input buffer of 16384 bytes.
    const CompressConfigHeatshrink config = {13, 6, 16384};
    Bytes out(16384);
    for(auto _ : state) {
        // A fresh source and decoder in each iteration, so allocation and freeing fall inside the
        // timed region.
        Source source{&packed(), 0};
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);
        // Asks for exactly the decompressed size in 16384-byte pieces; the last piece is shorter
        // when the size is not a multiple.
        size_t left = plain().size();
        while(left) {
            const size_t n = std::min(left, out.size());
            // SkipWithError marks the run but does not leave the loop, so the remaining pieces are
            // still requested.
            if(!compress_stream_decoder_read(decoder, out.data(), n)) state.SkipWithError("decode failed");
            left -= n;
        }
        compress_stream_decoder_free(decoder);
    }
    // Counts decompressed bytes, so bytes_per_second compares directly with BM_LibraryDecoder.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}
BENCHMARK(BM_StreamDecoder)->Unit(benchmark::kMillisecond);

// The library's own loop with the same buffer sizes.
void BM_LibraryDecoder(benchmark::State& state) {
    packed();
    Bytes out(16384);
    for(auto _ : state) {
        // Input buffer 16384, window 13 and look-ahead 6, matching the stream decoder's
        // configuration.
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(16384, 13, 6);
        const Bytes& in = packed();
        size_t done = 0, total = 0;
        while(done < in.size()) {
            size_t sunk = 0;
            heatshrink_decoder_sink(hsd, const_cast<uint8_t*>(in.data()) + done, in.size() - done, &sunk);
            done += sunk;
            HSD_poll_res res;
            // Drains all output after each sink so the next sink finds room. Output is only
            // counted, not kept.
            do {
                size_t n = 0;
                res = heatshrink_decoder_poll(hsd, out.data(), out.size(), &n);
                total += n;
            } while(res == HSDR_POLL_MORE);
        }
        heatshrink_decoder_finish(hsd);
        heatshrink_decoder_free(hsd);
        // A size mismatch is reported as an error, so a short decode cannot show up as a faster
        // rate.
        if(total != plain().size()) state.SkipWithError("library decode size differs");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}
BENCHMARK(BM_LibraryDecoder)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
