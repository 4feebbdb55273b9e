// Encoding a full 72 × 16 frame into the LED chain's 13824-byte stream, next to a memcpy of the
// same size in the same run (the ratio is the figure to compare across machines). Under
// callgrind, run with --benchmark_filter=EncodeFrame and --encode-frames=N: the program then
// encodes N frames outside the benchmark loop so the instructions per frame can be read off
// (total of front_display_frame_encode / N).

#include "../front_display_encoding.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Tables {
    FrontDisplayIndexLut index;
    FrontDisplayGammaLut gamma;
    FrontDisplayWordLut words;
    Tables() {
        front_display_index_build(index);
        front_display_gamma_build(gamma, 60);
        front_display_word_lut_build(words, gamma);
    }
};

/// A GUI-like frame: mostly lit colours, a tenth of the pixels black.
std::vector<uint8_t> frame_of_colours() {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    uint32_t x = 7;
    for(size_t p = 0; p < FRONT_DISPLAY_PIXELS; p++) {
        x = x * 1103515245u + 12345u;
        const bool black = (x >> 8) % 10 == 0;
        for(unsigned k = 0; k < 3; k++) frame[p * 3 + k] = black ? 0 : static_cast<uint8_t>(x >> (8 * k + 4));
    }
    return frame;
}

void EncodeFrame(benchmark::State& state) {
    static const Tables tables;
    const auto frame = frame_of_colours();
    std::vector<uint8_t> stream(FRONT_DISPLAY_STREAM_SIZE);
    for(auto _ : state) {
        front_display_frame_encode(stream.data(), frame.data(), tables.index, tables.words);
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FRONT_DISPLAY_STREAM_SIZE);
}
BENCHMARK(EncodeFrame);

void MemcpyStream(benchmark::State& state) {
    std::vector<uint8_t> source(FRONT_DISPLAY_STREAM_SIZE, 0x5A), target(FRONT_DISPLAY_STREAM_SIZE);
    for(auto _ : state) {
        std::memcpy(target.data(), source.data(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FRONT_DISPLAY_STREAM_SIZE);
}
BENCHMARK(MemcpyStream);

} // namespace

int main(int argc, char** argv) {
    // --encode-frames=N: a fixed number of encodings for an instruction count under callgrind
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if(arg.rfind("--encode-frames=", 0) == 0) {
            const long frames = std::strtol(arg.c_str() + 16, nullptr, 10);
            const Tables tables;
            const auto frame = frame_of_colours();
            std::vector<uint8_t> stream(FRONT_DISPLAY_STREAM_SIZE);
            for(long n = 0; n < frames; n++) {
                front_display_frame_encode(stream.data(), frame.data(), tables.index, tables.words);
                benchmark::DoNotOptimize(stream.data());
            }
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
