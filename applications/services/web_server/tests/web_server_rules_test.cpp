// The access key's stored form and comparison, the API-version header, uptime text and the back
// display's picture packing.

#include "http_api/api_i.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A fixed salt, so the same key always gives the same digest within the tests.
const uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Returns the digest text that api_access_digest writes for a key and salt.
std::string digest_of(const char* key, const uint8_t* salt = kSalt) {
    char out[128];
    api_access_digest(key, std::strlen(key), salt, out, sizeof(out));
    return out;
}

bool matches(const std::string& stored, const char* token) {
    return api_access_key_matches(stored.c_str(), token, std::strlen(token));
}

// The stored form is recognised as a digest, contains no key text, changes with the salt, and
// counts as a valid stored key.
TEST(WebServerAccess, StoredDigestHoldsNoKeyTextAndDependsOnTheSalt) {
    const std::string stored = digest_of("abcd");
    EXPECT_TRUE(api_access_is_digest(stored.c_str()));
    EXPECT_EQ(stored.find("abcd"), std::string::npos);
    uint8_t other_salt[16] = {};
    EXPECT_NE(stored, digest_of("abcd", other_salt));
    EXPECT_TRUE(api_access_key_valid(stored.c_str()));
}

// Each stored key is checked both as a digest and as plain text. Shorter, longer, altered and
// empty tokens must all fail.
TEST(WebServerAccess, OnlyTheExactKeyMatches) {
    struct Case {
        const char* stored_key;
        const char* token;
        bool expected;
    };
    const Case cases[] = {
        {"abcd", "abcd", true},
        {"abcd", "abcde", false},
        {"abcd", "abc", false},
        {"abcd", "abce", false},
        {"abcd", "", false},
        {"0123456789", "0123456789", true},
        {"0123456789", "012345678", false},
    };
    for(const Case& test : cases) {
        SCOPED_TRACE(std::string(test.stored_key) + " / " + test.token);
        EXPECT_EQ(matches(digest_of(test.stored_key), test.token), test.expected) << "digest";
        EXPECT_EQ(matches(test.stored_key, test.token), test.expected) << "plain text";
    }
}

// Plain stored keys work only at 4 to 10 characters. "abc" and an 11-character key fail validity
// and fail to match themselves.
TEST(WebServerAccess, PlainKeysOutsideFourToTenAreUnusable) {
    struct Case {
        const char* stored;
        bool valid;
    };
    const Case cases[] = {{"", false}, {"abc", false}, {"abcd", true}, {"0123456789", true}, {"0123456789a", false}};
    for(const Case& test : cases) {
        SCOPED_TRACE(test.stored);
        EXPECT_EQ(api_access_key_valid(test.stored), test.valid);
        EXPECT_EQ(matches(test.stored, test.stored), test.valid);
    }
    // A damaged digest is a plain text too long to be a key.
    std::string broken = digest_of("abcd");
    // Changing one character means the text is no longer a digest. Being longer than 10, it is
    // also not a valid plain key.
    broken[10] = 'x';
    EXPECT_FALSE(api_access_is_digest(broken.c_str()));
    EXPECT_FALSE(api_access_key_valid(broken.c_str()));
    EXPECT_FALSE(matches(broken, "abcd"));
}

// Expected results: 0 for major version 0, including leading zeros, or a missing header; 405 for
// majors 1 to 255; 400 for 256 and above or unparsable text.
TEST(WebServerVersion, MajorPartDecides) {
    struct Case {
        const char* header;
        int expected;
    };
    const Case cases[] = {{"0.9.1", 0},   {"0", 0},     {"000.1", 0}, {"1.0.0", 405}, {"255", 405},
                          {"256.0", 400}, {"x.0", 400}, {"", 400},    {".1", 400},    {"-0.1", 400}};
    for(const Case& test : cases) {
        SCOPED_TRACE(test.header);
        const HttpdStr header = httpd_str(test.header);
        EXPECT_EQ(api_version_check(&header), test.expected);
    }
    EXPECT_EQ(api_version_check(nullptr), 0);
}

// 86400 + 7200 + 180 + 4 = 93784 seconds gives "01d 02h 03m 04s". Every field is two digits.
TEST(WebServerStatus, UptimeText) {
    char text[48];
    api_format_uptime(86400 + 2 * 3600 + 3 * 60 + 4, text, sizeof(text));
    EXPECT_STREQ(text, "01d 02h 03m 04s");
    api_format_uptime(59, text, sizeof(text));
    EXPECT_STREQ(text, "00d 00h 00m 59s");
}

// Each output byte takes the first pixel's upper nibble as its low nibble and the second pixel's
// as its high nibble: 0x12, 0xAB → 0xA1 and 0xF0, 0x0F → 0x0F.
TEST(WebServerScreen, BackPictureTakesUpperNibblesLowPixelFirst) {
    const uint8_t grey[4] = {0x12, 0xAB, 0xF0, 0x0F};
    uint8_t packed[2] = {};
    back_buffer_l8_to_l4(grey, 4, packed);
    EXPECT_EQ(packed[0], 0xA1);
    EXPECT_EQ(packed[1], 0x0F);
}

} // namespace
