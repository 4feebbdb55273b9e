// Rules of the API root without any service behind them: the stored form of the access key and
// its comparison, and the API-version header.

#include "http_api/api_i.h"

#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstring>

#define DIGEST_PREFIX "sha256$"

namespace {

// `out` must hold 2*len+1 chars. Digits are lowercase, for example byte 0xA7 becomes "a7".
void to_hex(const uint8_t* data, size_t len, char* out) {
    static const char digits[] = "0123456789abcdef";
    for(size_t i = 0; i < len; i++) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0xF];
    }
    out[2 * len] = '\0';
}

// Accepts only lowercase hex, matching to_hex; any other char fails the whole decode. Reads
// exactly 2*len chars with no terminator check, so callers check the length first.
bool from_hex(const char* text, size_t len, uint8_t* out) {
    for(size_t i = 0; i < len; i++) {
        unsigned value = 0;
        for(int half = 0; half < 2; half++) {
            const char ch = text[2 * i + half];
            unsigned digit;
            if(ch >= '0' && ch <= '9') {
                digit = ch - '0';
            } else if(ch >= 'a' && ch <= 'f') {
                digit = ch - 'a' + 10;
            } else {
                return false;
            }
            value = value * 16 + digit;
        }
        out[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// ORs the XOR of every byte pair and never exits early, so the time taken depends only on len and
// not on where the first difference lies.
bool equal_constant_time(const char* a, const char* b, size_t len) {
    unsigned char diff = 0;
    for(size_t i = 0; i < len; i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

// The salt is hashed before the key, so the same key under another salt gives another digest. The
// text is 7 + 32 + 1 + 64 = 104 chars plus a terminator; snprintf cuts it short if out_len is
// smaller.
void api_access_digest(const char* key, size_t key_len, const uint8_t salt[16], char* out, size_t out_len) {
    uint8_t hash[32];
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    mbedtls_sha256_starts_ret(&sha, 0);
    mbedtls_sha256_update_ret(&sha, salt, 16);
    mbedtls_sha256_update_ret(&sha, reinterpret_cast<const uint8_t*>(key), key_len);
    mbedtls_sha256_finish_ret(&sha, hash);
    mbedtls_sha256_free(&sha);
    char salt_hex[33];
    char hash_hex[65];
    to_hex(salt, 16, salt_hex);
    to_hex(hash, 32, hash_hex);
    std::snprintf(out, out_len, DIGEST_PREFIX "%s$%s", salt_hex, hash_hex);
}

bool api_access_is_digest(const char* stored) {
    const size_t prefix = std::strlen(DIGEST_PREFIX);
    // The length must be exactly 104: the prefix, 32 hex chars of salt, "$" and 64 hex chars of
    // digest.
    if(std::strlen(stored) != prefix + 32 + 1 + 64 || std::strncmp(stored, DIGEST_PREFIX, prefix) != 0) return false;
    if(stored[prefix + 32] != '$') return false;
    uint8_t bytes[32];
    // Both hex runs are decoded only to prove they are hex; the bytes themselves are thrown away.
    return from_hex(stored + prefix, 16, bytes) && from_hex(stored + prefix + 33, 32, bytes);
}

bool api_access_key_valid(const char* stored) {
    const size_t len = std::strlen(stored);
    return api_access_is_digest(stored) || (len >= API_ACCESS_KEY_MIN && len <= API_ACCESS_KEY_MAX);
}

bool api_access_key_matches(const char* stored, const char* token, size_t token_len) {
    // The digest is rebuilt from the token with the stored salt and compared as text over the
    // stored length. The 128-byte buffer fits the 105 bytes needed.
    if(api_access_is_digest(stored)) {
        uint8_t salt[16];
        from_hex(stored + std::strlen(DIGEST_PREFIX), 16, salt);
        char digest[128];
        api_access_digest(token, token_len, salt, digest, sizeof(digest));
        return equal_constant_time(digest, stored, std::strlen(stored));
    }
    const size_t len = std::strlen(stored);
    // A plain key outside 4 to 10 chars never matches, and a token of any other length fails
    // before the compare.
    if(len < API_ACCESS_KEY_MIN || len > API_ACCESS_KEY_MAX || token_len != len) return false;
    return equal_constant_time(stored, token, len);
}

int api_version_check(const HttpdStr* header) {
    // A missing header passes.
    if(!header) return 0;
    size_t end = 0;
    while(end < header->len && header->buf[end] != '.') end++;
    if(end == 0) return 400;
    unsigned value = 0;
    for(size_t i = 0; i < end; i++) {
        const char ch = header->buf[i];
        if(ch < '0' || ch > '9') return 400;
        value = value * 10 + (ch - '0');
        if(value > 255) return 400;
    }
    return value == 0 ? 0 : 405;
}

// Days are not wrapped. For example, 90061 seconds gives "01d 01h 01m 01s".
void api_format_uptime(unsigned long seconds, char* out, size_t out_len) {
    std::snprintf(out, out_len, "%02lud %02luh %02lum %02lus", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60);
}

// Packs two 8-bit pixels into one byte. The first pixel's high nibble becomes the low nibble and
// the second pixel's high nibble stays high: 0xAB, 0xCD gives 0xCA. With an odd count the last
// pixel is not written.
void back_buffer_l8_to_l4(const uint8_t* src, size_t pixels, uint8_t* dst) {
    for(size_t i = 0; i + 1 < pixels; i += 2) dst[i / 2] = static_cast<uint8_t>((src[i] >> 4) | (src[i + 1] & 0xF0));
}
