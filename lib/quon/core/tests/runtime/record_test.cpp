// Record registry: waiting opens, holders and destroy, fatal misuse.

#include <quon_test/runtime.h>

#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>

using runtime_test::start_thread;
using runtime_test::wait_for;

namespace {

// Calls quon_record_open from its own thread so a blocking open can be watched from the test
// thread. `result` and `done` are atomic because the test reads them while the thread writes them.
// `body` captures `this`, so an Opener must stay put and outlive its thread.
struct Opener {
    std::atomic<void*> result{nullptr};
    std::atomic<bool> done{false};
    std::function<int32_t()> body;

    explicit Opener(const char* name) {
        // `name` is kept as a raw pointer, so it must stay valid until the thread ends; the tests
        // pass string literals.
        body = [this, name] {
            result = quon_record_open(name);
            done = true;
            return 0;
        };
    }
};

// Join comes first: quon_thread_free requires the Stopped state, which join waits for.
void finish(QuonThread* thread) {
    quon_thread_join(thread);
    quon_thread_free(thread);
}

} // namespace

TEST(Record, OpenBeforeCreateWaitsAndOneCreateReleasesEveryWaiter) {
    int object = 7;
    // Two openers on one name show that a single create releases every waiter.
    Opener first("rec_pending"), second("rec_pending");
    QuonThread* a = start_thread(&first.body);
    QuonThread* b = start_thread(&second.body);

    // Both wait; the entry exists while they do, and cannot be destroyed under them.
    ASSERT_TRUE(wait_for([] { return quon_record_exists("rec_pending"); }));
    // A short grace period, so that `done` still being false means the opens are blocked and not
    // just slow to start.
    quon_delay_ms(20);
    EXPECT_FALSE(first.done);
    EXPECT_FALSE(second.done);
    // Destroy refuses while openers are waiting on the entry.
    EXPECT_FALSE(quon_record_destroy("rec_pending"));

    quon_record_create("rec_pending", &object);
    finish(a);
    finish(b);
    // Each open that returned counts as a holder, so together with the open below there are three
    // holders to close.
    EXPECT_EQ(first.result, &object);
    EXPECT_EQ(second.result, &object);

    // A later opener sees the record at once (the ready bit is not consumed).
    EXPECT_EQ(quon_record_open("rec_pending"), &object);
    quon_record_close("rec_pending");
    quon_record_close("rec_pending");
    // Two of the three holds are closed; the one taken by the open above remains, so destroy still
    // fails.
    EXPECT_FALSE(quon_record_destroy("rec_pending")); // one holder left
    quon_record_close("rec_pending");
    EXPECT_TRUE(quon_record_destroy("rec_pending"));
    EXPECT_FALSE(quon_record_exists("rec_pending"));
}

TEST(Record, OpenAfterDestroyWaitsForTheNextCreate) {
    int old_object = 1, new_object = 2;
    quon_record_create("rec_cycle", &old_object);
    EXPECT_EQ(quon_record_open("rec_cycle"), &old_object);
    // The open above holds the record, so destroy fails until that hold is closed.
    EXPECT_FALSE(quon_record_destroy("rec_cycle"));
    quon_record_close("rec_cycle");
    EXPECT_TRUE(quon_record_destroy("rec_cycle"));

    Opener opener("rec_cycle");
    QuonThread* thread = start_thread(&opener.body);
    // The waiting open makes the entry exist again after the destroy above.
    ASSERT_TRUE(wait_for([] { return quon_record_exists("rec_cycle"); }));
    quon_delay_ms(20);
    EXPECT_FALSE(opener.done);
    // The waiter gets the newly created object, not the destroyed one.
    quon_record_create("rec_cycle", &new_object);
    finish(thread);
    EXPECT_EQ(opener.result, &new_object);
    // The opener's hold is closed here, which lets the following destroy succeed.
    quon_record_close("rec_cycle");
    EXPECT_TRUE(quon_record_destroy("rec_cycle"));
}

using RecordDeathTest = testing::Test;

TEST_F(RecordDeathTest, MisuseIsFatal) {
    int object = 0;
    // Each EXPECT_EXIT runs in its own child, so the misuses are tested independently; creating a
    // name that already exists is fatal.
    EXPECT_EXIT(
        {
            quon_record_create("rec_twice", &object);
            quon_record_create("rec_twice", &object);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // Destroy and close of a name never created are fatal, as is opening a null name.
    EXPECT_EXIT(quon_record_destroy("rec_unknown"), testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                "quon_check failed");
    EXPECT_EXIT(quon_record_close("rec_unknown"), testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                "quon_check failed");
    EXPECT_EXIT(quon_record_open(nullptr), testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
}
