// Publish/subscribe: delivery order, unsubscribe waiting for a delivery in progress, misuse.

#include <quon_test/runtime.h>

#include <core/pubsub.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

TEST(PubSub, NewestSubscriberIsCalledFirstWithTheMessage) {
    QuonPubSub* pubsub = quon_pubsub_alloc();
    struct Seen {
        std::string order;
        char name;
        int value = 0;
    };
    // Both contexts point at the same `order` string, so the sequence of callbacks across the two
    // subscribers is recorded in one place.
    Seen a{"", 'a'}, b{"", 'b'};
    std::string order;
    // The lambda captures nothing, so it converts to the plain function pointer that subscribe
    // takes; all per-subscriber state travels through `context`.
    auto callback = [](const void* message, void* context) {
        // The cast must name exactly the type whose address was passed as context at subscribe.
        auto* pair = static_cast<std::pair<Seen*, std::string*>*>(context);
        pair->first->value = *static_cast<const int*>(message);
        *pair->second += pair->first->name;
    };
    // The contexts live on this stack frame, so both subscriptions are removed before the test
    // returns.
    std::pair<Seen*, std::string*> context_a{&a, &order}, context_b{&b, &order};
    QuonPubSubSubscription* sub_a = quon_pubsub_subscribe(pubsub, callback, &context_a);
    QuonPubSubSubscription* sub_b = quon_pubsub_subscribe(pubsub, callback, &context_b);
    int message = 17;
    quon_pubsub_publish(pubsub, &message);
    // b subscribed last and is called first; each publish appends one letter per live subscriber.
    EXPECT_EQ(order, "ba");
    EXPECT_EQ(a.value, 17);
    EXPECT_EQ(b.value, 17);

    quon_pubsub_unsubscribe(pubsub, sub_b);
    // Only a is still subscribed, so this publish appends just "a": "ba" becomes "baa".
    quon_pubsub_publish(pubsub, &message);
    EXPECT_EQ(order, "baa");
    quon_pubsub_unsubscribe(pubsub, sub_a);
    quon_pubsub_free(pubsub);
}

// Once unsubscribe returns, the callback is neither running nor going to run.
TEST(PubSub, UnsubscribeWaitsForADeliveryInProgress) {
    QuonPubSub* pubsub = quon_pubsub_alloc();
    struct Slow {
        // Atomic because the publisher thread writes these while the test thread reads them.
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
    } slow;
    QuonPubSubSubscription* subscription = quon_pubsub_subscribe(
        pubsub,
        [](const void*, void* context) {
            auto* s = static_cast<Slow*>(context);
            s->entered = true;
            // The 50 ms pause keeps the delivery in progress while the test thread calls
            // unsubscribe.
            quon_delay_ms(50);
            s->finished = true;
        },
        &slow);
    // start_thread takes a pointer to this function object, so it must outlive the thread, which
    // is joined below.
    std::function<int32_t()> publisher = [pubsub] {
        int message = 1;
        quon_pubsub_publish(pubsub, &message);
        return 0;
    };
    QuonThread* thread = runtime_test::start_thread(&publisher, "Publisher");
    // Unsubscribe is issued only once the callback has begun, so it truly overlaps a delivery.
    ASSERT_TRUE(runtime_test::wait_for([&] { return slow.entered.load(); }));
    quon_pubsub_unsubscribe(pubsub, subscription);
    // Already true with no waiting: unsubscribe returned only after the running callback did.
    EXPECT_TRUE(slow.finished);
    quon_thread_join(thread);
    quon_thread_free(thread);
    quon_pubsub_free(pubsub);
}

using PubSubDeathTest = testing::Test;

TEST_F(PubSubDeathTest, UnsubscribingTwiceIsFatal) {
    // The block runs in a death-test child; the second unsubscribe of the same handle fails a
    // quon_check there.
    EXPECT_EXIT(
        {
            QuonPubSub* pubsub = quon_pubsub_alloc();
            QuonPubSubSubscription* subscription = quon_pubsub_subscribe(
                pubsub, [](const void*, void*) {}, nullptr);
            quon_pubsub_unsubscribe(pubsub, subscription);
            quon_pubsub_unsubscribe(pubsub, subscription);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
}
