/*
 * Hashes a file with mbedtls MD5 in 512-byte reads and gives the digest as raw bytes or as hex
 * text. The caller lends an allocated File handle, which each call opens and closes again. The hex
 * form builds on the raw one.
 */
#include <toolbox/md5_calc.h>

#include <core/check.h>

#include <mbedtls/md5.h>

#include <memory>

namespace {
constexpr size_t kChunk = 512;
}

extern "C" bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* error) {
    quon_check(file && path && output);
    bool result = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(result) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
        mbedtls_md5_context context;
        mbedtls_md5_init(&context);
        mbedtls_md5_starts_ret(&context);
        while(true) {
            const size_t got = storage_file_read(file, buffer.get(), kChunk);
            // The error is tested before the byte count, so a failing read that still returned
            // bytes aborts the hash.
            if(storage_file_get_error(file) != FSE_OK) {
                result = false;
                break;
            }
            if(got == 0) break;
            mbedtls_md5_update_ret(&context, buffer.get(), got);
        }
        // The digest is finished even after a read error, so output is written although the call
        // then returns false.
        mbedtls_md5_finish_ret(&context, output);
        mbedtls_md5_free(&context);
    }
    // Read errors are kept over the close result so the caller learns why.
    const FS_Error last = storage_file_get_error(file);
    storage_file_close(file);
    // On success the reported error is the close's; on failure it is the one saved before closing.
    if(error) *error = result ? storage_file_get_error(file) : last;
    return result;
}

extern "C" bool md5_string_calc_file(File* file, const char* path, QuonString* output, FS_Error* error) {
    quon_check(output);
    uint8_t digest[16];
    if(!md5_calc_file(file, path, digest, error)) return false;
    quon_string_reset(output);
    for(uint8_t byte : digest) quon_string_cat_printf(output, "%02x", byte);
    return true;
}
