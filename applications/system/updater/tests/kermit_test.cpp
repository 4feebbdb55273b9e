// Kermit sender against a scripted receiver written in the test: the packets it puts on the
// line byte for byte, a whole transfer decoded back, and every way an answer can end it.

#include "kermit_i.h"

#include <quon_test/log_capture.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Type-1 check over a byte string, worked out here rather than taken from the sender.
uint8_t check_of(const Bytes& bytes, size_t from, size_t to) {
    // Sums the bytes, folds bits 6 and 7 of the sum into the low six bits, and adds 32. For 'A'
    // (65): 65 + 1 = 66, then 66 & 0x3F = 2, and 2 + 32 gives '"'.
    unsigned s = 0;
    for(size_t i = from; i < to; i++) s += bytes[i];
    return static_cast<uint8_t>(((s + ((s & 0xC0) >> 6)) & 0x3F) + 32);
}

// One packet as the receiver would write it.
Bytes packet(char type, uint8_t seq, const Bytes& data) {
    // The LEN field counts the data plus SEQ, TYPE and CHECK, offset by 32; an empty ACK has LEN
    // 35. The check covers everything from LEN through the data, but not the 0x01 mark.
    Bytes p = {0x01, static_cast<uint8_t>(data.size() + 3 + 32), static_cast<uint8_t>(seq + 32),
               static_cast<uint8_t>(type)};
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(check_of(p, 1, p.size()));
    p.push_back(0x0D);
    return p;
}

// Send-Init answer: MAXL, TIME, NPAD, PADC, EOL, QCTL, QBIN, CHKT, REPT, CAPAS, WINDO, MAXLX1/2.
Bytes init_ack_fields(unsigned max_ext, size_t fields = 13) {
    // Every field is offset by 32. The last two split the extended length in base 95: 1000 gives
    // 10 and 50, and 9024 gives 94 and 94 ('~' '~'), the largest two characters can hold.
    Bytes f = {94 + 32,
               5 + 32,
               32,
               0x40,
               13 + 32,
               '#',
               'N',
               '1',
               ' ',
               2 + 32,
               32,
               static_cast<uint8_t>(max_ext / 95 + 32),
               static_cast<uint8_t>(max_ext % 95 + 32)};
    // Cutting the fields short builds answers that are too short, such as the twelve-field case.
    f.resize(fields);
    return f;
}

// Stands in for the file and the line. `file` is read from `read_at` onward, and every send call
// is kept as one entry in `sent`, so `sent.back()` is the last packet.
struct Sender {
    Bytes file;
    size_t read_at = 0;
    std::vector<Bytes> sent;
    kermit_t* kermit;

    explicit Sender(Bytes content) : file(std::move(content)) {
        static const kermit_io_t io = {
            [](void* c, uint8_t* buffer, size_t size) -> size_t {
                auto* s = static_cast<Sender*>(c);
                // Returns fewer bytes near the end of the file, and 0 once it is used up.
                const size_t n = std::min(size, s->file.size() - s->read_at);
                std::copy_n(s->file.begin() + static_cast<long>(s->read_at), n, buffer);
                s->read_at += n;
                return n;
            },
            [](void* c, const uint8_t* data, size_t size) -> size_t {
                static_cast<Sender*>(c)->sent.emplace_back(data, data + size);
                return size;
            },
        };
        kermit = kermit_alloc(&io, this);
    }
    ~Sender() { kermit_free(kermit); }
    bool feed(const Bytes& bytes) { return kermit_feed_serial_data(kermit, bytes.data(), bytes.size()); }
    // Byte 2 of a packet is SEQ plus 32.
    uint8_t last_seq() const { return static_cast<uint8_t>(sent.back()[2] - 32); }
    // the receiver's ACK to the last packet sent
    bool ack(const Bytes& data = {}) { return feed(packet('Y', last_seq(), data)); }
};

// Undoes the control quoting (the receiver's rule: '#' then the byte with bit 6 flipped when
// it lands in the control range, else the byte itself).
Bytes decode(const uint8_t* data, size_t size) {
    Bytes out;
    for(size_t i = 0; i < size; i++) {
        if(data[i] == '#' && i + 1 < size) {
            const uint8_t next = data[++i];
            const uint8_t low = next & 0x7F;
            // A quoted byte whose low seven bits fall in 0x3F–0x5F has bit 6 flipped back. So "#A"
            // gives 0x01, "#?" gives 0x7F, '#' followed by 0xC0 gives 0x80, and "##" stays '#'.
            out.push_back(low >= 0x3F && low <= 0x5F ? static_cast<uint8_t>(next ^ 0x40) : next);
        } else {
            out.push_back(data[i]);
        }
    }
    return out;
}

TEST(KermitEncoding, QuotesControlBytesAndTheQuoteItself) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0x01, 0x23, 0x7F, 0xFF}, {'#', 'A', '#', '#', '#', '?', 0xFF}},
        {{0x00, 0x1F, 0x20, 0x7E}, {'#', '@', '#', '_', 0x20, 0x7E}},
        {{0x80, 0x9F, 0xA0, 0xA3}, {'#', 0xC0, '#', 0xDF, 0xA0, 0xA3}},
        {{0x0D}, {'#', 'M'}},
    };
    for(const auto& c : cases) {
        // Twice the input length is room enough, since each byte encodes to at most two.
        Bytes out(c.in.size() * 2);
        out.resize(kermit_encode(c.in.data(), c.in.size(), out.data()));
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(decode(out.data(), out.size()), c.in);
    }
}

TEST(KermitEncoding, CheckByteFoldsTheTopBitsIn) {
    struct Case {
        Bytes in;
        uint8_t check;
    } cases[] = {
        {{'A'}, '"'},             // 65 + 1 = 66 -> 2
        {{'A', 'B', 'C'}, ')'},   // 198 + 3 = 201 -> 9
        {{0xFF, 0xFF}, 0x20 + 1}, // 510: low byte 0xFE + 3 = 257 -> 1
        {{}, ' '},
    };
    // An empty input sums to 0, so its check is 0 + 32, a space.
    for(const auto& c : cases) EXPECT_EQ(kermit_check_byte(c.in.data(), c.in.size()), c.check);
}

TEST(KermitSender, SendInitCarriesThirteenFields) {
    Sender s({});
    ASSERT_TRUE(kermit_start(s.kermit, 2));
    ASSERT_EQ(s.sent.size(), 1u);
    // The expected bytes are LEN for 13 fields, SEQ 0, and type 'S'. Then come MAXL 94 ('~'), TIME
    // 2 (from kermit_start's argument), NPAD 0, PADC 0x40, and EOL 13 ('-'). The rest matches
    // init_ack_fields, with an extended length of 9024.
    Bytes expected = {0x01, 13 + 3 + 32, 32, 'S', '~', 2 + 32, 32, 0x40, '-', '#', 'N', '1', ' ', 2 + 32, 32, '~', '~'};
    expected.push_back(check_of(expected, 1, expected.size()));
    expected.push_back(0x0D);
    EXPECT_EQ(s.sent[0], expected);
    // A second start fails while a transfer is running.
    EXPECT_FALSE(kermit_start(s.kermit, 2)) << "only from idle";
}

TEST(KermitSender, WholeTransferDecodesToTheFile) {
    Bytes file(5000);
    for(size_t i = 0; i < file.size(); i++) file[i] = static_cast<uint8_t>(i * 7 + i / 256);
    Sender s(file);
    ASSERT_TRUE(kermit_start(s.kermit, 2));
    // the receiver takes extended packets of up to 1000 bytes
    ASSERT_TRUE(s.ack(init_ack_fields(1000)));
    ASSERT_EQ(s.sent.back()[3], 'F');
    // The file header carries this name, whatever file is read.
    EXPECT_EQ(std::string(s.sent.back().begin() + 4, s.sent.back().end() - 2), "FIRMWA.RPS");

    Bytes received;
    while(s.sent.back()[3] != 'Z') {
        ASSERT_TRUE(s.ack());
        const Bytes& p = s.sent.back();
        if(p[3] != 'D') continue;
        // An extended packet has LEN 32 (zero). Its length comes in the two bytes after TYPE, and
        // a header check follows at byte 6.
        ASSERT_EQ(p[1], 32) << "extended packet";
        ASSERT_EQ(p[6], check_of(p, 1, 6)) << "header check";
        // The extended length counts the data plus the one check byte, so 1 is taken off.
        const size_t n = (p[4] - 32u) * 95 + (p[5] - 32u) - 1;
        ASSERT_EQ(p.size(), 7 + n + 2);
        ASSERT_LE(n, 1000u);
        ASSERT_EQ(p[7 + n], check_of(p, 1, 7 + n));
        ASSERT_EQ(p.back(), 0x0D);
        const Bytes data = decode(&p[7], n);
        // At most 500 file bytes fit in a 1000-byte packet, because each byte can encode to two.
        EXPECT_LE(data.size(), 500u);
        received.insert(received.end(), data.begin(), data.end());
    }
    EXPECT_EQ(received, file);
    ASSERT_TRUE(s.ack());
    EXPECT_EQ(s.sent.back()[3], 'B');
    // After the end-of-file packet's ACK, the sender sends a break and stays active until that
    // break is acknowledged.
    EXPECT_TRUE(kermit_is_active(s.kermit));
    ASSERT_TRUE(s.ack());
    EXPECT_FALSE(kermit_is_active(s.kermit));
    // sequence numbers ran 0, 1, 2, ... with no gap
    for(size_t i = 0; i < s.sent.size(); i++) EXPECT_EQ(s.sent[i][2] - 32u, i % 64);
}

TEST(KermitSender, FailingAnswersEndTheTransferWithTheirReason) {
    struct Case {
        const char* name;
        std::function<Bytes(Sender&)> answer;
        const char* log;
    } cases[] = {
        {"twelve fields", [](Sender& s) { return packet('Y', s.last_seq(), init_ack_fields(9024, 12)); },
         "Invalid ACK packet size: 12"},
        {"broken sequence",
         [](Sender& s) { return packet('Y', static_cast<uint8_t>(s.last_seq() + 1), init_ack_fields(9024)); },
         "Broken sequencing"},
        {"nak", [](Sender& s) { return packet('N', s.last_seq(), {}); }, "NAK received"},
        {"other type", [](Sender& s) { return packet('E', s.last_seq(), {'x'}); },
         "Unsupported packet type: 'E' (45h)"},
        {"too long",
         [](Sender&) {
             // LEN 95 is one more than the largest allowed, 94. Only the first two bytes are
             // needed for the sender to refuse it.
             return Bytes{0x01, 95 + 32};
         },
         "Invalid packet length: 95 > 94"},
        {"too short",
         [](Sender&) {
             // LEN 2 cannot hold SEQ, TYPE and CHECK.
             return Bytes{0x01, 2 + 32};
         },
         "Invalid packet length: 2 < 3"},
        {"no end",
         [](Sender& s) {
             Bytes p = packet('Y', s.last_seq(), init_ack_fields(9024));
             p.back() = 'x';
             return p;
         },
         "Invalid end of packet"},
        {"bad check",
         [](Sender& s) {
             Bytes p = packet('Y', s.last_seq(), init_ack_fields(9024));
             // Flipping the check byte's lowest bit breaks only the checksum.
             p[p.size() - 2] ^= 1;
             return p;
         },
         "Invalid checksum"},
        {"end inside contents",
         [](Sender& s) {
             Bytes p = packet('Y', s.last_seq(), init_ack_fields(9024));
             // Byte 6 lies inside the data, so a carriage return there ends the packet early.
             p[6] = 0x0D;
             return p;
         },
         "Unexpected end of packet"},
    };
    quon_test::LogCapture log;
    log.start();
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh sender with a 100-byte file, and its answer goes to the
        // Send-Init.
        Sender s(Bytes(100, 'a'));
        ASSERT_TRUE(kermit_start(s.kermit, 2));
        // Drops the log written by kermit_start, so only this answer's log is searched.
        log.take();
        EXPECT_FALSE(s.feed(c.answer(s)));
        EXPECT_NE(log.take().find(c.log), std::string::npos);
        EXPECT_EQ(s.sent.size(), 1u) << "nothing more sent";
        // a failed receiver stays failed
        EXPECT_FALSE(s.feed(packet('Y', s.last_seq(), init_ack_fields(9024))));
        EXPECT_NE(log.take().find("Error state"), std::string::npos);
    }
    log.stop();
}

TEST(KermitSender, AckAfterTheBreakIsRefused) {
    Sender s({});
    ASSERT_TRUE(kermit_start(s.kermit, 2));
    ASSERT_TRUE(s.ack(init_ack_fields(9024)));
    // Once the file header is acknowledged, the first read already returns 0 bytes, so no data
    // packet is sent.
    ASSERT_TRUE(s.ack()); // file header -> EOF
    EXPECT_EQ(s.sent.back()[3], 'Z') << "an empty file ends at once";
    ASSERT_TRUE(s.ack()); // EOF -> break
    ASSERT_TRUE(s.ack()); // break -> done
    EXPECT_FALSE(kermit_is_active(s.kermit));
    quon_test::LogCapture log;
    log.start();
    EXPECT_FALSE(s.feed(packet('Y', static_cast<uint8_t>(s.last_seq()), {})));
    log.stop();
    // The log names the state the finished sender is in.
    EXPECT_NE(log.take().find("Invalid state for ACK packet: 6"), std::string::npos);
}

} // namespace

QUON_TEST_RUNTIME();
