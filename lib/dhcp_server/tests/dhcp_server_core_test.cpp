// DHCP message handling: the exchange a client goes through, the options of the answers, pool
// exhaustion, other servers, malformed messages, and the bookkeeping over time (offers and
// leases running out, declined addresses, INFORM) on a clock the test moves.

#include <dhcp_server/dhcp_server_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

const uint8_t kServer[4] = {10, 0, 4, 20};
const uint8_t kMask[4] = {255, 255, 255, 0};

// Builds a minimal client request: the 240-byte fixed header, option 53 carrying `type` (1
// DISCOVER, 3 REQUEST, 4 DECLINE, 7 RELEASE, 8 INFORM in these tests), `extra_options` as raw
// code-length-value bytes, then the end option 255. Clients differ only in the last hardware
// address byte, so mac_last 2 means 02:11:22:33:44:02.
std::vector<uint8_t> message(uint8_t type, uint8_t mac_last, std::vector<uint8_t> extra_options = {},
                             std::vector<uint8_t> ciaddr = {0, 0, 0, 0}) {
    std::vector<uint8_t> m(240, 0);
    memcpy(m.data() + 12, ciaddr.data(), 4);
    // op 1 marks a request (the malformed test turns it into 2), with hardware type 1 and 6-byte
    // addresses.
    m[0] = 1, m[1] = 1, m[2] = 6;
    // Transaction id, which the first test expects echoed in the reply.
    m[4] = 0xDE, m[5] = 0xAD, m[6] = 0xBE, m[7] = 0xEF;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, mac_last};
    memcpy(m.data() + 28, mac, 6);
    // Magic cookie in front of the options; zeroing its first byte is one of the malformed cases.
    m[236] = 99, m[237] = 130, m[238] = 83, m[239] = 99;
    // Option 53 always sits first at offset 240, which lets the malformed test retype it by
    // overwriting byte 240.
    m.insert(m.end(), {53, 1, type});
    m.insert(m.end(), extra_options.begin(), extra_options.end());
    m.push_back(255);
    return m;
}

// Options of a reply, by code.
std::map<uint8_t, std::vector<uint8_t>> options(const uint8_t* reply, size_t length) {
    std::map<uint8_t, std::vector<uint8_t>> out;
    // Skips pad bytes (0) and stops at the end option or the reply length; a code seen twice keeps
    // its last value.
    for(size_t at = 240; at < length && reply[at] != 255;) {
        if(reply[at] == 0) {
            at++;
            continue;
        }
        // E.g. bytes 53, 1, 5 give out[53] = {5} and move `at` on by 3.
        const uint8_t code = reply[at], size = reply[at + 1];
        out[code] = std::vector<uint8_t>(reply + at + 2, reply + at + 2 + size);
        at += 2 + size;
    }
    return out;
}

// Pool of three entries (.21, .22, .23, each leased for 86400 s) and a clock, now_ms, that only
// the tests move; each handle call overwrites reply, reply_length and reply_to.
class DhcpServerTest : public testing::Test {
protected:
    void SetUp() override {
        const uint8_t last[3] = {21, 22, 23};
        for(int i = 0; i < 3; i++) {
            // Entries start all zero, so none holds a MAC; the malformed test checks they are
            // still zero after bad input.
            memset(&entries[i], 0, sizeof(entries[i]));
            const uint8_t addr[4] = {10, 0, 4, last[i]};
            memcpy(entries[i].addr, addr, 4);
            entries[i].lease = 86400;
        }
        config.port = 67;
        config.domain = "usb";
        config.num_entry = 3;
        // config{} leaves every other field zero, which the first test relies on when it expects
        // no router or DNS option.
        config.entries = entries;
    }

    // The same now_ms is passed until a test changes it, so time advances only between calls.
    DhcpServerResult handle(const std::vector<uint8_t>& request) {
        return dhcp_server_handle(&config, kServer, kMask, now_ms, request.data(), request.size(), reply, &reply_length,
                                  reply_to);
    }

    // DISCOVER then REQUEST of the offered address: the leased address (empty when none).
    std::vector<uint8_t> lease(uint8_t client) {
        // Sends DISCOVER then a REQUEST for the address just offered, so the returned address has
        // been both offered and acknowledged.
        if(handle(message(1, client)) != DhcpServerResultReply) return {};
        const std::vector<uint8_t> offered = yiaddr();
        std::vector<uint8_t> options = {50, 4};
        options.insert(options.end(), offered.begin(), offered.end());
        // Option 54 names this server, as a client accepting its offer would.
        options.insert(options.end(), {54, 4, 10, 0, 4, 20});
        if(handle(message(3, client, options)) != DhcpServerResultReply) return {};
        // A NAK (type 6) or any other type counts as no lease.
        if(type() != 5) return {};
        return yiaddr();
    }

    // The address offered to `client` now (empty when it gets no offer).
    std::vector<uint8_t> offer(uint8_t client) {
        if(handle(message(1, client)) != DhcpServerResultReply || type() != 2) return {};
        return yiaddr();
    }

    std::vector<uint8_t> yiaddr() const { return std::vector<uint8_t>(reply + 16, reply + 20); }
    // operator[] inserts an empty value when option 53 is missing, and at(0) then throws, failing
    // the test.
    uint8_t type() const { return options(reply, reply_length)[53].at(0); }
    std::vector<uint8_t> destination() const { return std::vector<uint8_t>(reply_to, reply_to + 4); }

    dhcp_entry_t entries[3];
    dhcp_config_t config{};
    uint8_t reply[DHCP_SERVER_REPLY_MAX];
    size_t reply_length = 0;
    uint8_t reply_to[4] = {};
    uint64_t now_ms = 1000;
};

using Address = std::vector<uint8_t>;
// kNone, the empty address, is what offer() and lease() return when no address is given.
const Address k21{10, 0, 4, 21}, k22{10, 0, 4, 22}, k23{10, 0, 4, 23}, kNone{};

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
    // 0x00015180 is 86400 in network byte order.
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
    // All three entries are held by outstanding offers, so a new MAC is refused.
    EXPECT_EQ(handle(message(1, 4)), DhcpServerResultNoReply) << "a fourth client gets nothing";
    ASSERT_EQ(handle(message(1, 2)), DhcpServerResultReply) << "a known client keeps its address";
    EXPECT_EQ(yiaddr(), (std::vector<uint8_t>{10, 0, 4, 22}));
    // RELEASE of .22 by its holder gets no reply and frees the entry.
    EXPECT_EQ(handle(message(7, 2, {}, {10, 0, 4, 22})), DhcpServerResultNoReply); // release
    ASSERT_EQ(handle(message(1, 4)), DhcpServerResultReply) << "a released address is handed out again";
    EXPECT_EQ(yiaddr(), (std::vector<uint8_t>{10, 0, 4, 22}));
}

TEST_F(DhcpServerTest, RequestsForForeignAddressesOrServersAreNotAcknowledged) {
    ASSERT_EQ(handle(message(1, 1)), DhcpServerResultReply);
    ASSERT_EQ(handle(message(1, 2)), DhcpServerResultReply);
    // .22 is on offer to client 2, so client 1's request for it is refused.
    ASSERT_EQ(handle(message(3, 1, {50, 4, 10, 0, 4, 22})), DhcpServerResultReply);
    EXPECT_EQ(options(reply, reply_length)[53], std::vector<uint8_t>{6}) << "another client's address: NAK";
    ASSERT_EQ(handle(message(3, 1, {50, 4, 192, 168, 1, 5})), DhcpServerResultReply);
    EXPECT_EQ(options(reply, reply_length)[53], std::vector<uint8_t>{6}) << "outside the pool: NAK";
    // Naming another server drops client 1's offer of .21 without a reply, which is why client 4
    // gets .21 below.
    EXPECT_EQ(handle(message(3, 1, {50, 4, 10, 0, 4, 21, 54, 4, 10, 0, 4, 99})), DhcpServerResultNoReply)
        << "the client chose another server";
    EXPECT_EQ(offer(3), k23);
    EXPECT_EQ(offer(4), k21) << "the abandoned offer is free again";
}

TEST_F(DhcpServerTest, MalformedMessagesAreDroppedAndChangeNothing) {
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    // Shorter than the 240-byte fixed header.
    bad.push_back(std::vector<uint8_t>(100, 0));
    auto reply_op = message(1, 1);
    reply_op[0] = 2;
    bad.push_back(reply_op);
    auto no_cookie = message(1, 1);
    no_cookie[236] = 0;
    bad.push_back(no_cookie);
    auto overrun = message(1, 1);
    // Removes the end option so the appended host name option claims 200 bytes but carries 1.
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

TEST_F(DhcpServerTest, OffersRunOutSoClientsThatOnlyAskCannotStarveThePool) {
    for(uint8_t client = 1; client <= 3; client++) EXPECT_NE(offer(client), kNone);
    // One millisecond short of the hold, all three offers still count.
    now_ms += DHCP_SERVER_OFFER_HOLD_MS - 1;
    EXPECT_EQ(offer(4), kNone) << "offers still held";
    now_ms += 1;
    // At exactly DHCP_SERVER_OFFER_HOLD_MS the offers lapse and the lowest address goes first.
    EXPECT_EQ(offer(4), k21);
}

TEST_F(DhcpServerTest, LeasesRunOutAfterTheLeaseTimeFromTheLastAck) {
    for(uint8_t client = 1; client <= 3; client++) EXPECT_NE(lease(client), kNone);
    now_ms += 86400 * 1000ull / 2;
    // A renewal: REQUEST with ciaddr set and neither option 50 nor 54.
    ASSERT_EQ(handle(message(3, 1, {}, k21)), DhcpServerResultReply) << "renewal of .21";
    EXPECT_EQ(type(), 5);
    EXPECT_EQ(destination(), k21) << "a renewal is answered at the client's address";
    now_ms += 86400 * 1000ull / 2 - 1;
    EXPECT_EQ(offer(4), kNone) << "leases still held";
    now_ms += 1;
    EXPECT_EQ(offer(4), k22) << "the first lease that was not renewed ran out";
    // A client without an address is answered by broadcast.
    EXPECT_EQ(destination(), (Address{255, 255, 255, 255}));
    // .22 is now held by the offer to client 4, so client 5 gets .23.
    EXPECT_EQ(offer(5), k23);
    EXPECT_EQ(offer(6), kNone) << ".21 was renewed";
}

TEST_F(DhcpServerTest, DeclinedAddressIsOfferedToNobodyForAWhile) {
    EXPECT_EQ(lease(1), k21);
    EXPECT_EQ(lease(2), k22);
    // DECLINE of .22 by its holder; no reply is sent.
    EXPECT_EQ(handle(message(4, 2, {50, 4, 10, 0, 4, 22, 54, 4, 10, 0, 4, 20})), DhcpServerResultNoReply);
    EXPECT_EQ(offer(2), k23) << "the client that declined .22 gets another address";
    // .21 is leased, .22 declined and .23 offered to client 2.
    EXPECT_EQ(offer(3), kNone) << "nor is .22 offered to anyone else";
    ASSERT_EQ(handle(message(3, 3, {50, 4, 10, 0, 4, 22})), DhcpServerResultReply);
    EXPECT_EQ(type(), 6) << "nor can it be asked for";

    // Declines of addresses a client does not hold change nothing.
    EXPECT_EQ(handle(message(4, 3, {50, 4, 10, 0, 4, 21})), DhcpServerResultNoReply);
    ASSERT_EQ(handle(message(3, 1, {}, k21)), DhcpServerResultReply);
    EXPECT_EQ(type(), 5) << "client 1 keeps .21";

    // Once DHCP_SERVER_DECLINE_HOLD_MS has passed since the decline, .22 can be offered again.
    now_ms += DHCP_SERVER_DECLINE_HOLD_MS;
    EXPECT_EQ(offer(3), k22) << "back in the pool after the hold";
}

TEST_F(DhcpServerTest, InformIsAnsweredAtTheClientsAddressWithoutLease) {
    EXPECT_EQ(lease(1), k21);
    const Address own{10, 0, 4, 99};
    ASSERT_EQ(handle(message(8, 7, {}, own)), DhcpServerResultReply);
    auto ack = options(reply, reply_length);
    EXPECT_EQ(ack[53], std::vector<uint8_t>{5});
    EXPECT_EQ(ack[54], (std::vector<uint8_t>{10, 0, 4, 20}));
    EXPECT_EQ(ack[1], (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_EQ(ack[15], (std::vector<uint8_t>{'u', 's', 'b'}));
    for(uint8_t code : {51, 58, 59}) EXPECT_EQ(ack.count(code), 0u) << "no lease times (option " << int(code) << ")";
    EXPECT_EQ(yiaddr(), (Address{0, 0, 0, 0}));
    EXPECT_EQ(Address(reply + 12, reply + 16), own) << "ciaddr echoed";
    EXPECT_EQ(destination(), own);

    EXPECT_EQ(handle(message(8, 7)), DhcpServerResultNoReply) << "no address to answer at";
    EXPECT_EQ(handle(message(8, 7, {}, {192, 168, 1, 5})), DhcpServerResultNoReply) << "not on this link";
    // .21 stays leased to client 1, and nothing was taken for client 7.
    EXPECT_EQ(offer(2), k22) << "an INFORM takes no address";
    EXPECT_EQ(offer(3), k23);
}

} // namespace
