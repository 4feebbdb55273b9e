// Argument helpers: each consumes its word from the front of the argument text.

#include <cli/cli.h>

#include <core/check.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Only a space ends a word; the tabs and line breaks in this set are removed just by the trim
// after a word is consumed.
constexpr const char* kBlanks = " \t\r\n";

// Drops the first count characters of args and the blanks after them, so the next read starts at a
// word.
void drop_front_and_trim(QuonString* args, size_t count) {
    quon_string_right(args, count);
    quon_string_trim(args, kBlanks);
}

} // namespace

extern "C" {

// With no space in args the whole text is one word; a leading space gives 0, which every reader
// treats as no word.
size_t args_get_first_word_length(QuonString* args) {
    quon_check(args);
    const size_t blank = quon_string_search_char(args, ' ', 0);
    return blank == QUON_STRING_FAILURE ? quon_string_size(args) : blank;
}

bool args_read_string_and_trim(QuonString* args, QuonString* word) {
    quon_check(word);
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    quon_string_set_n(word, args, 0, length);
    drop_front_and_trim(args, length);
    return true;
}

// Example: "-12 on" gives -12 and leaves "on". A sign must be followed by a digit, so "-" or "x1"
// fails and args is left unchanged.
bool args_read_int_and_trim(QuonString* args, int* value) {
    quon_check(value);
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;

    const char* text = quon_string_get_cstr(args);
    const char* digits = text;
    if(*digits == '+' || *digits == '-') digits++;
    if(!isdigit(static_cast<unsigned char>(*digits))) return false;

    // errno is cleared first so an ERANGE left by an earlier call cannot reject a valid number;
    // the INT range test covers platforms where long is wider than int.
    errno = 0;
    char* end = nullptr;
    const long parsed = strtol(text, &end, 10);
    if(errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;

    *value = static_cast<int>(parsed);
    drop_front_and_trim(args, length);
    return true;
}

bool args_read_probably_quoted_string_and_trim(QuonString* args, QuonString* word) {
    quon_check(args);
    quon_check(word);
    // Example: "\"a b\" c" finds the closing quote at 4, copies the three characters between the
    // quotes and leaves "c". With no closing quote it fails and args is unchanged; a lone quote is
    // read as a plain word.
    if(quon_string_size(args) >= 2 && quon_string_get_char(args, 0) == '"') {
        const size_t closing = quon_string_search_char(args, '"', 1);
        if(closing == QUON_STRING_FAILURE) return false;
        quon_string_set_n(word, args, 1, closing - 1);
        drop_front_and_trim(args, closing + 1);
        return true;
    }
    return args_read_string_and_trim(args, word);
}

} // extern "C"
