// The USB interface's frame path: frames leave without the stack's padding only while the
// device is mounted, awake and the bus has room, and are otherwise refused with "in use" with
// the buffer untouched; received frames enter the stack behind the padding, and are freed when
// the stack refuses them.

#include <usb_network_i.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <lwip/init.h>
#include <lwip/memp.h>
#include <lwip/pbuf.h>
#include <lwip/stats.h>

#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Starts the test runtime and lwIP once, before any test of the binary runs; pbuf_alloc and the
// pool statistics read in the receive test rely on lwip_init having run.
class RuntimeEnvironment : public testing::Environment {
public:
    void SetUp() override {
        quon_test::runtime_start();
        lwip_init();
    }
};
// Registered during static initialisation so the environment exists before main runs the tests;
// gtest takes ownership of the object.
const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// A first byte of 0x02 makes a locally administered unicast MAC.
const uint8_t kMac[6] = {0x02, 0x4B, 0x56, 1, 2, 3};

class LinkTest : public testing::Test {
protected:
    void SetUp() override {
        // The bus callbacks carry the fixture as their context, so the device's sends and room
        // checks reach send and can_send below.
        UsbDeviceBus bus{send, can_send, this};
        usb_network.usb_device = usb_device_alloc("kivobar", kMac, &bus);
        // The netif is zeroed and given only what the code under test uses: state leads link
        // output back to usb_network, and input captures what the stack would receive.
        memset(&netif, 0, sizeof(netif));
        netif.state = &usb_network;
        netif.input = input;
        usb_network.netif = &netif;
        // i * 7 + 1 gives 60 distinct bytes (1, 8, 15, … 414 mod 256 = 158), so a shifted or
        // truncated copy never compares equal, and none of them is 0xEE.
        for(size_t i = 0; i < sizeof(frame); i++) frame[i] = uint8_t(i * 7 + 1);
    }
    void TearDown() override { usb_device_free(usb_network.usb_device); }

    // A bus reset, then SET_CONFIGURATION (request 9) and SET_INTERFACE (request 11) with value 1
    // on interface 1. The ASSERTs end only this helper, so callers keep running after a failed
    // mount.
    void mount() {
        uint8_t reply[8];
        size_t length = 0;
        usb_device_bus_event(usb_network.usb_device, UsbBusEventReset, UsbSpeedHigh);
        const UsbSetupPacket set_configuration{0x00, 9, 1, 0, 0};
        const UsbSetupPacket set_interface{0x01, 11, 1, 1, 0};
        ASSERT_EQ(usb_device_control_request(usb_network.usb_device, &set_configuration, nullptr, reply, &length),
                  UsbControlResultReply);
        ASSERT_EQ(usb_device_control_request(usb_network.usb_device, &set_interface, nullptr, reply, &length),
                  UsbControlResultReply);
        ASSERT_TRUE(usb_device_mounted(usb_network.usb_device));
    }

    // A frame as the stack hands it over: padding first, possibly in two pieces.
    pbuf* outgoing(bool chained) {
        if(!chained) {
            pbuf* p = pbuf_alloc(PBUF_RAW, sizeof(frame) + ETH_PAD_SIZE, PBUF_RAM);
            // The padding is filled with 0xEE, a byte the frame never holds, so padding that leaks
            // into a sent packet shows up in the comparison.
            memset(p->payload, 0xEE, ETH_PAD_SIZE);
            pbuf_take_at(p, frame, sizeof(frame), ETH_PAD_SIZE);
            return p;
        }
        // The head holds the padding plus the frame's first 16 bytes and the tail the other 44;
        // pbuf_take_at spreads the 60 bytes across both from offset ETH_PAD_SIZE.
        pbuf* head = pbuf_alloc(PBUF_RAW, 16 + ETH_PAD_SIZE, PBUF_RAM);
        pbuf* tail = pbuf_alloc(PBUF_RAW, sizeof(frame) - 16, PBUF_RAM);
        pbuf_cat(head, tail);
        pbuf_take_at(head, frame, sizeof(frame), ETH_PAD_SIZE);
        return head;
    }

    static bool send(const uint8_t* data, size_t length, void* context) {
        auto* self = static_cast<LinkTest*>(context);
        self->sent.emplace_back(data, data + length);
        return true;
    }
    static bool can_send(size_t, void* context) { return static_cast<LinkTest*>(context)->bus_has_room; }
    // Reaches the fixture through current, which only the receive test sets. The copy covers
    // tot_len, so a chained buffer is flattened. On an error result the buffer is left to the code
    // under test, which the pool check then holds to freeing it.
    static err_t input(pbuf* p, struct netif*) {
        LinkTest* self = current;
        std::vector<uint8_t> bytes(p->tot_len);
        pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
        self->delivered.push_back(bytes);
        if(self->input_result == ERR_OK) pbuf_free(p); // the stack owns it now
        return self->input_result;
    }

    static LinkTest* current;
    UsbNetwork usb_network{};
    struct netif netif;
    uint8_t frame[60];
    bool bus_has_room = true;
    err_t input_result = ERR_OK;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::vector<uint8_t>> delivered;
};
LinkTest* LinkTest::current = nullptr;

TEST_F(LinkTest, RefusedWithInUseAndBufferIntactUnlessMountedAwakeAndRoom) {
    pbuf* p = outgoing(false);
    void* payload = p->payload;
    const u16_t length = p->len;
    // A refusal must leave payload, len and tot_len as they were, so the padding must not stay
    // stripped after a refused send.
    auto refused = [&](const char* why) {
        EXPECT_EQ(usb_network_link_output(&netif, p), ERR_USE) << why;
        EXPECT_EQ(p->payload, payload) << why;
        EXPECT_EQ(p->len, length) << why;
        EXPECT_EQ(p->tot_len, length) << why;
    };
    // Each condition is checked on its own, with the other two satisfied, before the one send that
    // may succeed.
    refused("not mounted (cable unplugged)");
    mount();
    bus_has_room = false;
    refused("the bus cannot take it now");
    bus_has_room = true;
    usb_device_bus_event(usb_network.usb_device, UsbBusEventSuspend, UsbSpeedHigh);
    refused("suspended");
    usb_device_bus_event(usb_network.usb_device, UsbBusEventResume, UsbSpeedHigh);
    EXPECT_TRUE(sent.empty());

    EXPECT_EQ(usb_network_link_output(&netif, p), ERR_OK);
    EXPECT_EQ(p->payload, payload) << "padding restored after sending";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::vector<uint8_t>(frame, frame + sizeof(frame))) << "sent without the padding";

    usb_device_bus_event(usb_network.usb_device, UsbBusEventDetach, UsbSpeedHigh);
    refused("unplugged again");
    pbuf_free(p);
}

TEST_F(LinkTest, ChainedFrameIsGatheredIntoOnePacket) {
    mount();
    pbuf* p = outgoing(true);
    ASSERT_NE(p->next, nullptr);
    EXPECT_EQ(usb_network_link_output(&netif, p), ERR_OK);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::vector<uint8_t>(frame, frame + sizeof(frame)));
    pbuf_free(p);
}

// The pool's used count before the first frame is the baseline; every later path must return to
// it.
TEST_F(LinkTest, ReceivedFrameEntersBehindPaddingAndRefusedOnesAreFreed) {
    current = this;
    const auto pool_in_use = [] { return lwip_stats.memp[MEMP_PBUF_POOL]->used; };
    const auto before = pool_in_use();
    usb_network_frame_received(frame, sizeof(frame), &usb_network);
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_EQ(delivered[0].size(), sizeof(frame) + ETH_PAD_SIZE);
    EXPECT_EQ(0, memcmp(delivered[0].data() + ETH_PAD_SIZE, frame, sizeof(frame)));

    input_result = ERR_MEM; // the stack's queue is full: the buffer must be freed here
    usb_network_frame_received(frame, sizeof(frame), &usb_network);
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(pool_in_use(), before) << "no pool buffer kept";

    usb_network_frame_received(frame, 0, &usb_network);
    EXPECT_EQ(delivered.size(), 2u) << "empty frames are ignored";

    // With no interface the frame is dropped before anything reaches input, and no pool buffer
    // stays allocated.
    usb_network.netif = nullptr; // not set up yet: dropped, not crashed
    usb_network_frame_received(frame, sizeof(frame), &usb_network);
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(pool_in_use(), before) << "no pool buffer kept";
    // Cleared so that no later test reaches this fixture through input.
    current = nullptr;
}

} // namespace
