// Throughput of 1 MiB sequential writes and reads through the storage service (client thread →
// storage thread → FAT library → card image) against raw pwrite/pread on the same image file in
// the same run. The raw transfers go to the last 32 MiB of the card, which a fresh external
// partition leaves as free clusters, so they never touch the file system's structures.

#include <storage_card.h>
#include <storage_host.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint64_t kCardSectors = 1228800; // 600 MiB
constexpr size_t kChunk = 1 << 20;
constexpr size_t kChunks = 16;
constexpr off_t kRawOffset = off_t(kCardSectors * 512 - 2 * kChunks * kChunk);

std::string g_image;
Storage* g_storage = nullptr;
std::vector<char> g_buffer(kChunk);

// Wall time, and the CPU time of the whole process (client and storage thread together): on a
// shared machine the second is not inflated by waiting for a core.
struct Rate {
    double bytes = 0;
    double seconds = 0;
    double cpu_seconds = 0;
    double mib_per_s() const { return seconds > 0 ? bytes / seconds / (1 << 20) : 0; }
    double mib_per_cpu_s() const { return cpu_seconds > 0 ? bytes / cpu_seconds / (1 << 20) : 0; }
};

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
Rate g_rates[4]; // storage write, storage read, raw write, raw read

template <typename Body>
void timed(benchmark::State& state, Rate& rate, Body body) {
    for(auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        body();
        const auto end = std::chrono::steady_clock::now();
        rate.cpu_seconds += process_cpu_seconds() - cpu_start;
        rate.bytes += double(kChunks * kChunk);
        rate.seconds += std::chrono::duration<double>(end - start).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunks * kChunk));
}

// Overwrites the same 16 MiB file in 1 MiB writes: the same host pages every time, as the raw
// reference rewrites the same region of the image.
void BM_StorageWrite1MiB(benchmark::State& state) {
    timed(state, g_rates[0], [] {
        File* file = storage_file_alloc(g_storage);
        if(!storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_OPEN_ALWAYS)) std::abort();
        for(size_t i = 0; i < kChunks; i++) {
            if(storage_file_write(file, g_buffer.data(), kChunk) != kChunk) std::abort();
        }
        storage_file_free(file);
    });
}

// A new file each time: the FAT library's next-fit allocation walks on through the partition,
// so the host also fills holes of the sparse image (shown for information, not in the ratio).
void BM_StorageCreateWrite1MiB(benchmark::State& state) {
    Rate ignored;
    timed(state, ignored, [] {
        File* file = storage_file_alloc(g_storage);
        if(!storage_file_open(file, "/ext/bench_new.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS)) std::abort();
        for(size_t i = 0; i < kChunks; i++) {
            if(storage_file_write(file, g_buffer.data(), kChunk) != kChunk) std::abort();
        }
        storage_file_free(file);
    });
}

void BM_StorageRead1MiB(benchmark::State& state) {
    timed(state, g_rates[1], [] {
        File* file = storage_file_alloc(g_storage);
        if(!storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING)) std::abort();
        for(size_t i = 0; i < kChunks; i++) {
            if(storage_file_read(file, g_buffer.data(), kChunk) != kChunk) std::abort();
        }
        storage_file_free(file);
    });
}

void BM_RawWrite1MiB(benchmark::State& state) {
    const int fd = open(g_image.c_str(), O_RDWR);
    timed(state, g_rates[2], [fd] {
        for(size_t i = 0; i < kChunks; i++) {
            if(pwrite(fd, g_buffer.data(), kChunk, kRawOffset + off_t(i * kChunk)) != ssize_t(kChunk)) std::abort();
        }
    });
    close(fd);
}

void BM_RawRead1MiB(benchmark::State& state) {
    const int fd = open(g_image.c_str(), O_RDONLY);
    timed(state, g_rates[3], [fd] {
        for(size_t i = 0; i < kChunks; i++) {
            if(pread(fd, g_buffer.data(), kChunk, kRawOffset + off_t(i * kChunk)) != ssize_t(kChunk)) std::abort();
        }
    });
    close(fd);
}

// One request through the queue and back with no file-system work: the fixed cost that every
// 64 KiB chunk of a transfer pays.
void BM_StorageRequestRoundTrip(benchmark::State& state) {
    File* file = storage_file_alloc(g_storage);
    if(!storage_file_open(file, "/ext/round_trip.bin", FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) std::abort();
    for(auto _ : state) benchmark::DoNotOptimize(storage_file_tell(file));
    storage_file_free(file);
}

BENCHMARK(BM_StorageWrite1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_RawWrite1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_StorageRead1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_RawRead1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_StorageCreateWrite1MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_StorageRequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct Args {
    int argc;
    char** argv;
};

int32_t run_benchmarks(void* context) {
    auto* args = static_cast<Args*>(context);
    benchmark::Initialize(&args->argc, args->argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/storage_bench_XXXXXX";
    if(!mkdtemp(folder)) return 1;
    g_image = std::string(folder) + "/sd.img";
    if(!storage_card_provision_layout(g_image.c_str(), kCardSectors)) return 1;
    for(size_t i = 0; i < kChunk; i++) g_buffer[i] = char(i * 131 + 7);
    g_storage = storage_host_start(g_image.c_str(), 0);
    Args args{argc, argv};
    storage_host_run("storage_bench", run_benchmarks, &args);

    std::printf("\n%-8s %14s %14s %8s %18s %18s %8s\n", "1 MiB", "storage MiB/s", "raw MiB/s", "ratio",
                "storage MiB/cpu-s", "raw MiB/cpu-s", "ratio");
    const char* names[2] = {"write", "read"};
    for(int i = 0; i < 2; i++) {
        const double ours = g_rates[i].mib_per_s();
        const double raw = g_rates[i + 2].mib_per_s();
        const double ours_cpu = g_rates[i].mib_per_cpu_s();
        const double raw_cpu = g_rates[i + 2].mib_per_cpu_s();
        std::printf("%-8s %14.1f %14.1f %7.1f%% %18.1f %18.1f %7.1f%%\n", names[i], ours, raw,
                    raw > 0 ? 100.0 * ours / raw : 0.0, ours_cpu, raw_cpu,
                    raw_cpu > 0 ? 100.0 * ours_cpu / raw_cpu : 0.0);
    }
    std::fflush(stdout);
    unlink(g_image.c_str());
    rmdir(folder);
    std::_Exit(0); // the storage thread runs for ever
}
