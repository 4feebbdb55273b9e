// Firmware heap against the C library's allocator on the same workload, in the same run:
// a window of live blocks of mixed sizes, one block freed and one allocated per step.

#include <core/memmgr_heap.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kLiveBlocks = 256;
constexpr size_t kSteps = 4096;
constexpr size_t kRegionSize = 8 * 1024 * 1024;

struct Step {
    uint32_t slot;
    uint32_t size;
};

// Mostly small objects (strings, list nodes, messages) with an occasional buffer, as the
// firmware's services allocate them.
std::vector<Step> make_workload() {
    std::vector<Step> steps(kSteps);
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245U + 12345U;
        return state >> 8;
    };
    for(Step& step : steps) {
        step.slot = next() % kLiveBlocks;
        const uint32_t kind = next() % 100;
        step.size = kind < 70 ? 8 + next() % 120 : (kind < 95 ? 128 + next() % 896 : 1024 + next() % 7168);
    }
    return steps;
}

const std::vector<Step>& workload() {
    static const std::vector<Step> steps = make_workload();
    return steps;
}

template <typename Alloc, typename Free>
void run_workload(benchmark::State& state, Alloc&& alloc, Free&& release) {
    void* live[kLiveBlocks] = {};
    for(size_t i = 0; i < kLiveBlocks; i++) live[i] = alloc(32 + (i % 16) * 24);
    for(auto _ : state) {
        for(const Step& step : workload()) {
            release(live[step.slot]);
            live[step.slot] = alloc(step.size);
            benchmark::DoNotOptimize(live[step.slot]);
        }
    }
    for(void* block : live) release(block);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSteps));
}

void BM_FirmwareHeap(benchmark::State& state) {
    static std::vector<uint64_t> region(kRegionSize / 8);
    quon::MemmgrHeap heap;
    heap.init(region.data(), kRegionSize);
    run_workload(
        state, [&](size_t size) { return heap.alloc(size); }, [&](void* block) { heap.free(block); });
    heap.deinit();
}

void BM_SystemMalloc(benchmark::State& state) {
    run_workload(
        state, [](size_t size) { return malloc(size); }, [](void* block) { free(block); });
}

// The firmware heap zero-fills on allocation; this is the system allocator doing the same.
void BM_SystemCalloc(benchmark::State& state) {
    run_workload(
        state, [](size_t size) { return calloc(1, size); }, [](void* block) { free(block); });
}

BENCHMARK(BM_FirmwareHeap);
BENCHMARK(BM_SystemMalloc);
BENCHMARK(BM_SystemCalloc);

} // namespace

BENCHMARK_MAIN();
