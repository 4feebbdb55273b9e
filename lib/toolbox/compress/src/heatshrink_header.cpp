// The 7-byte header of ".ths" archive files.

#include <compress/compress.h>

#include <core/check.h>

extern "C" {

bool heatshrink_stream_header_parse(const uint8_t* raw, HeatshrinkStreamHeader* header) {
    quon_check(raw && header);
    // Assembles the magic little-endian from bytes 0 to 3, whatever the host's byte order.
    header->magic = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                    static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
    header->version = raw[4];
    header->window_sz2 = raw[5];
    header->lookahead_sz2 = raw[6];
    // Every field is filled before this check, so header holds the raw values even when false is
    // returned.
    if(header->magic != HEATSHRINK_STREAM_MAGIC) return false;
    // The archive input buffer size is nonzero, so only the window and look-ahead decide the
    // result.
    const CompressConfigHeatshrink config = {header->window_sz2, header->lookahead_sz2,
                                             COMPRESS_ARCHIVE_INPUT_BUFFER_SIZE};
    return compress_config_heatshrink_is_valid(&config);
}

void heatshrink_stream_header_write(const HeatshrinkStreamHeader* header, uint8_t* raw) {
    quon_check(raw && header);
    // Low byte first, mirroring parse, so a parsed header writes back to the same 7 bytes.
    for(int i = 0; i < 4; i++) raw[i] = static_cast<uint8_t>(header->magic >> (8 * i));
    raw[4] = header->version;
    raw[5] = header->window_sz2;
    raw[6] = header->lookahead_sz2;
}

} // extern "C"
