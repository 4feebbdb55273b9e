// Fuzz target of the tar header parser and entry walk over an archive in memory.

#include "tar_fuzz.h"

#include <tar/microtar.h>

#include <cstring>

namespace {

struct Memory {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int memory_read(mtar_t* tar, void* data, unsigned size) {
    auto* m = static_cast<Memory*>(tar->stream);
    // Checking position first keeps size - position from wrapping; a read that would run past the
    // input fails whole, like a short file read.
    if(m->position > m->size || size > m->size - m->position) return MTAR_EREADFAIL;
    std::memcpy(data, m->data + m->position, size);
    m->position += size;
    return MTAR_ESUCCESS;
}

int memory_seek(mtar_t* tar, unsigned pos) {
    auto* m = static_cast<Memory*>(tar->stream);
    if(pos > m->size) return MTAR_ESEEKFAIL;
    m->position = pos;
    return MTAR_ESUCCESS;
}

} // namespace

int tar_fuzz_one(const uint8_t* data, size_t size) {
    Memory memory = {data, size, 0};
    mtar_t tar = {};
    tar.read = memory_read;
    tar.seek = memory_seek;
    tar.stream = &memory;
    mtar_header_t h;
    int entries = 0;
    // Static so the 4 KiB buffer is not on the stack per input; entry data is only read, never
    // checked.
    static uint8_t buffer[4096];
    while(mtar_read_header(&tar, &h) == MTAR_ESUCCESS) {
        entries++;
        // The name is always terminated within its field.
        if(std::strlen(h.name) > MTAR_NAME_MAX || std::strlen(h.linkname) > 100) __builtin_trap();
        unsigned left = h.size;
        while(left > 0) {
            const unsigned n = left < sizeof(buffer) ? left : static_cast<unsigned>(sizeof(buffer));
            // After a failed read the rest of the entry is left for mtar_next to seek past.
            if(mtar_read_data(&tar, buffer, n) != MTAR_ESUCCESS) break;
            left -= n;
        }
        if(mtar_next(&tar) != MTAR_ESUCCESS) break;
    }
    // Also drives the rewind and a second walk; the result is ignored.
    mtar_find(&tar, "a", &h);
    return entries;
}

#ifdef KIVO_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tar_fuzz_one(data, size);
    return 0;
}
#endif
