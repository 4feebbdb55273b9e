#pragma once

// QuonString: a growable, always NUL-terminated byte string. Positions and sizes are byte
// counts. Search functions return QUON_STRING_FAILURE when nothing is found. A start position
// beyond the current size is a programming error and stops the system through quon_check.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Result of a search that found nothing.
#define QUON_STRING_FAILURE ((size_t)-1)

typedef struct QuonString QuonString;

/* life cycle */
QuonString* quon_string_alloc(void);
QuonString* quon_string_alloc_set(const QuonString* source);
QuonString* quon_string_alloc_set_str(const char* source);
QuonString* quon_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
QuonString* quon_string_alloc_vprintf(const char* format, va_list args);
void quon_string_free(QuonString* string);
/// Makes room for at least `capacity` bytes plus the terminator.
void quon_string_reserve(QuonString* string, size_t capacity);
/// Makes the string empty (keeps its storage).
void quon_string_reset(QuonString* string);
/// Moves the content of `source` into `destination` and frees `source`.
void quon_string_move(QuonString* destination, QuonString* source);

/* access */
const char* quon_string_get_cstr(const QuonString* string);
char quon_string_get_char(const QuonString* string, size_t index);
size_t quon_string_size(const QuonString* string);
bool quon_string_empty(const QuonString* string);
size_t quon_string_hash(const QuonString* string);
/// Number of code points, decoding UTF-8 (a malformed byte counts as one code point).
size_t quon_string_utf8_length(const QuonString* string);

/* assign and append */
void quon_string_set(QuonString* string, const QuonString* source);
void quon_string_set_str(QuonString* string, const char* source);
/// Copies `length` bytes of `source` from `offset` on (clipped to the end of `source`).
void quon_string_set_n(QuonString* string, const QuonString* source, size_t offset, size_t length);
int quon_string_printf(QuonString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int quon_string_vprintf(QuonString* string, const char* format, va_list args);
void quon_string_cat(QuonString* string, const QuonString* tail);
void quon_string_cat_str(QuonString* string, const char* tail);
int quon_string_cat_printf(QuonString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int quon_string_cat_vprintf(QuonString* string, const char* format, va_list args);
void quon_string_push_back(QuonString* string, char c);

/* compare and search */
int quon_string_cmp(const QuonString* a, const QuonString* b);
int quon_string_cmp_str(const QuonString* a, const char* b);
bool quon_string_equal(const QuonString* a, const QuonString* b);
bool quon_string_equal_str(const QuonString* a, const char* b);
bool quon_string_start_with(const QuonString* string, const QuonString* start);
bool quon_string_start_with_str(const QuonString* string, const char* start);
bool quon_string_end_with_str(const QuonString* string, const char* end);
/// First position >= `start` where `needle` begins.
size_t quon_string_search_str(const QuonString* string, const char* needle, size_t start);
/// First position >= `start` holding `c`.
size_t quon_string_search_char(const QuonString* string, char c, size_t start);
/// Last position >= `start` holding `c`.
size_t quon_string_search_rchar(const QuonString* string, char c, size_t start);

/* edit */
/// Keeps the first `length` bytes (all of them when shorter).
void quon_string_left(QuonString* string, size_t length);
/// Drops the first `count` bytes (everything when longer).
void quon_string_right(QuonString* string, size_t count);
/// Keeps `size` bytes from `index` on (clipped to the end).
void quon_string_mid(QuonString* string, size_t index, size_t size);
/// Removes every leading and trailing byte found in `chars`.
void quon_string_trim(QuonString* string, const char* chars);
/// Replaces `length` bytes from `position` (clipped to the end) with `text`.
void quon_string_replace_at(QuonString* string, size_t position, size_t length, const char* text);
/// Replaces the first `find` at or after `start` with `replace`; returns its position or
/// QUON_STRING_FAILURE when `find` does not occur.
size_t quon_string_replace_str(QuonString* string, const char* find, const char* replace, size_t start);

#ifdef __cplusplus
}
#endif
