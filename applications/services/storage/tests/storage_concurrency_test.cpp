// Several client threads at once: private files written and read back, and one shared file
// that every thread appends records to (each open waits while another thread holds it).

#include "storage_fixture.h"

#include <core/thread.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

// 6 threads times 12 rounds times 16-byte records gives a 1152-byte shared log.
constexpr int kThreads = 6;
constexpr int kRounds = 12;
constexpr size_t kRecord = 16;

// Each worker's state belongs to one thread. failures is counted here and checked by the main
// thread only after all threads are joined.
struct Worker {
    std::string private_path;
    std::string shared_path;
    int index = 0;
    int failures = 0;
};

int32_t worker_body(void* context) {
    auto* w = static_cast<Worker*>(context);
    // Sizes differ per thread, for example 40000 + 5 * 977 = 44885 bytes for thread 5. The byte
    // pattern also depends on the index, so a file mixed up between threads reads back wrong.
    std::string data(40000 + size_t(w->index) * 977, '\0');
    for(size_t i = 0; i < data.size(); i++) data[i] = char(w->index * 37 + i * 13);
    for(int round = 0; round < kRounds; round++) {
        if(!write_file(w->private_path.c_str(), data)) w->failures++;
        if(read_file(w->private_path.c_str()) != data) w->failures++;

        File* shared = storage_file_alloc(storage());
        if(!storage_file_open(shared, w->shared_path.c_str(), FSAM_WRITE, FSOM_OPEN_APPEND)) w->failures++;
        // The format gives 15 characters, for example "T03 R007 ......" for thread 3, round 7.
        // snprintf then adds a NUL, so writing kRecord bytes stores those 15 characters plus a
        // zero byte.
        char record[kRecord + 1];
        std::snprintf(record, sizeof(record), "T%02d R%03d ......", w->index, round);
        if(storage_file_write(shared, record, kRecord) != kRecord) w->failures++;
        // The shared file is freed every round, so one thread holds it for only a single 16-byte
        // append.
        storage_file_free(shared);
    }
    return 0;
}

} // namespace

class StorageConcurrency : public StorageTest {};

TEST_F(StorageConcurrency, ThreadsShareTheServiceWithoutLosingBytes) {
    run([this] {
        std::vector<Worker> workers(kThreads);
        std::vector<QuonThread*> threads;
        for(int i = 0; i < kThreads; i++) {
            // Every worker gets its own private file but the same shared.log path.
            workers[size_t(i)] = Worker{at(("own" + std::to_string(i)).c_str()), at("shared.log"), i, 0};
            QuonThread* thread = quon_thread_alloc_ex("Worker", 16384, worker_body, &workers[size_t(i)]);
            quon_thread_start(thread);
            threads.push_back(thread);
        }
        // The workers' failure counts are read only after every thread has been joined.
        for(QuonThread* thread : threads) {
            quon_thread_join(thread);
            quon_thread_free(thread);
        }
        for(const Worker& w : workers) EXPECT_EQ(w.failures, 0) << "thread " << w.index;

        const std::string log = read_file(at("shared.log").c_str());
        ASSERT_EQ(log.size(), size_t(kThreads * kRounds) * kRecord);
        // Each thread's expected round starts at 0 through the map's default value. Each record
        // must carry the next round for its thread, so a lost, repeated or reordered append fails.
        std::map<int, int> next_round; // per thread, rounds must appear complete and in order
        for(size_t off = 0; off < log.size(); off += kRecord) {
            int thread = -1, round = -1;
            // sscanf starts at each record's offset, and each record ends in its own zero byte, so
            // parsing never runs into the next record.
            ASSERT_EQ(std::sscanf(log.c_str() + off, "T%02d R%03d", &thread, &round), 2) << log.substr(off, kRecord);
            EXPECT_EQ(round, next_round[thread]++);
        }
        // Every thread must have reached all 12 rounds.
        for(int i = 0; i < kThreads; i++) EXPECT_EQ(next_round[i], kRounds);
    });
}
