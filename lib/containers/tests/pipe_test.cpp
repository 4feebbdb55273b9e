// Pipes: transfer in both directions, the broken-pipe rules, freeing in either order, event-loop
// callbacks and copying up to a terminator.

#include <containers/pipe.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

QUON_TEST_RUNTIME();

namespace {

// Asks for length bytes and shrinks the string to what pipe_receive returned, so a broken pipe
// gives a shorter string. A length of 0 gives an empty string at once.
std::string receive_string(PipeSide* side, size_t length) {
    std::string out(length, '\0');
    out.resize(pipe_receive(side, out.data(), length));
    return out;
}

TEST(Pipe, CarriesBytesBothWaysAndReportsLevels) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    EXPECT_EQ(pipe_send(pipe.alices_side, "hello", 5), 5u);
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 5u);
    // A capacity of 16 minus the 5 unread bytes leaves 11.
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 11u);
    EXPECT_EQ(receive_string(pipe.bobs_side, 5), "hello");

    EXPECT_EQ(pipe_send(pipe.bobs_side, "back", 4), 4u);
    EXPECT_EQ(receive_string(pipe.alices_side, 4), "back");
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
    EXPECT_EQ(pipe_role(pipe.bobs_side), PipeRoleBob);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// 100 bytes through an 8-byte buffer. pipe_send returns only after the reader has taken at least
// 92 of them, so the writer needs its own thread.
TEST(Pipe, SendLargerThanCapacityBlocksUntilTheReaderDrains) {
    PipeSideBundle pipe = pipe_alloc(8, 1);
    const std::string payload(100, 'x');
    std::thread writer([&] { EXPECT_EQ(pipe_send(pipe.alices_side, payload.data(), payload.size()), payload.size()); });
    EXPECT_EQ(receive_string(pipe.bobs_side, payload.size()), payload);
    writer.join();
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

TEST(Pipe, BrokenWhileDataIsBufferedDeliversTheDataThenTheEnd) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    EXPECT_EQ(pipe_send(pipe.bobs_side, "0123456789", 10), 10u);
    pipe_free(pipe.bobs_side);
    // Freeing one side breaks the pipe at once, as seen from the side that remains.
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);

    const uint32_t start = quon_get_tick();
    // Asks for 20 while 10 are buffered. The 10 come back, then the next empty read on a broken
    // pipe ends the call instead of waiting.
    EXPECT_EQ(receive_string(pipe.alices_side, 20), "0123456789");
    const uint32_t elapsed = quon_get_tick() - start;
    EXPECT_LT(elapsed, 1000u) << "a broken pipe must not keep the reader waiting";
    // Bytes still fit into the dead direction's buffer; beyond that the writer is not held up,
    // however often it tries (a session whose peer left may still have much to print).
    const std::string big(100, 'y');
    // alice_to_bob is empty and holds 64, so this send takes 64 of the 100 bytes and returns
    // without waiting for room for the rest.
    EXPECT_EQ(pipe_send(pipe.alices_side, big.data(), big.size()), 64u);
    const uint32_t full_start = quon_get_tick();
    // The buffer is now full, so each send gets 0 on its zero-timeout attempt and stops.
    for(int i = 0; i < 50; i++) EXPECT_EQ(pipe_send(pipe.alices_side, big.data(), big.size()), 0u);
    EXPECT_LT(quon_get_tick() - full_start, 1000u) << "sends into a broken, full pipe must not wait";
    pipe_free(pipe.alices_side);
}

TEST(Pipe, ReaderBlockedOnAnOpenPipeWakesWhenTheOtherSideGoes) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    // SIZE_MAX marks that pipe_receive has not returned yet.
    std::atomic<size_t> got{SIZE_MAX};
    std::thread reader([&] {
        char buffer[4];
        got = pipe_receive(pipe.alices_side, buffer, sizeof(buffer));
    });
    EXPECT_EQ(pipe_send(pipe.bobs_side, "ab", 2), 2u);
    // The reader holds at most 2 of the 4 bytes it asked for. Once the pipe breaks it returns
    // within about one state-check period, with 2.
    pipe_free(pipe.bobs_side);
    reader.join();
    EXPECT_EQ(got.load(), 2u);
    pipe_free(pipe.alices_side);
}

// Run under ASan: every buffer, semaphore and mutex must be released exactly once.
class PipeFreeOrder : public ::testing::TestWithParam<bool> {};

// Both buffers still hold data when the sides are freed, so whichever side goes last frees buffers
// that are not empty.
TEST_P(PipeFreeOrder, ReleasesEverythingOnce) {
    PipeSideBundle pipe = pipe_alloc(32, 1);
    pipe_send(pipe.alices_side, "abc", 3);
    pipe_send(pipe.bobs_side, "def", 3);
    PipeSide* first = GetParam() ? pipe.alices_side : pipe.bobs_side;
    PipeSide* second = GetParam() ? pipe.bobs_side : pipe.alices_side;
    pipe_free(first);
    EXPECT_EQ(pipe_state(second), PipeStateBroken);
    pipe_free(second);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, PipeFreeOrder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AliceFirst" : "BobFirst"; });

// One table row: whether a destination is given, the expected return, what reaches dest, and what
// is left in the source after the call.
struct CopyCase {
    const char* name;
    std::string input;
    const char* terminator;
    bool with_dest;
    bool result;
    std::string forwarded;
    std::string left_over;
};

class PipeCopyUntil : public ::testing::TestWithParam<CopyCase> {};

TEST_P(PipeCopyUntil, ForwardsUpToTheTerminator) {
    const CopyCase& c = GetParam();
    PipeSideBundle source = pipe_alloc(64, 1);
    PipeSideBundle dest = pipe_alloc(64, 1);
    pipe_send(source.alices_side, c.input.data(), c.input.size());
    // In the failure rows the writer is freed up front, so the copy meets a broken, drained source
    // and returns false instead of blocking.
    if(!c.result) pipe_free(source.alices_side);

    EXPECT_EQ(pipe_copy_until(source.bobs_side, c.with_dest ? dest.alices_side : nullptr, c.terminator), c.result);
    // Asks for exactly what is buffered, so these reads never block.
    EXPECT_EQ(receive_string(dest.bobs_side, pipe_bytes_available(dest.bobs_side)), c.forwarded);
    EXPECT_EQ(receive_string(source.bobs_side, pipe_bytes_available(source.bobs_side)), c.left_over);

    if(c.result) pipe_free(source.alices_side);
    pipe_free(source.bobs_side);
    pipe_free(dest.alices_side);
    pipe_free(dest.bobs_side);
}

// Trace of PartialMatchIsFlushed: x is sent, then \r\n91 matches four characters and y breaks the
// match. \r\n91 is flushed, then y is sent, and the second \r\n917>: completes the match, leaving
// nothing. In BrokenBeforeTerminator, the \r is held back as a partial match and never forwarded.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeCopyUntil,
    ::testing::Values(
        // The first CR is flushed when the second CR restarts the match, the second when c breaks it.
        CopyCase{"CrCrBeforeCrLf", "ab\r\rcd\r\nrest", "\r\n", true, true, "ab\r\rcd", "rest"},
        CopyCase{"PromptAfterText", "line\r\n917>: tail", "\r\n917>: ", true, true, "line", "tail"},
        CopyCase{"PartialMatchIsFlushed", "x\r\n91y\r\n917>: ", "\r\n917>: ", true, true, "x\r\n91y", ""},
        CopyCase{"NullDestinationDiscards", "junk>: after", ">: ", false, true, "", "after"},
        CopyCase{"BrokenBeforeTerminator", "abc\r", "\r\n", true, false, "abc", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// State the loop callbacks share through callback_context. The loop pointer lets a callback stop
// its own loop.
struct LoopProbe {
    QuonEventLoop* loop = nullptr;
    std::string received;
    int broken_calls = 0;
    int space_calls = 0;
};

TEST(PipeEventLoop, DataArrivedAndBrokenCallbacksFireOnTheLoopThread) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    LoopProbe probe;
    std::atomic<bool> attached{false};

    std::thread peer([&] {
        while(!attached) std::this_thread::yield();
        pipe_send(pipe.alices_side, "hey", 3);
        quon_delay_ms(20);
        // The delay gives the loop time to read the three bytes before the break arrives.
        pipe_free(pipe.alices_side);
    });

    run_in_quon_thread([&] {
        probe.loop = quon_event_loop_alloc();
        pipe_attach_to_event_loop(pipe.bobs_side, probe.loop);
        pipe_set_callback_context(pipe.bobs_side, &probe);
        pipe_set_data_arrived_callback(
            pipe.bobs_side,
            [](PipeSide* side, void* context) {
                auto* p = static_cast<LoopProbe*>(context);
                char c;
                // One byte per call. With flags 0 the subscription is level-triggered, so the loop
                // calls again while bytes remain.
                if(pipe_receive(side, &c, 1) == 1) p->received.push_back(c);
            },
            (QuonEventLoopEvent)0);
        pipe_set_broken_callback(
            pipe.bobs_side,
            [](PipeSide* side, void* context) {
                auto* p = static_cast<LoopProbe*>(context);
                p->broken_calls++;
                // Stops only once the buffer is drained, so a break that comes before the bytes
                // are read does not cut the data short.
                if(pipe_bytes_available(side) == 0) quon_event_loop_stop(p->loop);
            },
            QuonEventLoopEventFlagEdge);
        attached = true;
        quon_event_loop_run(probe.loop);
        // Detach comes before the loop is freed, and before pipe_free, which rejects an attached
        // side.
        pipe_detach_from_event_loop(pipe.bobs_side);
        quon_event_loop_free(probe.loop);
    });
    peer.join();

    EXPECT_EQ(probe.received, "hey");
    EXPECT_GE(probe.broken_calls, 1);
    pipe_free(pipe.bobs_side);
}

TEST(PipeEventLoop, SpaceFreedFiresWhenTheReaderDrains) {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    LoopProbe probe;
    std::atomic<bool> subscribed{false};
    // Fills the 4-byte buffer, so space freed cannot already hold when the callback is subscribed.
    pipe_send(pipe.alices_side, "full", 4);
    std::thread drainer([&] {
        while(!subscribed) std::this_thread::yield();
        // The drain happens only after the loop has subscribed, so the callback can come only from
        // this receive.
        quon_delay_ms(20);
        char buffer[4];
        pipe_receive(pipe.bobs_side, buffer, 4);
    });
    run_in_quon_thread([&] {
        probe.loop = quon_event_loop_alloc();
        pipe_attach_to_event_loop(pipe.alices_side, probe.loop);
        pipe_set_callback_context(pipe.alices_side, &probe);
        // Level-triggered: the buffer is full now, so the callback can only come from the drain.
        pipe_set_space_freed_callback(
            pipe.alices_side,
            [](PipeSide*, void* context) {
                auto* p = static_cast<LoopProbe*>(context);
                p->space_calls++;
                // Stopping at the first call is what makes space_calls exactly 1.
                quon_event_loop_stop(p->loop);
            },
            (QuonEventLoopEvent)0);
        subscribed = true;
        quon_event_loop_run(probe.loop);
        pipe_detach_from_event_loop(pipe.alices_side);
        quon_event_loop_free(probe.loop);
    });
    drainer.join();
    EXPECT_EQ(probe.space_calls, 1);
    // All 4 bytes were drained, so the whole capacity is free again.
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 4u);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

TEST(PipeStdio, InstalledSideCarriesTheThreadsStandardStreams) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    pipe_send(pipe.bobs_side, "in", 2);
    std::string read_back;
    run_in_quon_thread([&] {
        pipe_install_as_stdio(pipe.alices_side);
        char buffer[2];
        // Reads the 2 bytes Bob sent before the thread started. It asks for exactly 2, because
        // pipe_stdin_read waits for every requested byte.
        read_back.assign(buffer, quon_thread_stdin_read(buffer, 2, QuonWaitForever));
        quon_printf("out %d\r\n", 42);
        quon_thread_stdout_flush();
        // The hooks are cleared before the thread ends, since they hold alices_side, which is
        // freed below.
        quon_thread_set_stdout_callback(nullptr, nullptr);
        quon_thread_set_stdin_callback(nullptr, nullptr);
    });
    EXPECT_EQ(read_back, "in");
    // "out 42\r\n" is 8 bytes. The flush above is what moved them into the pipe.
    EXPECT_EQ(receive_string(pipe.bobs_side, 8), "out 42\r\n");
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

using PipeDeathTest = ::testing::Test;

TEST_F(PipeDeathTest, FreeingAnAttachedSideOrBadFlagsIsFatal) {
    // This style re-executes the test binary for each death child, which suits a process that
    // already runs other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PipeSideBundle pipe = pipe_alloc(4, 1);
            run_in_quon_thread([&] {
                QuonEventLoop* loop = quon_event_loop_alloc();
                pipe_attach_to_event_loop(pipe.alices_side, loop);
                // Fatal, because pipe_free checks that the side is not attached.
                pipe_free(pipe.alices_side);
            });
        },
        "");
    EXPECT_DEATH(
        {
            PipeSideBundle pipe = pipe_alloc(4, 1);
            run_in_quon_thread([&] {
                QuonEventLoop* loop = quon_event_loop_alloc();
                pipe_attach_to_event_loop(pipe.alices_side, loop);
                // Fatal, because In is a direction bit and check_callback_flags rejects it.
                pipe_set_data_arrived_callback(
                    pipe.alices_side, [](PipeSide*, void*) {}, QuonEventLoopEventIn);
            });
        },
        "");
}

} // namespace
