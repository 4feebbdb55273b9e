#pragma once

// Small ustar reader and writer with microtar's calls and result codes. The archive is reached
// through the read/write/seek/close callbacks of `mtar_t`, set by the user (a file on the card,
// a decompressing stream, memory). Reading never seeks backwards except to the start, so a
// forward-only stream works as long as the caller reads entries in order.
//
// Names: ustar's 100-byte name plus its 155-byte prefix (up to 256 characters). Sizes are 32-bit.
// Entry types other than regular files and directories are reported as they are; it is up to
// the caller to skip them.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,
    MTAR_ENOTFOUND = -8,
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

#define MTAR_RECORD_SIZE 512U
/// Longest name: 155 bytes of prefix, "/", 100 bytes of name.
#define MTAR_NAME_MAX 256U

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned size;
    unsigned mtime;
    unsigned type;
    char name[MTAR_NAME_MAX + 1];
    char linkname[101];
} mtar_header_t;

typedef struct mtar_t mtar_t;

struct mtar_t {
    /// Each returns MTAR_ESUCCESS or one of the error codes; read and write move all `size` bytes.
    int (*read)(mtar_t* tar, void* data, unsigned size);
    int (*write)(mtar_t* tar, const void* data, unsigned size);
    int (*seek)(mtar_t* tar, unsigned pos);
    int (*close)(mtar_t* tar);
    void* stream;
    unsigned pos;
    unsigned remaining_data;
    unsigned last_header;
    // Reading: the header at last_header, once read, and where the next one starts.
    unsigned next_header;
    int header_valid;
    mtar_header_t header;
};

const char* mtar_strerror(int err);

/// Calls the close callback (if any).
int mtar_close(mtar_t* tar);
int mtar_seek(mtar_t* tar, unsigned pos);
int mtar_rewind(mtar_t* tar);
/// Moves to the header after the current one.
int mtar_next(mtar_t* tar);
/// Rewinds and walks the headers until one has `name`.
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h);
/// The header at the current entry: MTAR_ENULLRECORD at the end-of-archive record,
/// MTAR_EBADCHKSUM for a damaged header, MTAR_EFAILURE for a size field that is not a 32-bit
/// octal number.
int mtar_read_header(mtar_t* tar, mtar_header_t* h);
/// The next `size` bytes of the current entry's data (no more than what remains of it).
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);

/// MTAR_EFAILURE when the name does not fit ustar's name and prefix fields.
int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
/// Data of the entry whose header was written last; the padding follows its last byte.
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
/// The two empty records that end an archive.
int mtar_finalize(mtar_t* tar);

/// Parses one 512-byte header record (no I/O).
int mtar_parse_header(const uint8_t* raw, mtar_header_t* h);

#ifdef __cplusplus
}
#endif
