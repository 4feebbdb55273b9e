// Tar archives over storage files: the microtar callbacks for plain files and for the
// heatshrink stream decoder, the unpack loop with its checks, and the writer.

#include <tar/tar_archive.h>

#include <tar/microtar.h>

#include <compress/compress.h>
#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <toolbox/dir_walk.h>
#include <toolbox/path.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define TAG "TarArch"

namespace {

// Size of the heap buffer used both to unpack entries and to add files; one piece moves per
// read/write pair.
constexpr size_t kCopyPiece = 16384;
// An output file that fails to open is tried up to this many times in total.
constexpr int kOpenRetries = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;

} // namespace

struct TarArchive {
    Storage* storage;
    File* file;
    mtar_t tar;
    bool is_open;
    TarOpenMode mode;
    CompressStreamDecoder* decoder;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

// Plain file callbacks: a short transfer is the matching microtar error.
int file_read(mtar_t* tar, void* data, unsigned size) {
    auto* archive = static_cast<TarArchive*>(tar->stream);
    return storage_file_read(archive->file, data, size) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int file_write(mtar_t* tar, const void* data, unsigned size) {
    auto* archive = static_cast<TarArchive*>(tar->stream);
    return storage_file_write(archive->file, data, size) == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int file_seek(mtar_t* tar, unsigned pos) {
    auto* archive = static_cast<TarArchive*>(tar->stream);
    // microtar positions count from the archive's start, which for a plain archive is the file's
    // start.
    return storage_file_seek(archive->file, pos, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int file_close(mtar_t* tar) {
    auto* archive = static_cast<TarArchive*>(tar->stream);
    // Only closes the file; the File handle itself is freed by tar_archive_free.
    storage_file_close(archive->file);
    return MTAR_ESUCCESS;
}

// Compressed callbacks: the decoder pulls the file through compressed_source.
int32_t compressed_source(void* context, uint8_t* buffer, size_t size) {
    auto* archive = static_cast<TarArchive*>(context);
    const size_t got = storage_file_read(archive->file, buffer, size);
    // A zero count with no file error is end of input and is passed on as 0; with an error it
    // becomes -1.
    if(got == 0 && storage_file_get_error(archive->file) != FSE_OK) return -1;
    return static_cast<int32_t>(got);
}

int compressed_read(mtar_t* tar, void* data, unsigned size) {
    auto* archive = static_cast<TarArchive*>(tar->stream);
    // The decoder call yields only true or false, so any shortfall or decode failure becomes
    // MTAR_EREADFAIL.
    return compress_stream_decoder_read(archive->decoder, static_cast<uint8_t*>(data), size) ? MTAR_ESUCCESS
                                                                                             : MTAR_EREADFAIL;
}

// Only the start (the file just after its header) or forward.
int compressed_seek(mtar_t* tar, unsigned pos) {
    auto* archive = static_cast<TarArchive*>(tar->stream);
    // A rewind returns the file to just past its .ths header and resets the decoder, so decoding
    // restarts from the first compressed byte. Any other position goes to the decoder.
    if(pos == 0) {
        if(!storage_file_seek(archive->file, HEATSHRINK_STREAM_HEADER_SIZE, true)) return MTAR_ESEEKFAIL;
        compress_stream_decoder_rewind(archive->decoder);
        return MTAR_ESUCCESS;
    }
    return compress_stream_decoder_seek(archive->decoder, pos) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int compressed_close(mtar_t* tar) {
    auto* archive = static_cast<TarArchive*>(tar->stream);
    compress_stream_decoder_free(archive->decoder);
    // Cleared so the handle holds no freed decoder once closed.
    archive->decoder = nullptr;
    storage_file_close(archive->file);
    return MTAR_ESUCCESS;
}

bool is_separator(char c) {
    // The card's file system takes "\" as a separator too.
    return c == '/' || c == '\\';
}

// The entry name as path segments, without empty and "." segments. False when a segment is
// "..": such a name could land outside the destination.
bool split_name(const char* name, std::vector<std::string>* segments) {
    // E.g. "a/./b//c" gives a, b, c; "/etc/x" gives etc, x, so a leading separator stays below the
    // destination. "a/../b" returns false even though it would end inside.
    segments->clear();
    std::string segment;
    for(const char* p = name;; p++) {
        if(*p == '\0' || is_separator(*p)) {
            if(segment == "..") return false;
            if(!segment.empty() && segment != ".") segments->push_back(segment);
            segment.clear();
            if(*p == '\0') break;
        } else {
            segment.push_back(*p);
        }
    }
    return true;
}

// Rejoins with "/" whatever separators the name used, so "a\b" becomes "a/b".
std::string join(const std::vector<std::string>& segments, size_t count) {
    std::string out;
    for(size_t i = 0; i < count; i++) {
        if(i) out += '/';
        out += segments[i];
    }
    return out;
}

// destination + "/" + the first `count` segments, each folder made if missing.
bool make_folders(Storage* storage, const char* destination, const std::vector<std::string>& segments, size_t count) {
    // Each folder along the way is made in turn, e.g. destination D with segments a, b and count 2
    // makes D/a, then D/a/b; the loop stops at the first failure.
    QuonString* path = quon_string_alloc_set_str(destination);
    bool ok = true;
    for(size_t i = 0; i < count && ok; i++) {
        path_append(path, segments[i].c_str());
        ok = storage_simply_mkdir(storage, quon_string_get_cstr(path));
        if(!ok) QUON_LOG_E(TAG, "Failed to create folder '%s'", quon_string_get_cstr(path));
    }
    quon_string_free(path);
    return ok;
}

bool open_output(TarArchive* archive, File* out, const char* path) {
    for(int attempt = 0;; attempt++) {
        // FSOM_CREATE_ALWAYS replaces a file that already exists at the path.
        if(storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) return true;
        // A failed open still holds the path until its handle is closed.
        storage_file_close(out);
        // Tries left after this one: attempt 0 leaves 9 and attempt 9 leaves 0 and gives up, so
        // there are at most 10 opens and 9 delays.
        const int remaining = kOpenRetries - attempt - 1;
        if(remaining <= 0) return false;
        QUON_LOG_W(TAG, "Failed to open '%s', reties: %d", path, remaining);
        quon_delay_ms(kOpenRetryDelayMs);
    }
}

bool extract_file(TarArchive* archive, const mtar_header_t& header, const char* destination,
                  TarArchiveNameConverter converter, uint8_t* buffer) {
    QUON_LOG_D(TAG, "Extracting %u bytes to '%s'", header.size, header.name);
    QuonString* name = quon_string_alloc_set_str(header.name);
    // The converter runs before splitting, so the ".." check covers the converted name.
    if(converter) converter(name);
    std::vector<std::string> segments;
    const bool inside = split_name(quon_string_get_cstr(name), &segments);
    quon_string_free(name);
    if(!inside) {
        QUON_LOG_E(TAG, "Entry '%s' leads outside '%s', not extracted", header.name, destination);
        return false;
    }
    // A name made only of separators and "." has no segments and nothing to open.
    if(segments.empty()) {
        QUON_LOG_E(TAG, "File entry '%s' has no name", header.name);
        return false;
    }
    // Every segment but the last is a folder; the archive need not list them.
    if(!make_folders(archive->storage, destination, segments, segments.size() - 1)) return false;

    QuonString* path = quon_string_alloc_set_str(destination);
    path_append(path, join(segments, segments.size()).c_str());
    File* out = storage_file_alloc(archive->storage);
    bool ok = open_output(archive, out, quon_string_get_cstr(path));
    if(!ok) {
        QUON_LOG_E(TAG, "Failed to open '%s' for writing", quon_string_get_cstr(path));
    }
    // Data is read piece by piece into the caller's buffer and written straight out. The first
    // failure stops the loop and leaves the rest of the entry unread, and the caller ends the
    // unpack because ok is false.
    unsigned left = header.size;
    while(ok && left > 0) {
        const unsigned piece = left < kCopyPiece ? left : static_cast<unsigned>(kCopyPiece);
        const int err = mtar_read_data(&archive->tar, buffer, piece);
        if(err != MTAR_ESUCCESS) {
            QUON_LOG_E(TAG, "Failed to read '%s': %s", header.name, mtar_strerror(err));
            ok = false;
        } else if(storage_file_write(out, buffer, piece) != piece) {
            QUON_LOG_E(TAG, "Failed to write '%s': %s", quon_string_get_cstr(path), storage_file_get_error_desc(out));
            ok = false;
        }
        left -= piece;
    }
    storage_file_free(out);
    quon_string_free(path);
    return ok;
}

bool extract_folder(TarArchive* archive, const mtar_header_t& header, const char* destination) {
    std::vector<std::string> segments;
    if(!split_name(header.name, &segments)) {
        QUON_LOG_E(TAG, "Entry '%s' leads outside '%s', not extracted", header.name, destination);
        return false;
    }
    if(segments.empty()) return true; // "/" or "./": the destination itself
    // Every segment is a folder here, e.g. "a/b/" makes D/a and D/a/b.
    return make_folders(archive->storage, destination, segments, segments.size());
}

bool archive_writable(TarArchive* archive) {
    // Guards every writer call: the archive must be open, and in write mode.
    return archive->is_open && archive->mode == TarOpenModeWrite;
}

} // namespace

extern "C" {

TarArchive* tar_archive_alloc(Storage* storage) {
    quon_check(storage);
    // calloc leaves is_open false and decoder, callback and context null.
    auto* archive = static_cast<TarArchive*>(std::calloc(1, sizeof(TarArchive)));
    quon_check(archive);
    archive->storage = storage;
    archive->file = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    quon_check(archive);
    // Closing goes through the mode's close callback, so a compressed archive also frees its
    // decoder.
    if(archive->is_open) mtar_close(&archive->tar);
    storage_file_free(archive->file);
    std::free(archive);
}

TarOpenMode tar_archive_get_mode_for_path(const char* path) {
    quon_check(path);
    const size_t len = std::strlen(path);
    // The match is case-sensitive, so "x.THS" opens as plain tar; names shorter than 4 characters
    // are plain too.
    return len >= 4 && std::strcmp(path + len - 4, ".ths") == 0 ? TarOpenModeReadHeatshrink : TarOpenModeRead;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    quon_check(archive && path);
    quon_check(!archive->is_open);
    quon_check(mode == TarOpenModeRead || mode == TarOpenModeWrite || mode == TarOpenModeReadHeatshrink);
    // Clearing tar drops pos and the walk state of any earlier open, and leaves write null in
    // compressed mode.
    std::memset(&archive->tar, 0, sizeof(archive->tar));
    archive->tar.stream = archive;
    archive->mode = mode;

    const bool writing = mode == TarOpenModeWrite;
    if(!storage_file_open(archive->file, path, writing ? FSAM_WRITE : FSAM_READ,
                          writing ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING)) {
        // The handle is closed even after a failed open, as open_output does.
        storage_file_close(archive->file);
        return false;
    }
    if(mode == TarOpenModeReadHeatshrink) {
        uint8_t raw[HEATSHRINK_STREAM_HEADER_SIZE];
        HeatshrinkStreamHeader header;
        // After this read the file sits just past the .ths header, where the decoder's input
        // begins and where compressed_seek returns on a rewind.
        if(storage_file_read(archive->file, raw, sizeof(raw)) != sizeof(raw) ||
           !heatshrink_stream_header_parse(raw, &header)) {
            QUON_LOG_E(TAG, "Not a compressed archive: '%s'", path);
            storage_file_close(archive->file);
            return false;
        }
        // Window and lookahead come from the archive's own header, so decoding uses the settings
        // it was compressed with.
        const CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2,
                                                 COMPRESS_ARCHIVE_INPUT_BUFFER_SIZE};
        archive->decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, compressed_source, archive);
        archive->tar.read = compressed_read;
        archive->tar.seek = compressed_seek;
        archive->tar.close = compressed_close;
    } else {
        archive->tar.read = file_read;
        archive->tar.write = file_write;
        archive->tar.seek = file_seek;
        archive->tar.close = file_close;
    }
    // Set only on success, so a failed open can be retried with the same handle.
    archive->is_open = true;
    return true;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    quon_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    quon_check(archive && destination);
    quon_check(archive->is_open && archive->mode != TarOpenModeWrite);
    QUON_LOG_I(TAG, "Restoring '%s'", destination);
    if(!storage_simply_mkdir(archive->storage, destination)) {
        QUON_LOG_E(TAG, "Failed to create folder '%s'", destination);
        return false;
    }
    // Unpacking always starts at the first entry, whatever earlier calls have read.
    int err = mtar_rewind(&archive->tar);
    auto* buffer = static_cast<uint8_t*>(std::malloc(kCopyPiece));
    quon_check(buffer);
    bool ok = err == MTAR_ESUCCESS;
    mtar_header_t header;
    while(ok && (err = mtar_read_header(&archive->tar, &header)) == MTAR_ESUCCESS) {
        const bool is_dir = header.type == MTAR_TDIR;
        // A filtered entry is still passed by mtar_next below, which seeks over its data.
        if(archive->unpack_cb && !archive->unpack_cb(header.name, is_dir, archive->unpack_cb_context)) {
            QUON_LOG_W(TAG, "filter: skipping entry \"%s\"", header.name);
        } else if(is_dir) {
            ok = extract_folder(archive, header, destination);
        } else if(header.type == MTAR_TREG) {
            ok = extract_file(archive, header, destination, converter, buffer);
        } else {
            // Links, devices and FIFOs land here and are passed over like filtered entries.
            QUON_LOG_W(TAG, "not extracting unsupported type \"%s\"", header.name);
        }
        // After a failed extraction ok is false and err is still MTAR_ESUCCESS from the header
        // read, so no damage is logged for it.
        if(ok) {
            err = mtar_next(&archive->tar);
            ok = err == MTAR_ESUCCESS;
        }
    }
    // A walk is complete only when it reaches the end record. E.g. a plain archive cut off after a
    // whole entry fails the next header read with MTAR_EREADFAIL and returns false.
    if(ok && err != MTAR_ENULLRECORD) ok = false;
    // Only microtar errors are reported as damage; extraction failures were logged where they
    // happened.
    if(!ok && err != MTAR_ESUCCESS && err != MTAR_ENULLRECORD) {
        QUON_LOG_E(TAG, "Damaged archive: %s", mtar_strerror(err));
    }
    std::free(buffer);
    return ok;
}

int32_t tar_archive_get_entries_count(TarArchive* archive) {
    quon_check(archive);
    quon_check(archive->is_open && archive->mode != TarOpenModeWrite);
    int32_t count = 0;
    int err = mtar_rewind(&archive->tar);
    // E.g. two entries followed by the end records give 2, a file holding only the end records
    // gives 0, and any header error or a missing end record gives -1.
    while(err == MTAR_ESUCCESS && (err = mtar_read_header(&archive->tar, nullptr)) == MTAR_ESUCCESS) {
        count++;
        err = mtar_next(&archive->tar);
    }
    return err == MTAR_ENULLRECORD ? count : -1;
}

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    quon_check(archive && dirpath);
    quon_check(archive_writable(archive));
    return mtar_write_dir_header(&archive->tar, dirpath) == MTAR_ESUCCESS;
}

bool tar_archive_file_add_header(TarArchive* archive, const char* path, size_t data_len) {
    quon_check(archive && path);
    quon_check(archive_writable(archive));
    // The size field written here holds 32 bits.
    if(data_len > 0xFFFFFFFFU) return false;
    return mtar_write_file_header(&archive->tar, path, static_cast<unsigned>(data_len)) == MTAR_ESUCCESS;
}

bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data, size_t len) {
    quon_check(archive && (data || len == 0));
    quon_check(archive_writable(archive));
    // Compared while still size_t, so a length above 32 bits cannot be cut by the cast into a
    // value that passes mtar_write_data's check.
    if(len > archive->tar.remaining_data) return false;
    return mtar_write_data(&archive->tar, data, static_cast<unsigned>(len)) == MTAR_ESUCCESS;
}

bool tar_archive_file_finalize(TarArchive* archive) {
    quon_check(archive);
    quon_check(archive_writable(archive));
    // Zero only once every declared byte has gone through mtar_write_data, which wrote the padding
    // along with the last byte.
    return archive->tar.remaining_data == 0;
}

bool tar_archive_store_data(TarArchive* archive, const char* path, const uint8_t* data, size_t len) {
    if(!tar_archive_file_add_header(archive, path, len)) return false;
    // An empty entry has no data and no padding.
    if(len > 0 && !tar_archive_file_add_data_block(archive, data, len)) return false;
    return tar_archive_file_finalize(archive);
}

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname) {
    quon_check(archive && fs_file_path && archive_fname);
    quon_check(archive_writable(archive));
    File* src = storage_file_alloc(archive->storage);
    bool ok = storage_file_open(src, fs_file_path, FSAM_READ, FSOM_OPEN_EXISTING);
    // A failed open gives size 0 and ok false, so no header is written.
    const uint64_t size = ok ? storage_file_size(src) : 0;
    ok = ok && tar_archive_file_add_header(archive, archive_fname, size);
    auto* buffer = static_cast<uint8_t*>(std::malloc(kCopyPiece));
    quon_check(buffer);
    uint64_t left = size;
    while(ok && left > 0) {
        const size_t piece = left < kCopyPiece ? static_cast<size_t>(left) : kCopyPiece;
        // Each piece must be read whole; a file that yields less than its reported size fails the
        // copy.
        ok = storage_file_read(src, buffer, piece) == piece && tar_archive_file_add_data_block(archive, buffer, piece);
        left -= piece;
    }
    std::free(buffer);
    storage_file_free(src);
    return ok && tar_archive_file_finalize(archive);
}

bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    quon_check(archive && fs_full_path && path_prefix);
    quon_check(archive_writable(archive));
    DirWalk* walk = dir_walk_alloc(archive->storage);
    bool ok = dir_walk_open(walk, fs_full_path);
    QuonString* path = quon_string_alloc();
    FileInfo info;
    const size_t base_len = std::strlen(fs_full_path);
    DirWalkResult result = DirWalkError;
    while(ok && (result = dir_walk_read(walk, path, &info)) == DirWalkOK) {
        // The walk reports fs_full_path + "/" + the path below it.
        std::string name = quon_string_get_cstr(path) + base_len;
        while(!name.empty() && name[0] == '/') name.erase(0, 1);
        // E.g. fs_full_path "/ext/app", walk path "/ext/app/sub/x.txt" and prefix "backup" give
        // "backup/sub/x.txt"; an empty prefix gives "sub/x.txt".
        if(path_prefix[0]) name = std::string(path_prefix) + "/" + name;
        // Folders become folder entries; files are copied in full through tar_archive_add_file.
        if(file_info_is_dir(&info)) {
            ok = tar_archive_dir_add_element(archive, name.c_str());
        } else {
            ok = tar_archive_add_file(archive, quon_string_get_cstr(path), name.c_str());
        }
    }
    // Success requires the walk to end with DirWalkLast. A walk error, or a failed open that
    // leaves result at DirWalkError, fails the call.
    if(ok && result != DirWalkLast) ok = false;
    quon_string_free(path);
    dir_walk_free(walk);
    return ok;
}

bool tar_archive_finalize(TarArchive* archive) {
    quon_check(archive);
    quon_check(archive_writable(archive));
    // Writes the two zero records that end the archive.
    return mtar_finalize(&archive->tar) == MTAR_ESUCCESS;
}

} // extern "C"
