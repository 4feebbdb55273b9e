// The stack's system layer on the core runtime: return values and limits of semaphores and
// mailboxes, threads that free themselves, the per-thread semaphore, and protection.

#include <lwip/stats.h>
#include <lwip/sys.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Runs once before any test. It starts the runtime, then sys_init creates the protection mutex and
// stats_init sets up lwIP's counters.
class RuntimeEnvironment : public testing::Environment {
public:
    void SetUp() override {
        quon_test::runtime_start();
        sys_init();
        stats_init();
    }
};
// Registering at static initialisation makes gtest run SetUp before the first test.
const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// Runs `body` in a core-runtime thread (thread-local storage needs one) and waits for it.
void in_thread(std::function<void()> body) {
    // The thread gets the address of body, which stays alive on this frame until the join returns.
    QuonThread* thread = quon_thread_alloc_ex(
        "PortTest", 8192,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        &body);
    quon_thread_start(thread);
    quon_thread_join(thread);
    quon_thread_free(thread);
}

TEST(SysArch, SemaphoreWaitReturnsOneOrTimeout) {
    in_thread([] {
        sys_sem_t sem;
        ASSERT_EQ(sys_sem_new(&sem, 1), ERR_OK);
        // Created with a count of 1, so the first wait succeeds at once.
        EXPECT_EQ(sys_arch_sem_wait(&sem, 50), 1u) << "initially given";
        const uint32_t before = sys_now();
        EXPECT_EQ(sys_arch_sem_wait(&sem, 30), SYS_ARCH_TIMEOUT);
        // The bound is a little below 30 to allow for tick rounding.
        EXPECT_GE(sys_now() - before, 25u);
        sys_sem_signal(&sem);
        sys_sem_signal(&sem); // binary: the second signal is lost
        EXPECT_EQ(sys_arch_sem_wait(&sem, 0), 1u) << "0 waits without limit";
        // The second signal was lost, so the semaphore is empty again.
        EXPECT_EQ(sys_arch_sem_wait(&sem, 10), SYS_ARCH_TIMEOUT);
        sys_sem_free(&sem);
        // Checks that sys_sem_free left the handle invalid.
        EXPECT_FALSE(sys_sem_valid(&sem));
    });
}

TEST(SysArchDeathTest, SemaphoreCountAboveOneIsFatal) {
    // The threadsafe style re-executes the test binary for the death test, which suits a process
    // that already runs runtime threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A count of 2 trips quon_check in sys_sem_new and crashes the child. The empty pattern
    // matches any output.
    EXPECT_DEATH(in_thread([] {
                     sys_sem_t sem;
                     sys_sem_new(&sem, 2);
                 }),
                 "");
}

TEST(SysArch, MailboxPostFetchAndTheirLimits) {
    in_thread([] {
        sys_mbox_t mbox;
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        int a = 1, b = 2, c = 3;
        void* msg = &c;
        // msg is preset to &c so the test can see tryfetch clear it.
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), SYS_MBOX_EMPTY);
        EXPECT_EQ(msg, nullptr);
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 20), SYS_ARCH_TIMEOUT);
        EXPECT_EQ(msg, nullptr);

        // The counter is read first so that only the increase is checked.
        const auto drops = lwip_stats.sys.mbox.err;
        sys_mbox_post(&mbox, &a);
        EXPECT_EQ(sys_mbox_trypost(&mbox, &b), ERR_OK);
        // a and b fill the capacity of 2, so c is refused.
        EXPECT_EQ(sys_mbox_trypost(&mbox, &c), ERR_MEM) << "full";
        EXPECT_EQ(lwip_stats.sys.mbox.err, drops + 1);

        // A timeout of 0 means no limit here, but an item is already waiting.
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
        EXPECT_EQ(msg, &a);
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), 0u);
        EXPECT_EQ(msg, &b) << "in order";
        sys_mbox_free(&mbox);
    });
}

TEST(SysArch, ThreadRunsAndFreesItselfWhenItReturns) {
    // Static storage lets the capture-free lambda use these and still convert to lwip_thread_fn.
    static std::atomic<int> runs{0};
    static int kOne = 1;
    for(int i = 0; i < 20; i++)
        sys_thread_new(
            "PortWorker", [](void* arg) { runs += *static_cast<int*>(arg); }, &kOne, 2048, 0);
    // The loop polls for up to 5 s. The threads free themselves, so there is nothing to join.
    for(int waited = 0; runs < 20 && waited < 5000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runs.load(), 20);
}

TEST(SysArch, PerThreadSemaphoreIsAllocatedOnceAndFreed) {
    in_thread([] {
        // The first get allocates the semaphore lazily.
        sys_sem_t* first = LWIP_NETCONN_THREAD_SEM_GET();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(sys_sem_valid(first));
        // A second get returns the same slot.
        EXPECT_EQ(LWIP_NETCONN_THREAD_SEM_GET(), first);
        EXPECT_EQ(sys_arch_sem_wait(first, 5), SYS_ARCH_TIMEOUT) << "starts empty";
        LWIP_NETCONN_THREAD_SEM_FREE();
        LWIP_NETCONN_THREAD_SEM_FREE(); // twice is harmless
        LWIP_NETCONN_THREAD_SEM_ALLOC();
        EXPECT_TRUE(sys_sem_valid(LWIP_NETCONN_THREAD_SEM_GET()));
        LWIP_NETCONN_THREAD_SEM_FREE();
    });
}

TEST(SysArch, ProtectionNestsAndExcludesOtherThreads) {
    std::atomic<bool> inside{false};
    in_thread([&] {
        sys_prot_t outer = sys_arch_protect();
        // The recursive mutex lets the same thread nest.
        sys_prot_t inner = sys_arch_protect(); // nested in the same thread
        QuonThread* other = quon_thread_alloc_ex(
            "PortOther", 4096,
            [](void* context) -> int32_t {
                sys_prot_t level = sys_arch_protect();
                static_cast<std::atomic<bool>*>(context)->store(true);
                sys_arch_unprotect(level);
                return 0;
            },
            &inside);
        quon_thread_start(other);
        // This gives the other thread time to block in sys_arch_protect.
        quon_delay_ms(30);
        EXPECT_FALSE(inside.load()) << "held out while protected";
        sys_arch_unprotect(inner);
        quon_delay_ms(10);
        // The mutex is still held once, by the outer level.
        EXPECT_FALSE(inside.load()) << "still held by the outer level";
        sys_arch_unprotect(outer);
        quon_thread_join(other);
        quon_thread_free(other);
        EXPECT_TRUE(inside.load());
    });
}

} // namespace
