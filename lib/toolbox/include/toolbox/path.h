#pragma once

// Path string helpers; "/" is the only separator.

#include <stdbool.h>
#include <stddef.h>

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Text after the last "/" and before the last "." (to the end when there is no ".").
void path_extract_filename_no_ext(const char* path, QuonString* out);
/// Text after the last "/"; the whole path without "/"; `name` untouched when the only "/" is
/// the first character. `trim_ext` cuts before the last "." unless it starts the name.
void path_extract_filename(QuonString* path, QuonString* name, bool trim_ext);
/// Copies the extension (from the last ".", dot included) when it lies after the last "/".
void path_extract_extension(QuonString* path, char* ext, size_t ext_len_max);
/// The cleaned path cut at its last "/" (whole when there is none).
void path_extract_dirname(const char* path, QuonString* dirname);
/// Cleans `path` and appends "/" and `suffix` trimmed of blanks and of leading and trailing "/".
void path_append(QuonString* path, const char* suffix);
/// `out` = `path` with `suffix` appended as by path_append.
void path_concat(const char* path, const char* suffix, QuonString* out);

#ifdef __cplusplus
}
#endif
