// Sequential throughput of the FAT library on an image file against raw pread/pwrite on the
// same image file (the physical limit here), measured in the same run.
//   fat_benchmark [--benchmark_filter=...]   prints Google Benchmark rows and a ratio table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fat/fat.h"
#include "image_disk.h"

namespace {

// Bytes moved per timed iteration; record turns this into decimal MB/s, so 64 MiB (67108864 bytes)
// in 0.5 s is about 134 MB/s.
constexpr uint64_t kFileBytes = 64ull << 20;
// Size of each image file, leaving room for the 64 MiB bench file.
constexpr uint64_t kImageBytes = 512ull << 20;

// Temporary directory made in main; both images live there, and main removes it at exit.
std::string g_dir;
// Library rows use the fs/op/request key and raw rows the same key with a raw- prefix; main pairs
// them by that key.
std::map<std::string, double> g_mbps; // "fat32/write/4096" -> MB/s

// One per filesystem, kept for the whole run; ok turns true only once the image has been formatted
// and mounted.
struct Volume {
    fattest::ImageDisk disk;
    FatDiskDriver drv;
    FatVolume vol;
    bool ok = false;
};

// Both filesystems share drive 0, and each benchmark unmounts at its end, so each call registers
// this volume's driver on drive 0 again and mounts it. The first successful call for a filesystem
// creates, formats and mounts the image. A failure leaves ok false and returns nullptr, so a later
// call tries creating it again.
Volume* open_volume(bool exfat) {
    static Volume vols[2];
    // The bool indexes the array: 0 is FAT32, 1 is exFAT.
    Volume& v = vols[exfat];
    if(v.ok) {
        v.drv = fattest::image_driver(&v.disk);
        fat_disk_register(0, &v.drv);
        fat_mount(&v.vol, "0:", 1);
        return &v;
    }
    std::string path = g_dir + (exfat ? "/exfat.img" : "/fat32.img");
    if(!fattest::image_open(&v.disk, path, kImageBytes, true)) return nullptr;
    v.drv = fattest::image_driver(&v.disk);
    fat_disk_register(0, &v.drv);
    uint8_t work[512];
    FatMkfsParam p{};
    p.fmt = exfat ? FAT_FM_EXFAT : FAT_FM_FAT32;
    // Cluster size in bytes: 4096 for FAT32, 32768 for exFAT.
    p.au_size = exfat ? 32768 : 4096;
    if(fat_mkfs("0:", &p, work, sizeof(work)) != FR_OK) return nullptr;
    if(fat_mount(&v.vol, "0:", 1) != FR_OK) return nullptr;
    v.ok = true;
    return &v;
}

// The table uses the best iteration of each benchmark: the machine is shared, so the fastest
// pass is the one least disturbed by other work.
const char* kBenchPath = "0:/bench file.bin";

// Makes sure the 64 MiB bench file exists; returns the byte offset of its (contiguous) data.
off_t ensure_bench_file(uint32_t req) {
    // An existing file of exactly 64 MiB is kept; any other state causes it to be written again
    // from empty.
    FatFileInfo fi;
    std::vector<uint8_t> buf(req, 0x5A);
    if(fat_stat(kBenchPath, &fi) != FR_OK || fi.fsize != kFileBytes) {
        FatFile f;
        if(fat_open(&f, kBenchPath, FAT_WRITE | FAT_CREATE_ALWAYS) != FR_OK) return -1;
        // Both request sizes divide 64 MiB exactly, so 4096-byte chunks take 16384 writes and end
        // at kFileBytes.
        for(uint64_t done = 0; done < kFileBytes; done += req) {
            uint32_t bw;
            fat_write(&f, buf.data(), req, &bw);
        }
        fat_close(&f);
    }
    FatFile f;
    if(fat_open(&f, kBenchPath, FAT_READ) != FR_OK) return -1;
    const FatVolume* fs = f.obj.fs;
    // Clusters are numbered from 2, so the first data sector is database + (sclust - 2) × csize,
    // and that times 512 bytes per sector gives the offset: with database 2048, sclust 3 and csize
    // 8 this is (2048 + 8) × 512 = 1052672.
    off_t off = (off_t)((fs->database + (uint64_t)(f.obj.sclust - 2) * fs->csize) * 512);
    fat_close(&f);
    return off;
}

// Only the fastest iteration's time is used; a skipped benchmark returns before reaching this and
// leaves no entry.
void record(const std::string& key, benchmark::State&, double best_seconds) {
    g_mbps[key] = (double)kFileBytes / best_seconds / 1e6;
}

// Each iteration times the open, the whole 64 MiB in req-sized calls, and the close. A write pass
// recreates the file each time, and a read pass first makes sure the file exists.
void BM_Fat(benchmark::State& state, bool exfat, bool write) {
    Volume* v = open_volume(exfat);
    if(!v) {
        state.SkipWithError("cannot create image");
        return;
    }
    uint32_t req = (uint32_t)state.range(0);
    std::vector<uint8_t> buf(req, 0x5A);
    const char* path = kBenchPath;
    if(!write && ensure_bench_file(req) < 0) {
        state.SkipWithError("cannot create the bench file");
        return;
    }
    double secs = 0;
    // Disk counters are read before the loop, so the counter below covers only this benchmark's
    // transfers, averaged per iteration.
    uint64_t ops0 = v->disk.reads + v->disk.writes;
    for(auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        FatFile f;
        if(fat_open(&f, path, write ? FAT_WRITE | FAT_CREATE_ALWAYS : FAT_READ) != FR_OK) {
            state.SkipWithError("open failed");
            return;
        }
        for(uint64_t done = 0; done < kFileBytes; done += req) {
            uint32_t n;
            FatResult r = write ? fat_write(&f, buf.data(), req, &n) : fat_read(&f, buf.data(), req, &n);
            if(r != FR_OK || n != req) {
                state.SkipWithError("transfer failed");
                return;
            }
        }
        fat_close(&f);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Keeps the shortest iteration; secs of 0 means none has been timed yet.
        if(secs == 0 || t < secs) secs = t;
    }
    // Google Benchmark's own throughput averages over all iterations, while the ratio table uses
    // the best one through record.
    state.SetBytesProcessed((int64_t)(kFileBytes * state.iterations()));
    state.counters["disk_ops_per_file"] = (double)(v->disk.reads + v->disk.writes - ops0) / (double)state.iterations();
    record(std::string(exfat ? "exfat" : "fat32") + (write ? "/write/" : "/read/") + std::to_string(req), state, secs);
    // Unmounts so that the next benchmark's open_volume mounts again.
    fat_mount(nullptr, "0:", 0);
}

// Raw reference: the same request sizes with pread/pwrite straight on the image file, at the bench
// file's own (contiguous) data, so both sides touch the same bytes of the same file.
void BM_Raw(benchmark::State& state, bool exfat, bool write) {
    // The volume is mounted only to find or create the bench file and its start offset.
    Volume* v = open_volume(exfat);
    if(!v) {
        state.SkipWithError("cannot create image");
        return;
    }
    int fd = v->disk.fd;
    uint32_t req = (uint32_t)state.range(0);
    std::vector<uint8_t> buf(req, 0x5A);
    const off_t base = ensure_bench_file(req);
    // Unmounted before timing, so only pread and pwrite touch the image during the loop.
    fat_mount(nullptr, "0:", 0);
    if(base < 0) {
        state.SkipWithError("cannot create the bench file");
        return;
    }
    double secs = 0;
    for(auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for(uint64_t done = 0; done < kFileBytes; done += req) {
            // Each call covers the bytes that BM_Fat moves at the same done; the buffer holds
            // 0x5A, the bench file's fill, so raw writes leave its content as it was.
            ssize_t n = write ? pwrite(fd, buf.data(), req, base + (off_t)done)
                              : pread(fd, buf.data(), req, base + (off_t)done);
            if(n != (ssize_t)req) {
                state.SkipWithError("raw transfer failed");
                return;
            }
        }
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if(secs == 0 || t < secs) secs = t;
    }
    state.SetBytesProcessed((int64_t)(kFileBytes * state.iterations()));
    record(std::string(exfat ? "raw-exfat" : "raw-fat32") + (write ? "/write/" : "/read/") + std::to_string(req), state,
           secs);
}

} // namespace

// Every benchmark runs at 4096-byte and 65536-byte requests, each for at least 1 s, and is
// reported in ms. The registrations below put each raw run before its library run.
#define FAT_BENCH(fn, name, ...)                                                                                       \
    BENCHMARK_CAPTURE(fn, name, __VA_ARGS__)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(1.0)
FAT_BENCH(BM_Raw, fat32_raw_write, false, true);
FAT_BENCH(BM_Fat, fat32_write, false, true);
FAT_BENCH(BM_Raw, fat32_raw_read, false, false);
FAT_BENCH(BM_Fat, fat32_read, false, false);
FAT_BENCH(BM_Raw, exfat_raw_write, true, true);
FAT_BENCH(BM_Fat, exfat_write, true, true);
FAT_BENCH(BM_Raw, exfat_raw_read, true, false);
FAT_BENCH(BM_Fat, exfat_read, true, false);

// Makes the temporary directory, runs the selected benchmarks, then prints one row per fs, op and
// request size that pairs library MB/s with raw MB/s.
int main(int argc, char** argv) {
    char tmpl[] = "/tmp/fat_bench_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if(!d) return 1;
    g_dir = d;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("\n%-8s %-6s %7s %12s %12s %7s\n", "fs", "op", "request", "library MB/s", "raw MB/s", "ratio");
    for(const char* fs : {"fat32", "exfat"})
        for(const char* op : {"write", "read"})
            for(int req : {4096, 65536}) {
                std::string k = std::string(fs) + "/" + op + "/" + std::to_string(req);
                std::string raw = std::string("raw-") + fs + "/" + op + "/" + std::to_string(req);
                // A pair that is missing either side, whether filtered out or skipped, gets no
                // row.
                if(!g_mbps.count(k) || !g_mbps.count(raw)) continue;
                // The ratio is library over raw in percent: 300 against 400 MB/s prints 75%.
                printf("%-8s %-6s %7d %12.0f %12.0f %6.0f%%\n", fs, op, req, g_mbps[k], g_mbps[raw],
                       100.0 * g_mbps[k] / g_mbps[raw]);
            }
    // Removes the directory with both images; a failing rm makes the exit status 1.
    std::string cmd = "rm -rf " + g_dir;
    if(system(cmd.c_str()) != 0) return 1;
    return 0;
}
