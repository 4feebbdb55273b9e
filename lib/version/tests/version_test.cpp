/*
 * Checks the record returned by version_get: its fixed header constants, the formats of its build
 * strings, the null-record accessors against the real record, and the version string against the
 * first line of the file named by KIVO_VERSION_FILE.
 */
#include "version_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>

TEST(Version, RecordHasFixedHeaderAndBuildFields) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    // Header fields are compared with the values the record layout header defines.
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_STREQ(version_get_firmware_origin(v), "Official");
    EXPECT_STREQ(version_get_gitbranchnum(v), "0");
    // The hash must be exactly 8 lowercase hex digits and the date must have the form YYYY-MM-DD.
    EXPECT_TRUE(std::regex_match(version_get_githash(v), std::regex("[0-9a-f]{8}")));
    EXPECT_TRUE(std::regex_match(version_get_builddate(v), std::regex("\\d{4}-\\d{2}-\\d{2}")));
    EXPECT_GT(std::strlen(version_get_gitbranch(v)), 0u);
}

TEST(Version, NullRecordGivesBuildConstants) {
    const Version* v = version_get();
    EXPECT_STREQ(version_get_githash(nullptr), version_get_githash(v));
    EXPECT_STREQ(version_get_gitbranch(nullptr), version_get_gitbranch(v));
    EXPECT_STREQ(version_get_builddate(nullptr), version_get_builddate(v));
    EXPECT_EQ(version_get_target(nullptr), version_get_target(v));
    // The dirty flag is false for a null record whatever the build recorded.
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
}

TEST(Version, VersionNumberIsTheOneInTheVersionFile) {
    // std::getline drops the line ending, so the whole first line must equal the version string.
    std::ifstream file(KIVO_VERSION_FILE);
    std::string expected;
    ASSERT_TRUE(std::getline(file, expected)) << KIVO_VERSION_FILE;
    EXPECT_STREQ(version_get_version(version_get()), expected.c_str());
    EXPECT_STREQ(version_get_version(nullptr), expected.c_str());
}
