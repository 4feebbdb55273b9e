// CRC-32 with a 16-entry nibble table: small enough for flash, two look-ups per byte.

#include <toolbox/crc32_calc.h>

#include <core/check.h>

#include <array>
#include <memory>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320U;
constexpr size_t kChunk = 512;

// Each entry is the state after four reflected-polynomial bit steps on a 4-bit value, so one
// look-up stands for four steps.
constexpr std::array<uint32_t, 16> make_nibble_table() {
    std::array<uint32_t, 16> table{};
    for(uint32_t i = 0; i < 16; i++) {
        uint32_t c = i;
        for(int bit = 0; bit < 4; bit++) c = (c & 1U) ? (c >> 1) ^ kPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kNibbleTable = make_nibble_table();

} // namespace

extern "C" uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    quon_check(buffer || size == 0);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The state is kept inverted between calls. Inverting on entry undoes the previous call's
    // final inversion, so chained calls match one call over the whole buffer. A start of 0 gives
    // the all-ones initial state.
    uint32_t c = ~crc;
    for(size_t i = 0; i < size; i++) {
        c ^= bytes[i];
        c = (c >> 4) ^ kNibbleTable[c & 0x0FU]; // low nibble first
        c = (c >> 4) ^ kNibbleTable[c & 0x0FU];
    }
    return ~c;
}

extern "C" uint32_t crc32_calc_file(File* file, Crc32CalcProgressCallback progress_cb, void* context) {
    quon_check(file);
    // Rewinds first, so the checksum covers the file from byte 0 whatever the handle's position
    // was.
    quon_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    uint32_t crc = 0;
    uint64_t position = 0;
    while(position < size) {
        const size_t got = storage_file_read(file, buffer.get(), kChunk);
        // A zero-byte read ends the loop early, so a failing read cannot spin forever; the partial
        // CRC is returned.
        if(got == 0) break;
        crc = crc32_calc_buffer(crc, buffer.get(), got);
        position += got;
        if(progress_cb && position % kChunk == 0) progress_cb(uint8_t(position * 100 / size), context);
    }
    return crc;
}
