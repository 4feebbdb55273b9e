// Core runtime benchmarks: the latency of a message put on a queue by another thread until the
// event-loop callback of the owning thread has run, and a record open/close pair. A plain
// mutex + condition variable round trip is measured alongside as the host's reference.

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/thread.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// call_once lets every benchmark call this function. quon_thread_scrub runs on a detached host
// thread for the rest of the process.
void runtime_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        quon_thread_init();
        quon_log_init();
        quon_record_init();
        quon_kernel_start();
        std::thread([] { quon_thread_scrub(); }).detach();
    });
}

// A loop thread that answers every message on `requests` by setting bit 0 of `reply`.
struct LoopServer {
    QuonMessageQueue* requests = quon_message_queue_alloc(4, sizeof(uint32_t));
    QuonEventFlag* reply = quon_event_flag_alloc();
    // Atomic because the loop thread sets it while the constructor polls it.
    std::atomic<QuonEventLoop*> loop{nullptr};
    QuonThread* thread = nullptr;

    // The message is taken with a zero timeout, so the callback never blocks. Setting bit 0
    // releases the benchmark thread waiting on reply.
    static void on_message(QuonEventLoopObject* object, void* context) {
        auto* self = static_cast<LoopServer*>(context);
        uint32_t value;
        quon_message_queue_get(static_cast<QuonMessageQueue*>(object), &value, 0);
        quon_event_flag_set(self->reply, 1);
    }

    // The loop is created inside this thread and published only after subscribing, so no message
    // can be put before the loop listens.
    static int32_t body(void* context) {
        auto* self = static_cast<LoopServer*>(context);
        QuonEventLoop* loop = quon_event_loop_alloc();
        quon_event_loop_subscribe_message_queue(loop, self->requests, QuonEventLoopEventIn, on_message, self);
        self->loop = loop;
        // Runs until the destructor calls quon_event_loop_stop.
        quon_event_loop_run(loop);
        quon_event_loop_unsubscribe(loop, self->requests);
        quon_event_loop_free(loop);
        return 0;
    }

    // Spins until body has published the loop.
    LoopServer() {
        thread = quon_thread_alloc_ex("BenchLoop", 4096, body, this);
        quon_thread_start(thread);
        while(!loop.load()) quon_delay_tick(1);
    }

    ~LoopServer() {
        // The queue and flag are freed only after the join, once the loop has unsubscribed and
        // been freed.
        quon_event_loop_stop(loop);
        quon_thread_join(thread);
        quon_thread_free(thread);
        quon_message_queue_free(requests);
        quon_event_flag_free(reply);
    }
};

void BM_QueueToLoopCallbackRoundTrip(benchmark::State& state) {
    runtime_start();
    LoopServer server;
    uint32_t value = 0;
    for(auto _ : state) {
        quon_message_queue_put(server.requests, &value, QuonWaitForever);
        // Without QuonWaitOptionNoClear the wait clears bit 0, so the next iteration waits for a
        // new reply.
        quon_event_flag_wait(server.reply, 1, QuonWaitOptionAny, QuonWaitForever);
    }
}
// Real time is used because the work happens on another thread.
BENCHMARK(BM_QueueToLoopCallbackRoundTrip)->UseRealTime();

// Reference: the same round trip on bare host primitives.
void BM_HostConditionVariableRoundTrip(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable condition;
    int request = 0, answer = 0;
    bool stop = false;
    std::thread server([&] {
        std::unique_lock lock(mutex);
        while(true) {
            // The predicate covers spurious wakeups. The server answers by copying request into
            // answer, e.g. request 5 and answer 4 wakes it and makes answer 5.
            condition.wait(lock, [&] { return stop || request != answer; });
            if(stop) return;
            answer = request;
            condition.notify_all();
        }
    });
    for(auto _ : state) {
        std::unique_lock lock(mutex);
        request++;
        condition.notify_all();
        condition.wait(lock, [&] { return answer == request; });
    }
    {
        // stop is set under the lock so the server's predicate cannot miss it.
        std::lock_guard lock(mutex);
        stop = true;
    }
    condition.notify_all();
    server.join();
}
BENCHMARK(BM_HostConditionVariableRoundTrip)->UseRealTime();

void BM_RecordOpenClose(benchmark::State& state) {
    runtime_start();
    static int object;
    // The record is created once, even when the benchmark is run again.
    if(!quon_record_exists("bench")) quon_record_create("bench", &object);
    for(auto _ : state) {
        benchmark::DoNotOptimize(quon_record_open("bench"));
        quon_record_close("bench");
    }
}
BENCHMARK(BM_RecordOpenClose);

} // namespace

BENCHMARK_MAIN();
