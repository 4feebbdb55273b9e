// Block run-length encoder.

#include <toolbox/rle.h>

#include <core/check.h>

#include <cstring>

namespace {

// Packet counts must fit in 7 bits because the top bit marks literal packets.
constexpr size_t kMaxCount = 127;

// Views the source as count blocks of size bytes each; equal compares two blocks byte for byte.
struct Blocks {
    const uint8_t* data;
    size_t size;
    size_t count;
    const uint8_t* at(size_t index) const { return data + index * size; }
    bool equal(size_t a, size_t b) const { return std::memcmp(at(a), at(b), size) == 0; }
};

// Returns the length of the run equal to the block at start, from 1 to 127. It returns 0 only past
// the last block, which ends compression.
size_t count_repeats(const Blocks& blocks, size_t start) {
    if(start >= blocks.count) return 0;
    size_t run = 1;
    while(run < kMaxCount && start + run < blocks.count && blocks.equal(start, start + run)) run++;
    return run;
}

// Literal blocks from `start`: a block that differs from its successor closes the pending equal
// run into the literal; a run of equal blocks growing past 3 ends the literal before it, so the
// run can become a repeat packet of its own.
size_t count_literals(const Blocks& blocks, size_t start) {
    size_t literal = 0;
    size_t pending = 0;
    size_t index = start;
    // Trace for blocks A B B B B B: A differs from B, so literal is 1. The B pairs then raise
    // pending to 4, which breaks the loop. The result is one literal block, and the five Bs become
    // a repeat packet. A trailing A B B B instead absorbs all four blocks into the literal.
    while(index < blocks.count && literal < kMaxCount) {
        const bool last = index + 1 >= blocks.count;
        if(last || !blocks.equal(index, index + 1)) {
            literal += pending + 1;
            pending = 0;
        } else {
            pending++;
            if(pending > 3) {
                pending = 0;
                break;
            }
        }
        index++;
    }
    literal += pending;
    if(literal > kMaxCount) literal = kMaxCount;
    // The clamp keeps a literal from reaching past the last whole block.
    if(literal > blocks.count - start) literal = blocks.count - start;
    return literal;
}

} // namespace

extern "C" bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
                             size_t* result_len) {
    quon_check(src && dest && result_len && blk_size > 0);
    quon_check(src_len < dest_len);
    const Blocks blocks{src, blk_size, src_len / blk_size};
    size_t out = 0;
    size_t position = 0;
    while(true) {
        const size_t repeats = count_repeats(blocks, position);
        if(repeats == 0) break;
        if(repeats >= 3) {
            // Space is checked before each packet. When it runs out, the call fails with
            // result_len 0 and reports no partial output.
            if(out + 1 + blk_size >= dest_len) {
                *result_len = 0;
                return false;
            }
            // repeats lies in 3..127 here, so the top bit is clear and the byte marks a repeat
            // packet.
            dest[out++] = uint8_t(repeats);
            std::memcpy(dest + out, blocks.at(position), blk_size);
            out += blk_size;
            position += repeats;
            continue;
        }
        const size_t literal = count_literals(blocks, position);
        if(out + 1 + literal * blk_size >= dest_len) {
            *result_len = 0;
            return false;
        }
        // Example: a literal of 2 blocks gives the header 0x82.
        dest[out++] = uint8_t(0x80U | literal);
        std::memcpy(dest + out, blocks.at(position), literal * blk_size);
        out += literal * blk_size;
        position += literal;
    }
    *result_len = out;
    return true;
}
