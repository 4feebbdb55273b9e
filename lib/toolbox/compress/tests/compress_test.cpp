// The stream decoder against streams made by the heatshrink library's own encoder, the ".ths"
// header, seeking and rewinding, truncated and failing sources, and a replay of random and
// mutated inputs through the fuzz target.

#include <compress/compress.h>

#include "compress_fuzz.h"

#include <heatshrink_encoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Text with long repeats, short repeats and incompressible stretches.
Bytes sample_data(size_t size, uint32_t seed) {
    // Deterministic for a given seed. Each round adds a word, 0 to 63 random bytes, a run of 1 to
    // 300 copies of one byte, or, once past 100 bytes, a 50-byte copy of earlier data. The result
    // is cut to exactly size.
    std::mt19937 rng(seed);
    Bytes data;
    const std::string words[] = {"storage ", "extract ", "update.json ", "\r\n", "heatshrink window "};
    while(data.size() < size) {
        switch(rng() % 4) {
        case 0: {
            const std::string& w = words[rng() % 5];
            data.insert(data.end(), w.begin(), w.end());
            break;
        }
        case 1:
            for(int i = rng() % 64; i > 0; i--) data.push_back(static_cast<uint8_t>(rng()));
            break;
        case 2: data.insert(data.end(), 1 + rng() % 300, static_cast<uint8_t>(rng())); break;
        default:
            if(data.size() > 100) {
                // from is at most size minus 51, so from plus 49 stays below the original size and
                // every copied byte already existed.
                const size_t from = rng() % (data.size() - 50);
                for(size_t i = 0; i < 50; i++) data.push_back(data[from + i]);
            }
        }
    }
    data.resize(size);
    return data;
}

// Sinks what the encoder takes and drains every poll, then calls finish and drains until it
// reports done.
Bytes encode(const Bytes& input, uint8_t window, uint8_t lookahead) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    EXPECT_NE(hse, nullptr);
    Bytes out;
    uint8_t buf[4096];
    size_t done = 0;
    while(done < input.size()) {
        size_t sunk = 0;
        heatshrink_encoder_sink(hse, const_cast<uint8_t*>(input.data()) + done, input.size() - done, &sunk);
        done += sunk;
        HSE_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_encoder_poll(hse, buf, sizeof(buf), &n);
            out.insert(out.end(), buf, buf + n);
        } while(res == HSER_POLL_MORE);
    }
    while(heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) {
        size_t n = 0;
        heatshrink_encoder_poll(hse, buf, sizeof(buf), &n);
        out.insert(out.end(), buf, buf + n);
    }
    heatshrink_encoder_free(hse);
    return out;
}

// A source handing out at most `piece` bytes per call; `fail_at` makes reads from there fail.
struct Source {
    const Bytes* data;
    size_t position = 0;
    // SIZE_MAX means no limit per call.
    size_t piece = SIZE_MAX;
    // SIZE_MAX means reads never fail.
    size_t fail_at = SIZE_MAX;
    int calls = 0;
};

int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    s->calls++;
    // Only the start position is tested, so a call may run past fail_at; the failure comes on the
    // next call.
    if(s->position >= s->fail_at) return -1;
    const size_t n = std::min({size, s->data->size() - s->position, s->piece});
    std::memcpy(buffer, s->data->data() + s->position, n);
    s->position += n;
    return static_cast<int32_t>(n);
}

// Window bits, look-ahead bits and the decoder's input buffer size for one instantiation.
struct Params {
    uint8_t window;
    uint8_t lookahead;
    uint16_t input_buffer;
};

class StreamDecoder : public testing::TestWithParam<Params> {};

TEST_P(StreamDecoder, DecodesTheEncodersOutputInAnyPieceSizes) {
    const Params p = GetParam();
    // The seed comes from the parameters, so each instantiation gets different data: 13 and 6 give
    // 13 * 31 + 6 = 409.
    const Bytes plain = sample_data(150000, p.window * 31 + p.lookahead);
    const Bytes packed = encode(plain, p.window, p.lookahead);
    // The sample must come out smaller than it went in.
    ASSERT_LT(packed.size(), plain.size());

    // One byte per source call, an odd size, and no limit.
    for(size_t piece : {size_t(1), size_t(777), SIZE_MAX}) {
        SCOPED_TRACE(piece);
        Source source{&packed};
        source.piece = piece;
        const CompressConfigHeatshrink config = {p.window, p.lookahead, p.input_buffer};
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);
        Bytes out(plain.size());
        // Reads of varying sizes, including ones that end exactly on the stream's end.
        size_t done = 0, step = 1;
        while(done < out.size()) {
            const size_t n = std::min(step, out.size() - done);
            ASSERT_TRUE(compress_stream_decoder_read(decoder, out.data() + done, n)) << "at " << done;
            done += n;
            // Steps run 1, 4, 13, 40, 121, 364, 1093, 3280, then wrap modulo 5003, so reads range
            // from 1 byte to a few thousand.
            step = step * 3 % 5003 + 1;
        }
        EXPECT_EQ(out, plain);
        EXPECT_EQ(compress_stream_decoder_tell(decoder), plain.size());
        // The stream has ended: one more byte is not there.
        uint8_t extra;
        EXPECT_FALSE(compress_stream_decoder_read(decoder, &extra, 1));
        // Nothing was produced by the failed read, so tell is unchanged.
        EXPECT_EQ(compress_stream_decoder_tell(decoder), plain.size());
        compress_stream_decoder_free(decoder);
    }
}

// Includes the smallest accepted configuration (4, 3 and a 1-byte input buffer) and small 64 and
// 512-byte buffers; the name generator gives names such as w13_l6_in16384.
INSTANTIATE_TEST_SUITE_P(WindowAndLookahead, StreamDecoder,
                         testing::Values(Params{8, 4, 16384}, Params{10, 5, 16384}, Params{11, 4, 64},
                                         Params{13, 6, 16384}, Params{4, 3, 1}, Params{14, 8, 512}),
                         [](const testing::TestParamInfo<Params>& info) {
                             return "w" + std::to_string(info.param.window) + "_l" +
                                    std::to_string(info.param.lookahead) + "_in" +
                                    std::to_string(info.param.input_buffer);
                         });

TEST(StreamDecoderPosition, SeekForwardOnlyAndRewind) {
    const Bytes plain = sample_data(60000, 7);
    const Bytes packed = encode(plain, 10, 5);
    Source source{&packed};
    // At most 1000 bytes per source call, so the seek's reads span many refills.
    source.piece = 1000;
    const CompressConfigHeatshrink config = {10, 5, 16384};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);

    Bytes out(100);
    // From position 0 this decodes and drops 12345 bytes.
    ASSERT_TRUE(compress_stream_decoder_seek(decoder, 12345));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 12345U);
    ASSERT_TRUE(compress_stream_decoder_read(decoder, out.data(), out.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + 12345));

    EXPECT_FALSE(compress_stream_decoder_seek(decoder, 100)); // behind the current position
    // The refused seek leaves the position at 12345 plus the 100 bytes read.
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 12445U);
    EXPECT_TRUE(compress_stream_decoder_seek(decoder, 12445));             // where it already is
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, plain.size() + 1)); // past the end

    // The source is moved back before the rewind, since the rewind does not touch it.
    source.position = 0;
    compress_stream_decoder_rewind(decoder);
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 0U);
    ASSERT_TRUE(compress_stream_decoder_read(decoder, out.data(), out.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
    compress_stream_decoder_free(decoder);
}

TEST(StreamDecoderPosition, TruncatedOrFailingSourceFailsTheRead) {
    const Bytes plain = sample_data(40000, 3);
    Bytes packed = encode(plain, 8, 4);
    const CompressConfigHeatshrink config = {8, 4, 16384};
    Bytes out(plain.size());

    // Half of the compressed stream: the read must fail yet deliver a correct prefix.
    Bytes truncated(packed.begin(), packed.begin() + packed.size() / 2);
    Source cut{&truncated};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &cut);
    EXPECT_FALSE(compress_stream_decoder_read(decoder, out.data(), out.size()));
    const size_t delivered = compress_stream_decoder_tell(decoder);
    EXPECT_GT(delivered, 0U);
    EXPECT_LT(delivered, plain.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + delivered, plain.begin()));
    compress_stream_decoder_free(decoder);

    Source failing{&packed};
    failing.piece = 500;
    // With 500-byte pieces the calls return 500 four times, reaching 2000, and the fifth returns
    // -1.
    failing.fail_at = 2000;
    decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &failing);
    EXPECT_FALSE(compress_stream_decoder_read(decoder, out.data(), out.size()));
    EXPECT_LT(compress_stream_decoder_tell(decoder), plain.size());
    compress_stream_decoder_free(decoder);
}

TEST(HeatshrinkStreamHeader, ParseAndWrite) {
    struct Case {
        const char* name;
        uint8_t raw[7];
        bool ok;
    } cases[] = {
        {"valid", {'H', 'S', 'D', 'S', 1, 13, 6}, true},
        {"version ignored", {'H', 'S', 'D', 'S', 0xEE, 8, 4}, true},
        {"bad magic", {'H', 'S', 'D', 'X', 1, 13, 6}, false},
        {"magic byte order", {'S', 'D', 'S', 'H', 1, 13, 6}, false},
        {"window too big", {'H', 'S', 'D', 'S', 1, 16, 6}, false},
        {"window too small", {'H', 'S', 'D', 'S', 1, 3, 2}, false},
        {"lookahead not below window", {'H', 'S', 'D', 'S', 1, 8, 8}, false},
        {"lookahead too small", {'H', 'S', 'D', 'S', 1, 8, 2}, false},
    };
    // For accepted headers, writing the parsed header must give back the input bytes exactly,
    // including an unusual version byte.
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeatshrinkStreamHeader header;
        EXPECT_EQ(heatshrink_stream_header_parse(c.raw, &header), c.ok);
        if(c.ok) {
            EXPECT_EQ(header.magic, HEATSHRINK_STREAM_MAGIC);
            uint8_t back[7];
            heatshrink_stream_header_write(&header, back);
            EXPECT_EQ(std::memcmp(back, c.raw, 7), 0);
        }
    }
}

// Random bytes and mutations of real streams through the fuzz target (runs under ASan in the
// sanitizer build): no crash, no hang, and the valid seed decodes.
TEST(StreamDecoderFuzzReplay, RandomAndMutatedInputs) {
    const Bytes plain = sample_data(3000, 11);
    const Bytes packed = encode(plain, 9, 4);
    // Bytes 7 and 8 pick the fuzz source's piece size and read size: 50 gives pieces of 51 bytes
    // and 200 gives reads of 201 bytes. The stream starts at byte 9.
    Bytes seed = {'H', 'S', 'D', 'S', 1, 9, 4, 50, 200};
    seed.insert(seed.end(), packed.begin(), packed.end());
    // Only complete reads of 201 are counted, so up to 200 trailing bytes go uncounted: 3000 bytes
    // give 14 full reads, 2814.
    EXPECT_GE(compress_fuzz_one(seed.data(), seed.size()), plain.size() - 200);

    // Fixed seed, so the same 3000 inputs are tried on every run.
    std::mt19937 rng(1234);
    for(int i = 0; i < 3000; i++) {
        Bytes input;
        // Odd rounds use up to 599 random bytes. Even rounds take the seed with 1 to 8 bytes
        // overwritten and, one time in four, cut short.
        if(i % 2) {
            input.resize(rng() % 600);
            for(auto& b : input) b = static_cast<uint8_t>(rng());
        } else {
            input = seed;
            for(int m = 1 + rng() % 8; m > 0; m--) input[rng() % input.size()] = static_cast<uint8_t>(rng());
            // The cut may reach 0 bytes, which takes the short-input return of the fuzz target.
            if(rng() % 4 == 0) input.resize(rng() % input.size());
        }
        compress_fuzz_one(input.data(), input.size());
    }
}

} // namespace
