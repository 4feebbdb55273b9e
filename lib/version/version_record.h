#pragma once

// Layout of the version record. Kept apart from version.h so that only code that must know the
// layout (the record itself, tests) sees it.

#include <version/version.h>

#define VERSION_MAGIC 0xBE40U
#define VERSION_MAJOR 1U
#define VERSION_MINOR 1U

struct Version {
    const uint16_t magic;
    const uint8_t major;
    const uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    const uint8_t target;
    const bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
};
