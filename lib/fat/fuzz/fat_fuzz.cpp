// libFuzzer entry for mount and directory traversal of damaged images.
// Input forms:
//  - "KFZ" k, then records {u32 offset, u8 length, bytes}: patches applied to built-in base image k
//    (0 FAT12, 1 FAT16, 2 exFAT, 3 MBR with two FAT12 volumes) — small inputs that reach deep;
//  - anything else: a raw disk image.
#include "fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fatfuzz::run_input(data, size);
}
