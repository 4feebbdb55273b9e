/*
 * Tests the path helpers on QuonString values. Appending and joining trim slashes and blanks at
 * the seams, and dirname drops the last component. The extension, filename and
 * filename-without-extension helpers look only at the last component.
 */
#include <toolbox/path.h>

#include <gtest/gtest.h>

#include <string>

namespace {
struct Str {
    QuonString* s;
    // Owns one QuonString for the test's scope, so every exit path frees it.
    explicit Str(const char* text = "") : s(quon_string_alloc_set_str(text)) {}
    ~Str() { quon_string_free(s); }
    std::string get() const { return quon_string_get_cstr(s); }
};
} // namespace

TEST(Path, AppendTrimsSlashesAndBlanks) {
    Str path("/ext/");
    path_append(path.s, "/sub/");
    EXPECT_EQ(path.get(), "/ext/sub");
    // Blanks, the newline and repeated slashes at the ends of both pieces are dropped, leaving
    // exactly one '/' between them.
    Str other(" /ext/a// \n");
    path_append(other.s, " b/c ");
    EXPECT_EQ(other.get(), "/ext/a/b/c");
    Str out;
    path_concat("/ext", "x.txt", out.s);
    EXPECT_EQ(out.get(), "/ext/x.txt");
}

TEST(Path, Dirname) {
    Str out;
    path_extract_dirname("/ext/a/b.txt", out.s);
    EXPECT_EQ(out.get(), "/ext/a");
    // The trailing slash and blank are trimmed before the last component is removed, so "/ext/a/ "
    // gives "/ext".
    path_extract_dirname("/ext/a/ ", out.s);
    EXPECT_EQ(out.get(), "/ext");
    // A path with no slash comes back whole.
    path_extract_dirname("name", out.s);
    EXPECT_EQ(out.get(), "name");
}

TEST(Path, Extension) {
    char ext[8] = "keep";
    Str a("/ext/a.b/file");
    // The dot is in a directory name, not in the file name, so the buffer keeps its old text.
    path_extract_extension(a.s, ext, sizeof(ext));
    EXPECT_STREQ(ext, "keep");
    Str b("/ext/sound.snd");
    path_extract_extension(b.s, ext, sizeof(ext));
    EXPECT_STREQ(ext, ".snd");
    Str c("/ext/x.verylongext");
    path_extract_extension(c.s, ext, sizeof(ext));
    // The extension is cut to the buffer size: 7 characters plus the terminator fit in 8 bytes.
    EXPECT_STREQ(ext, ".verylo");
}

struct FilenameCase {
    const char* path;
    bool trim;
    const char* expected;
};
class PathFilename : public testing::TestWithParam<FilenameCase> {};

TEST_P(PathFilename, Extracts) {
    Str path(GetParam().path);
    Str name("unchanged");
    path_extract_filename(path.s, name.s, GetParam().trim);
    EXPECT_EQ(name.get(), GetParam().expected);
}

// With trim set, the extension is removed, but a leading-dot name such as ".hidden" is kept whole.
// For "/file" the output string is left as it was.
INSTANTIATE_TEST_SUITE_P(Table, PathFilename,
                         testing::Values(FilenameCase{"/ext/dir/file.txt", true, "file"},
                                         FilenameCase{"/ext/dir/file.txt", false, "file.txt"},
                                         FilenameCase{"bare.name", false, "bare.name"},
                                         FilenameCase{"bare.name", true, "bare"},
                                         FilenameCase{"/ext/.hidden", true, ".hidden"},
                                         FilenameCase{"/file", true, "unchanged"}));

TEST(Path, FilenameNoExt) {
    Str out;
    // Only the last extension goes, and the dot in "a.b" is ignored.
    path_extract_filename_no_ext("/ext/a.b/file.tar.gz", out.s);
    EXPECT_EQ(out.get(), "file.tar");
    path_extract_filename_no_ext("/ext/a.b/file", out.s);
    EXPECT_EQ(out.get(), "file");
}
