/*
 * A growable byte string keeps an explicit size, so it can hold NUL bytes inside, and a buffer
 * always ending in a terminator, so get_cstr hands it out directly. Growth goes through
 * string_grow, which doubles in place, or through string_splice and string_format_at. Those two
 * always build a fresh buffer before freeing the old one, so text or printf arguments that point
 * into the same string stay readable. Truncating edits work in place and never shrink the
 * capacity. The _str lookups built on strcmp or strstr stop at the first embedded NUL, unlike the
 * size-based ones.
 */
#include <core/string.h>

#include <core/check.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// data[size] is always the terminator, and capacity is never below size.
struct QuonString {
    char* data; // always allocated, always NUL-terminated
    size_t size;
    size_t capacity; // bytes usable for text, the terminator not included
};

namespace {

// One byte beyond the capacity is allocated for the terminator.
char* string_buffer_alloc(size_t capacity) {
    // The firmware heap never returns null; the system allocator (sanitizer builds) might.
    char* buffer = static_cast<char*>(malloc(capacity + 1));
    quon_check(buffer);
    return buffer;
}

void string_grow(QuonString* string, size_t needed) {
    if(needed <= string->capacity) return;
    // Growth doubles with a floor. For example, with capacity 15, needing 16 gives 30, while
    // needing 100 gives 100.
    size_t capacity = string->capacity * 2;
    if(capacity < needed) capacity = needed;
    if(capacity < 15) capacity = 15;
    char* buffer = string_buffer_alloc(capacity);
    // size + 1 bytes are copied so the terminator moves along.
    memcpy(buffer, string->data, string->size + 1);
    free(string->data);
    string->data = buffer;
    string->capacity = capacity;
}

// Replaces bytes [position, position + length) with `count` bytes of `text`. `text` may point
// into the string itself, so a fresh buffer is built whenever the bytes would move under it.
void string_splice(QuonString* string, size_t position, size_t length, const char* text, size_t count) {
    // For example, in "abcdef" replacing position 2, length 3 with "XY" (count 2) gives size 6 - 3
    // + 2 = 5, that is "abXYf".
    const size_t size = string->size - length + count;
    // A new buffer is allocated even when the result would fit. Capacity grows only to exactly the
    // new size, not doubled, so repeated appends copy each time.
    char* buffer = string_buffer_alloc(size > string->capacity ? size : string->capacity);
    memcpy(buffer, string->data, position);
    memcpy(buffer + position, text, count);
    memcpy(buffer + position + count, string->data + position + length, string->size - position - length);
    buffer[size] = '\0';
    free(string->data);
    string->data = buffer;
    string->size = size;
    if(size > string->capacity) string->capacity = size;
}

void string_assign(QuonString* string, const char* text, size_t count) {
    string_splice(string, 0, string->size, text, count);
}

// Formats behind the first `keep` bytes. Arguments may point into the string, so the text is
// formatted into a new buffer before the old one is released.
int string_format_at(QuonString* string, size_t keep, const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    // Measuring consumes the argument list, hence the copy: `args` itself is read only once, by
    // the second vsnprintf.
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length is a formatting error and fails the check.
    quon_check(length >= 0);
    const size_t size = keep + static_cast<size_t>(length);
    const size_t capacity = size > string->capacity ? size : string->capacity;
    char* buffer = string_buffer_alloc(capacity);
    memcpy(buffer, string->data, keep);
    // length + 1 leaves room for the terminator that vsnprintf writes. The first `keep` bytes are
    // unchanged: the whole old text for cat, nothing for printf.
    vsnprintf(buffer + keep, static_cast<size_t>(length) + 1, format, args);
    free(string->data);
    string->data = buffer;
    string->size = size;
    string->capacity = capacity;
    // The return is the formatted length alone, not the new total size.
    return length;
}

} // namespace

/* life cycle */

QuonString* quon_string_alloc(void) {
    // A new string starts empty with a 15-byte capacity.
    QuonString* string = static_cast<QuonString*>(malloc(sizeof(QuonString)));
    quon_check(string);
    string->capacity = 15;
    string->data = string_buffer_alloc(string->capacity);
    string->data[0] = '\0';
    string->size = 0;
    return string;
}

QuonString* quon_string_alloc_set(const QuonString* source) {
    QuonString* string = quon_string_alloc();
    quon_string_set(string, source);
    return string;
}

QuonString* quon_string_alloc_set_str(const char* source) {
    QuonString* string = quon_string_alloc();
    quon_string_set_str(string, source);
    return string;
}

QuonString* quon_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    QuonString* string = quon_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

QuonString* quon_string_alloc_vprintf(const char* format, va_list args) {
    QuonString* string = quon_string_alloc();
    quon_string_vprintf(string, format, args);
    return string;
}

// Both the text buffer and the handle are released.
void quon_string_free(QuonString* string) {
    quon_check(string);
    free(string->data);
    free(string);
}

void quon_string_reserve(QuonString* string, size_t capacity) {
    quon_check(string);
    string_grow(string, capacity);
}

// The buffer and capacity are kept; only the text is cut to empty.
void quon_string_reset(QuonString* string) {
    quon_check(string);
    string->size = 0;
    string->data[0] = '\0';
}

void quon_string_move(QuonString* destination, QuonString* source) {
    // The destination's old text is freed and it takes over the source's buffer. The source handle
    // itself is freed, so it must not be used afterwards.
    quon_check(destination && source && destination != source);
    free(destination->data);
    *destination = *source;
    free(source);
}

/* access */

const char* quon_string_get_cstr(const QuonString* string) {
    quon_check(string);
    return string->data;
}

char quon_string_get_char(const QuonString* string, size_t index) {
    // Only indices below size are allowed, so the terminator cannot be read this way.
    quon_check(string && index < string->size);
    return string->data[index];
}

size_t quon_string_size(const QuonString* string) {
    quon_check(string);
    return string->size;
}

bool quon_string_empty(const QuonString* string) {
    quon_check(string);
    return string->size == 0;
}

size_t quon_string_hash(const QuonString* string) {
    quon_check(string);
    // FNV-1a over the bytes: cheap, and stable across runs (no per-process seed).
    uint32_t hash = 2166136261U;
    for(size_t i = 0; i < string->size; i++) {
        hash ^= static_cast<uint8_t>(string->data[i]);
        hash *= 16777619U;
    }
    // The hash is computed in 32 bits, so the result never exceeds that range even where size_t is
    // wider.
    return hash;
}

size_t quon_string_utf8_length(const QuonString* string) {
    quon_check(string);
    size_t count = 0;
    size_t i = 0;
    // Code points are counted by lead byte. For example, "é" (C3 A9) counts once: C3 announces 2
    // bytes and A9 is a continuation. Stray continuation bytes and leads F8 to FF count one each.
    while(i < string->size) {
        const uint8_t lead = static_cast<uint8_t>(string->data[i]);
        size_t length = 1;
        if(lead >= 0xF0 && lead <= 0xF7) {
            length = 4;
        } else if(lead >= 0xE0) {
            length = lead <= 0xEF ? 3 : 1;
        } else if(lead >= 0xC0) {
            length = 2;
        }
        // A sequence cut short or with a non-continuation byte counts its lead byte alone.
        for(size_t k = 1; k < length; k++) {
            if(i + k >= string->size || (static_cast<uint8_t>(string->data[i + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        i += length;
        count++;
    }
    return count;
}

/* assign and append */

void quon_string_set(QuonString* string, const QuonString* source) {
    quon_check(string && source);
    // Assigning a string to itself skips a needless copy.
    if(string == source) return;
    string_assign(string, source->data, source->size);
}

void quon_string_set_str(QuonString* string, const char* source) {
    quon_check(string && source);
    string_assign(string, source, strlen(source));
}

void quon_string_set_n(QuonString* string, const QuonString* source, size_t offset, size_t length) {
    quon_check(string && source);
    quon_check(offset <= source->size);
    // The length is clamped to the end of the source. For example, "hello" with offset 3 and
    // length 10 gives "lo". The offset itself must lie within the source.
    if(length > source->size - offset) length = source->size - offset;
    string_assign(string, source->data + offset, length);
}

int quon_string_printf(QuonString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = quon_string_vprintf(string, format, args);
    va_end(args);
    return result;
}

int quon_string_vprintf(QuonString* string, const char* format, va_list args) {
    quon_check(string && format);
    return string_format_at(string, 0, format, args);
}

void quon_string_cat(QuonString* string, const QuonString* tail) {
    quon_check(string && tail);
    // Appending a string to itself works because splice reads the tail before freeing the old
    // buffer.
    string_splice(string, string->size, 0, tail->data, tail->size);
}

void quon_string_cat_str(QuonString* string, const char* tail) {
    quon_check(string && tail);
    string_splice(string, string->size, 0, tail, strlen(tail));
}

int quon_string_cat_printf(QuonString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = quon_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

int quon_string_cat_vprintf(QuonString* string, const char* format, va_list args) {
    quon_check(string && format);
    return string_format_at(string, string->size, format, args);
}

void quon_string_push_back(QuonString* string, char c) {
    quon_check(string);
    // push_back grows by doubling, so a run of pushes reallocates only now and then. It can also
    // store '\0' inside the text.
    string_grow(string, string->size + 1);
    string->data[string->size++] = c;
    string->data[string->size] = '\0';
}

/* compare and search */

int quon_string_cmp(const QuonString* a, const QuonString* b) {
    quon_check(a && b);
    const size_t common = a->size < b->size ? a->size : b->size;
    const int result = memcmp(a->data, b->data, common);
    if(result != 0) return result;
    // The order is byte-wise with the shorter prefix first, so "ab" sorts before "abc".
    return a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
}

int quon_string_cmp_str(const QuonString* a, const char* b) {
    quon_check(a && b);
    // strcmp stops at an embedded NUL, unlike quon_string_cmp.
    return strcmp(a->data, b);
}

bool quon_string_equal(const QuonString* a, const QuonString* b) {
    quon_check(a && b);
    // Comparing sizes first makes embedded NULs count.
    return a->size == b->size && memcmp(a->data, b->data, a->size) == 0;
}

bool quon_string_equal_str(const QuonString* a, const char* b) {
    quon_check(a && b);
    return strcmp(a->data, b) == 0;
}

bool quon_string_start_with(const QuonString* string, const QuonString* start) {
    quon_check(string && start);
    return start->size <= string->size && memcmp(string->data, start->data, start->size) == 0;
}

bool quon_string_start_with_str(const QuonString* string, const char* start) {
    quon_check(string && start);
    const size_t length = strlen(start);
    return length <= string->size && memcmp(string->data, start, length) == 0;
}

bool quon_string_end_with_str(const QuonString* string, const char* end) {
    quon_check(string && end);
    const size_t length = strlen(end);
    // The comparison is against the last `length` bytes. For example, "file.txt" ends with ".txt"
    // by comparing from index 4.
    return length <= string->size && memcmp(string->data + string->size - length, end, length) == 0;
}

size_t quon_string_search_str(const QuonString* string, const char* needle, size_t start) {
    quon_check(string && needle);
    quon_check(start <= string->size);
    // strstr searches from `start` and stops at an embedded NUL; an empty needle returns `start`.
    const char* found = strstr(string->data + start, needle);
    return found ? static_cast<size_t>(found - string->data) : QUON_STRING_FAILURE;
}

size_t quon_string_search_char(const QuonString* string, char c, size_t start) {
    quon_check(string);
    quon_check(start <= string->size);
    // memchr scans up to size, so it finds embedded NULs but not the terminator.
    const void* found = memchr(string->data + start, c, string->size - start);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - string->data) : QUON_STRING_FAILURE;
}

size_t quon_string_search_rchar(const QuonString* string, char c, size_t start) {
    quon_check(string);
    quon_check(start <= string->size);
    // The scan runs backwards from the last byte down to `start` inclusive. For example, "a/b/c"
    // searched for '/' from 0 gives 3.
    for(size_t i = string->size; i > start; i--) {
        if(string->data[i - 1] == c) return i - 1;
    }
    return QUON_STRING_FAILURE;
}

/* edit */

void quon_string_left(QuonString* string, size_t length) {
    quon_check(string);
    // Only shortening happens: a length of size or more leaves the string unchanged.
    if(length < string->size) {
        string->size = length;
        string->data[length] = '\0';
    }
}

void quon_string_right(QuonString* string, size_t count) {
    quon_check(string);
    if(count > string->size) count = string->size;
    // This drops the first `count` bytes and moves the rest, terminator included, to the front.
    // For example, "hello" with 2 gives "llo".
    memmove(string->data, string->data + count, string->size - count + 1);
    string->size -= count;
}

void quon_string_mid(QuonString* string, size_t index, size_t size) {
    quon_check(string);
    quon_check(index <= string->size);
    // For example, "hello" with index 1 and size 3 becomes "ello", then "ell".
    quon_string_right(string, index);
    quon_string_left(string, size);
}

void quon_string_trim(QuonString* string, const char* chars) {
    quon_check(string && chars);
    // Trailing characters are trimmed first, then leading ones. The '\0' test is needed because
    // strchr matches the set's own terminator, which keeps embedded NULs from being trimmed.
    size_t end = string->size;
    while(end > 0 && strchr(chars, string->data[end - 1]) && string->data[end - 1] != '\0') end--;
    quon_string_left(string, end);
    size_t begin = 0;
    while(begin < string->size && strchr(chars, string->data[begin]) && string->data[begin] != '\0') begin++;
    quon_string_right(string, begin);
}

void quon_string_replace_at(QuonString* string, size_t position, size_t length, const char* text) {
    quon_check(string && text);
    quon_check(position <= string->size);
    // The length is clamped to the end; a length of 0 inserts the text at `position`.
    if(length > string->size - position) length = string->size - position;
    string_splice(string, position, length, text, strlen(text));
}

size_t quon_string_replace_str(QuonString* string, const char* find, const char* replace, size_t start) {
    quon_check(string && find && replace);
    // Only the first match at or after `start` is replaced. Its position is returned, or
    // QUON_STRING_FAILURE, so a caller can continue from position + strlen(replace).
    const size_t position = quon_string_search_str(string, find, start);
    if(position != QUON_STRING_FAILURE) {
        string_splice(string, position, strlen(find), replace, strlen(replace));
    }
    return position;
}
