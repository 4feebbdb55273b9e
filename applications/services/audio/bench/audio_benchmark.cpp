// One half-buffer refill as the audio service does it while playing: 4096 bytes of a ".snd" file
// from the card image through the storage service (client thread → storage thread → FAT library
// → image), then the volume scaling (at 0.5, so every sample is scaled). Reported against the
// time one half lasts at 44.1 kHz (2048 samples, about 46.4 ms), which is the refill's budget,
// and against a raw 4096-byte pread of the same image file in the same run.

#include "../audio_i.h"

#include <storage_card.h>
#include <storage_host.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint64_t kCardSectors = 1228800; // 600 MiB
constexpr size_t kFileBytes = 8 << 20;     // a sound of about 95 s
constexpr double kBudgetSeconds = double(AUDIO_HALF_SAMPLES) / 44100.0;
constexpr const char* kSound = "/ext/bench.snd";

std::string g_image;
Storage* g_storage = nullptr;

void BM_AudioRefillHalf(benchmark::State& state) {
    Audio audio{};
    audio.storage = g_storage;
    audio.file = storage_file_alloc(g_storage);
    audio.file_name = quon_string_alloc_set_str(kSound);
    audio.volume = 0.5f;
    if(!storage_file_open(audio.file, kSound, FSAM_READ, FSOM_OPEN_EXISTING)) std::abort();
    for(auto _ : state) {
        if(!audio_refill(&audio, AudioBufferIndexPing)) {
            // end of the file: start it again outside the measured time
            state.PauseTiming();
            if(!storage_file_seek(audio.file, 0, true)) std::abort();
            state.ResumeTiming();
            if(!audio_refill(&audio, AudioBufferIndexPing)) std::abort();
        }
        benchmark::DoNotOptimize(audio.buffer[0]);
    }
    storage_file_free(audio.file);
    quon_string_free(audio.file_name);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(AUDIO_HALF_SAMPLES * 2));
}

// The reference: the same amount read straight from the image file.
void BM_RawPread4096(benchmark::State& state) {
    const int fd = open(g_image.c_str(), O_RDONLY);
    if(fd < 0) std::abort();
    std::vector<char> buffer(AUDIO_HALF_SAMPLES * 2);
    off_t offset = 0;
    for(auto _ : state) {
        if(pread(fd, buffer.data(), buffer.size(), offset) != ssize_t(buffer.size())) std::abort();
        offset = (offset + off_t(buffer.size())) % off_t(kFileBytes);
        benchmark::DoNotOptimize(buffer[0]);
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

BENCHMARK(BM_AudioRefillHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPread4096)->Unit(benchmark::kMicrosecond);

struct Arguments {
    int argc;
    char** argv;
};

// Google Benchmark reports each run; this reporter also keeps the mean time per iteration.
class BudgetReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for(const Run& run : runs) {
            if(run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / double(run.iterations);
            if(run.benchmark_name().find("Refill") != std::string::npos) refill = seconds;
            if(run.benchmark_name().find("Raw") != std::string::npos) raw = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double refill = 0;
    double raw = 0;
};

int32_t run(void* context) {
    auto* arguments = static_cast<Arguments*>(context);
    // the sound file: a ramp of samples
    File* file = storage_file_alloc(g_storage);
    if(!storage_file_open(file, kSound, FSAM_WRITE, FSOM_CREATE_ALWAYS)) return 1;
    std::vector<int16_t> chunk(1 << 15);
    for(size_t i = 0; i < chunk.size(); i++) chunk[i] = int16_t(i * 7);
    for(size_t done = 0; done < kFileBytes; done += chunk.size() * 2) {
        if(storage_file_write(file, chunk.data(), chunk.size() * 2) != chunk.size() * 2) return 1;
    }
    storage_file_free(file);

    benchmark::Initialize(&arguments->argc, arguments->argv);
    BudgetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if(reporter.refill > 0) {
        std::printf("\nrefill of one half: %.1f us; budget %.1f ms; refill / budget = %.5f (%.0fx headroom)\n",
                    reporter.refill * 1e6, kBudgetSeconds * 1e3, reporter.refill / kBudgetSeconds,
                    kBudgetSeconds / reporter.refill);
    }
    if(reporter.refill > 0 && reporter.raw > 0) {
        std::printf("refill / raw pread of 4096 bytes = %.1f\n", reporter.refill / reporter.raw);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/audio-bench-XXXXXX";
    if(!mkdtemp(folder)) return 2;
    g_image = std::string(folder) + "/sd.img";
    if(!storage_card_provision_layout(g_image.c_str(), kCardSectors)) return 1;
    g_storage = storage_host_start(g_image.c_str(), 0);
    Arguments arguments{argc, argv};
    const int32_t result = storage_host_run("audio", run, &arguments);
    std::fflush(stdout);
    unlink(g_image.c_str());
    rmdir(folder);
    std::_Exit(int(result)); // the storage thread runs for ever
}
