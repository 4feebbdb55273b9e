/*
 * Path helpers over C strings and QuonStrings, with "/" as the separator. The extract helpers work
 * from the last "/" and the last ".". Dirname, append and concat first run a shared cleanup that
 * trims blanks and trailing slashes, so "a/b " and "a/b//" are treated alike.
 */
#include <toolbox/path.h>

#include <core/check.h>

#include <cstring>

namespace {

constexpr const char* kBlanks = " \n\r\t";

// Cleaning: blanks off both ends, then every trailing "/".
void path_cleanup(QuonString* path) {
    quon_string_trim(path, kBlanks);
    size_t size = quon_string_size(path);
    while(size > 0 && quon_string_get_char(path, size - 1) == '/') size--;
    // Example: " /data/x/\n" becomes "/data/x", and "/" alone becomes empty.
    quon_string_left(path, size);
}

} // namespace

extern "C" void path_extract_filename_no_ext(const char* path, QuonString* out) {
    quon_check(path && out);
    const char* slash = std::strrchr(path, '/');
    const char* start = slash ? slash + 1 : path;
    // The dot is searched only from the start of the name, so a dot in a folder name is ignored.
    // "dir.v2/readme" gives "readme", and ".hidden" gives an empty string.
    const char* dot = std::strrchr(start, '.');
    const size_t length = dot ? size_t(dot - start) : std::strlen(start);
    quon_string_reset(out);
    for(size_t i = 0; i < length; i++) quon_string_push_back(out, start[i]);
}

extern "C" void path_extract_filename(QuonString* path, QuonString* name, bool trim_ext) {
    quon_check(path && name);
    const size_t slash = quon_string_search_rchar(path, '/', 0);
    if(slash == 0) return;
    if(slash == QUON_STRING_FAILURE) {
        quon_string_set(name, path);
    } else {
        quon_string_set_n(name, path, slash + 1, quon_string_size(path));
    }
    if(trim_ext) {
        const size_t dot = quon_string_search_rchar(name, '.', 0);
        // dot > 0 keeps names like ".profile" whole; "a/archive.tar.gz" with trimming gives
        // "archive.tar".
        if(dot != QUON_STRING_FAILURE && dot > 0) quon_string_left(name, dot);
    }
}

extern "C" void path_extract_extension(QuonString* path, char* ext, size_t ext_len_max) {
    quon_check(path && ext);
    const size_t dot = quon_string_search_rchar(path, '.', 0);
    const size_t slash = quon_string_search_rchar(path, '/', 0);
    if(dot == QUON_STRING_FAILURE) return;
    // In "a.b/c" the last dot lies before the last slash, so nothing is copied and ext keeps its
    // old contents.
    if(slash != QUON_STRING_FAILURE && dot < slash) return;
    if(ext_len_max == 0) return;
    const char* text = quon_string_get_cstr(path) + dot;
    // Copies at most ext_len_max - 1 bytes and always terminates: with a limit of 4, ".jpeg"
    // becomes ".jp".
    std::strncpy(ext, text, ext_len_max - 1);
    ext[ext_len_max - 1] = '\0';
}

extern "C" void path_extract_dirname(const char* path, QuonString* dirname) {
    quon_check(path && dirname);
    quon_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t slash = quon_string_search_rchar(dirname, '/', 0);
    // Example: "/a/b/" is cleaned to "/a/b" and cut to "/a". "/file" is cut at index 0 to an empty
    // string, and "name" stays whole.
    if(slash != QUON_STRING_FAILURE) quon_string_left(dirname, slash);
}

extern "C" void path_append(QuonString* path, const char* suffix) {
    quon_check(path && suffix);
    path_cleanup(path);
    QuonString* tail = quon_string_alloc_set_str(suffix);
    quon_string_trim(tail, kBlanks);
    quon_string_trim(tail, "/");
    // The "/" is always added, so an empty or all-slash suffix leaves a trailing "/". "/ext/" plus
    // " /apps/ " gives "/ext/apps".
    quon_string_push_back(path, '/');
    quon_string_cat(path, tail);
    quon_string_free(tail);
}

extern "C" void path_concat(const char* path, const char* suffix, QuonString* out) {
    quon_check(path && suffix && out);
    quon_string_set_str(out, path);
    path_append(out, suffix);
}
