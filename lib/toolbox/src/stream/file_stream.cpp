// File stream: the table maps onto the storage file API; delete-and-insert rewrites the file
// through a scratch file in "/ext".

#include <toolbox/stream/file_stream.h>

#include "stream_i.h"

#include <core/check.h>
#include <core/string.h>

namespace {

// stream_base must stay the first member, because as_file_stream casts a Stream* back to its
// FileStream. The file handle lives and dies with the stream, and storage is kept for creating the
// scratch file.
struct FileStream {
    Stream stream_base;
    File* file;
    Storage* storage;
};

// Declared ahead so that as_file_stream can compare against its address before the table is
// defined.
extern const StreamVTable file_stream_vtable;

// Checking the table pointer catches a stream of another kind instead of reinterpreting it.
FileStream* as_file_stream(Stream* stream) {
    quon_check(stream && stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    storage_file_free(fs->file);
    delete fs;
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(as_file_stream(stream)->file);
}

// The target is computed in 64 bits so that negative results can be detected. Out-of-range targets
// clamp and return false: with size 100, seeking -10 from the start leaves the cursor at 0, and
// +20 from the end leaves it at 100.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    FileStream* fs = as_file_stream(stream);
    const int64_t size = int64_t(storage_file_size(fs->file));
    int64_t target = 0;
    switch(offset_type) {
    case StreamOffsetFromStart: target = offset; break;
    case StreamOffsetFromEnd: target = size + offset; break;
    case StreamOffsetFromCurrent: target = int64_t(storage_file_tell(fs->file)) + offset; break;
    default: quon_crash("bad stream offset");
    }
    if(target < 0) {
        storage_file_seek(fs->file, 0, true);
        return false;
    }
    if(target > size) {
        storage_file_seek(fs->file, uint32_t(size), true);
        return false;
    }
    return storage_file_seek(fs->file, uint32_t(target), true);
}

// Seeking to 0 first makes the truncate cut at the start, which empties the file.
void file_stream_clean(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    storage_file_seek(fs->file, 0, true);
    storage_file_truncate(fs->file);
}

size_t file_stream_tell(Stream* stream) {
    return size_t(storage_file_tell(as_file_stream(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return size_t(storage_file_size(as_file_stream(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(as_file_stream(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(as_file_stream(stream)->file, data, size);
}

// Rebuilds the file in scratch: the head up to the cursor, then the callback's data, then the tail
// after the deleted span. It copies that back, truncates and puts the cursor after the inserted
// data. Example: "abcdef", cursor 2, delete 2, callback writes "XYZ", giving "abXYZef" with the
// cursor at 5.
bool rewrite_through(FileStream* fs, Stream* scratch, size_t delete_size, StreamWriteCallback write_cb,
                     const void* ctx) {
    Stream* source = &fs->stream_base;
    const size_t position = stream_tell(source);
    const size_t size = stream_size(source);
    if(!stream_rewind(source)) return false;
    // Every failure before the copy back returns false with the source's contents unchanged,
    // though its cursor has moved.
    if(stream_copy(source, scratch, position) != position) return false;

    const size_t remaining = size - position;
    // A delete reaching past the end is clamped: cursor 4 in 6 bytes with delete 10 removes 2.
    const size_t deleted = delete_size < remaining ? delete_size : remaining;
    // A null callback makes this a pure deletion.
    if(write_cb && !write_cb(scratch, ctx)) return false;

    // Recorded before the tail is appended, so the final cursor lands right after the inserted
    // data.
    const size_t new_cursor = stream_tell(scratch);
    if(!stream_seek(source, int32_t(deleted), StreamOffsetFromCurrent)) return false;
    const size_t tail = remaining - deleted;
    if(stream_copy(source, scratch, tail) != tail) return false;

    const size_t total = stream_size(scratch);
    if(!stream_rewind(scratch) || !stream_rewind(source)) return false;
    if(stream_copy(scratch, source, total) != total) return false;
    // The copy back leaves the cursor at total. Truncating there drops the old bytes left over
    // when the new content is shorter.
    if(!storage_file_truncate(fs->file)) return false;
    return stream_seek(source, int32_t(new_cursor), StreamOffsetFromStart);
}

// The scratch name comes from storage_get_next_filename in "/ext". FSOM_CREATE_NEW means an
// existing file is not opened. The scratch stream is freed and its file removed whether or not the
// rewrite succeeded.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCallback write_cb, const void* ctx) {
    FileStream* fs = as_file_stream(stream);
    QuonString* name = quon_string_alloc();
    storage_get_next_filename(fs->storage, "/ext", ".scratch", ".pad", name, 255);
    QuonString* scratch_path = quon_string_alloc_printf("/ext/%s.pad", quon_string_get_cstr(name));
    Stream* scratch = file_stream_alloc(fs->storage);
    bool result = false;
    if(file_stream_open(scratch, quon_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) {
        result = rewrite_through(fs, scratch, delete_size, write_cb, ctx);
    }
    stream_free(scratch);
    storage_simply_remove(fs->storage, quon_string_get_cstr(scratch_path));
    quon_string_free(scratch_path);
    quon_string_free(name);
    return result;
}

// The table that stream.h's functions dispatch through; as_file_stream identifies file streams by
// its address.
const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

} // namespace

// The handle is allocated here but stays closed until file_stream_open.
extern "C" Stream* file_stream_alloc(Storage* storage) {
    quon_check(storage);
    auto* fs = new FileStream{};
    fs->stream_base.vtable = &file_stream_vtable;
    fs->storage = storage;
    fs->file = storage_file_alloc(storage);
    return &fs->stream_base;
}

extern "C" bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    FileStream* fs = as_file_stream(stream);
    quon_check(path);
    return storage_file_open(fs->file, path, access_mode, open_mode);
}

// Closes only the file handle; the stream can be opened again and is released with stream_free.
extern "C" bool file_stream_close(Stream* stream) {
    return storage_file_close(as_file_stream(stream)->file);
}

extern "C" FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(as_file_stream(stream)->file);
}
