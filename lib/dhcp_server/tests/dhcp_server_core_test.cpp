// DHCP message handling: the exchange a client goes through, the options of the answers, pool
// exhaustion, other servers, and malformed messages.

#include <dhcp_server_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

const uint8_t kServer[4] = {10, 0, 4, 20};
const uint8_t kMask[4] = {255, 255, 255, 0};

std::vector<uint8_t> message(uint8_t type, uint8_t mac_last, std::vector<uint8_t> extra_options = {}) {
    std::vector<uint8_t> m(240, 0);
    m[0] = 1, m[1] = 1, m[2] = 6;
    m[4] = 0xDE, m[5] = 0xAD, m[6] = 0xBE, m[7] = 0xEF;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, mac_last};
    memcpy(m.data() + 28, mac, 6);
    m[236] = 99, m[237] = 130, m[238] = 83, m[239] = 99;
    m.insert(m.end(), {53, 1, type});
    m.insert(m.end(), extra_options.begin(), extra_options.end());
    m.push_back(255);
    return m;
}

// Options of a reply, by code.
std::map<uint8_t, std::vector<uint8_t>> options(const uint8_t* reply, size_t length) {
    std::map<uint8_t, std::vector<uint8_t>> out;
    for(size_t at = 240; at < length && reply[at] != 255;) {
        if(reply[at] == 0) {
            at++;
            continue;
        }
        const uint8_t code = reply[at], size = reply[at + 1];
        out[code] = std::vector<uint8_t>(reply + at + 2, reply + at + 2 + size);
        at += 2 + size;
    }
    return out;
}

class DhcpServerTest : public testing::Test {
protected:
    void SetUp() override {
        const uint8_t last[3] = {21, 22, 23};
        for(int i = 0; i < 3; i++) {
            memset(&entries[i], 0, sizeof(entries[i]));
            const uint8_t addr[4] = {10, 0, 4, last[i]};
            memcpy(entries[i].addr, addr, 4);
            entries[i].lease = 86400;
        }
        config.port = 67;
        config.domain = "usb";
        config.num_entry = 3;
        config.entries = entries;
    }

    DhcpServerResult handle(const std::vector<uint8_t>& request) {
        return dhcp_server_handle(&config, kServer, kMask, request.data(), request.size(), reply, &reply_length);
    }

    std::vector<uint8_t> yiaddr() const { return std::vector<uint8_t>(reply + 16, reply + 20); }

    dhcp_entry_t entries[3];
    dhcp_config_t config{};
    uint8_t reply[DHCP_SERVER_REPLY_MAX];
    size_t reply_length = 0;
};

TEST_F(DhcpServerTest, DiscoverThenRequestGetsTheFirstAddressWithLeaseMaskAndDomain) {
    ASSERT_EQ(handle(message(1, 0x01)), DhcpServerResultReply);
    EXPECT_EQ(reply[0], 2);
    EXPECT_EQ(0, memcmp(reply + 4, "\xDE\xAD\xBE\xEF", 4)) << "transaction id echoed";
    EXPECT_EQ(yiaddr(), (std::vector<uint8_t>{10, 0, 4, 21}));
    auto offer = options(reply, reply_length);
    EXPECT_EQ(offer[53], std::vector<uint8_t>{2});
    EXPECT_EQ(offer[54], (std::vector<uint8_t>{10, 0, 4, 20}));

    ASSERT_EQ(handle(message(3, 0x01, {50, 4, 10, 0, 4, 21, 54, 4, 10, 0, 4, 20})), DhcpServerResultReply);
    auto ack = options(reply, reply_length);
    EXPECT_EQ(ack[53], std::vector<uint8_t>{5});
    EXPECT_EQ(yiaddr(), (std::vector<uint8_t>{10, 0, 4, 21}));
    EXPECT_EQ(ack[51], (std::vector<uint8_t>{0x00, 0x01, 0x51, 0x80})) << "86400 s";
    EXPECT_EQ(ack[1], (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_EQ(ack[15], (std::vector<uint8_t>{'u', 's', 'b'}));
    EXPECT_EQ(ack.count(3), 0u) << "router 0.0.0.0 is not announced";
    EXPECT_EQ(ack.count(6), 0u) << "DNS 0.0.0.0 is not announced";
}

TEST_F(DhcpServerTest, ClientsGetDistinctAddressesUntilThePoolIsExhausted) {
    std::vector<std::vector<uint8_t>> given;
    for(uint8_t client = 1; client <= 3; client++) {
        ASSERT_EQ(handle(message(1, client)), DhcpServerResultReply);
        given.push_back(yiaddr());
    }
    EXPECT_EQ(given, (std::vector<std::vector<uint8_t>>{{10, 0, 4, 21}, {10, 0, 4, 22}, {10, 0, 4, 23}}));
    EXPECT_EQ(handle(message(1, 4)), DhcpServerResultNoReply) << "a fourth client gets nothing";
    ASSERT_EQ(handle(message(1, 2)), DhcpServerResultReply) << "a known client keeps its address";
    EXPECT_EQ(yiaddr(), (std::vector<uint8_t>{10, 0, 4, 22}));
    EXPECT_EQ(handle(message(7, 2)), DhcpServerResultNoReply); // release
    ASSERT_EQ(handle(message(1, 4)), DhcpServerResultReply) << "a released address is handed out again";
    EXPECT_EQ(yiaddr(), (std::vector<uint8_t>{10, 0, 4, 22}));
}

TEST_F(DhcpServerTest, RequestsForForeignAddressesOrServersAreNotAcknowledged) {
    ASSERT_EQ(handle(message(1, 1)), DhcpServerResultReply);
    ASSERT_EQ(handle(message(1, 2)), DhcpServerResultReply);
    ASSERT_EQ(handle(message(3, 1, {50, 4, 10, 0, 4, 22})), DhcpServerResultReply);
    EXPECT_EQ(options(reply, reply_length)[53], std::vector<uint8_t>{6}) << "another client's address: NAK";
    ASSERT_EQ(handle(message(3, 1, {50, 4, 192, 168, 1, 5})), DhcpServerResultReply);
    EXPECT_EQ(options(reply, reply_length)[53], std::vector<uint8_t>{6}) << "outside the pool: NAK";
    EXPECT_EQ(handle(message(3, 1, {50, 4, 10, 0, 4, 21, 54, 4, 10, 0, 4, 99})), DhcpServerResultNoReply)
        << "the client chose another server";
    ASSERT_EQ(handle(message(1, 3)), DhcpServerResultReply);
    EXPECT_EQ(yiaddr(), (std::vector<uint8_t>{10, 0, 4, 21})) << "the abandoned offer is free again";
}

TEST_F(DhcpServerTest, MalformedMessagesAreDroppedAndChangeNothing) {
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    bad.push_back(std::vector<uint8_t>(100, 0));
    auto reply_op = message(1, 1);
    reply_op[0] = 2;
    bad.push_back(reply_op);
    auto no_cookie = message(1, 1);
    no_cookie[236] = 0;
    bad.push_back(no_cookie);
    auto overrun = message(1, 1);
    overrun.pop_back();
    overrun.insert(overrun.end(), {12, 200, 'x'}); // option longer than the message
    bad.push_back(overrun);
    auto no_type = message(1, 1);
    no_type[240] = 12; // the type option becomes a host name option
    bad.push_back(no_type);
    auto zero_mac = message(1, 1);
    memset(zero_mac.data() + 28, 0, 6);
    bad.push_back(zero_mac);
    for(size_t i = 0; i < bad.size(); i++) EXPECT_EQ(handle(bad[i]), DhcpServerResultInvalid) << "case " << i;
    for(const auto& entry : entries) EXPECT_EQ(0, memcmp(entry.mac, "\0\0\0\0\0\0", 6));
    EXPECT_EQ(handle(message(1, 1)), DhcpServerResultReply) << "still serving";
}

} // namespace
