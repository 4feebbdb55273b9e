#pragma once

// The settings file's text rules, apart from the file itself. Included by the settings' own
// files and their tests.

#include "kivo_settings.h"

#include <stddef.h>

#ifdef __cplusplus
#include <string>

/// Files larger than this are not read: the file the device writes is about 250 bytes.
constexpr size_t KIVO_SETTINGS_MAX_FILE_SIZE = 8192;

/// Deepest nesting of arrays and objects read: the file itself has two levels.
constexpr int KIVO_SETTINGS_MAX_NESTING = 8;

/// Applies the text to `settings`, field by field in the file's order; false at the first
/// broken rule, whose description is put in `reason` (when given).
bool kivo_settings_parse(KivoSettings* settings, const char* text, size_t length, const char** reason);

/// The file's text for `settings` (a mode outside the enumeration is a programming error).
std::string kivo_settings_format(const KivoSettings* settings);
#endif
