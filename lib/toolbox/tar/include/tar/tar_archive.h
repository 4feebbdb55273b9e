#pragma once

// Tar archives on the card: reading plain or heatshrink-compressed (".ths") archives, unpacking
// them into a folder, and writing plain archives. All file access goes through the storage API.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/string.h>
#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

/// Called for every entry before it is unpacked; false skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
/// Rewrites a file entry's name before it is joined to the destination.
typedef void (*TarArchiveNameConverter)(QuonString* name);

TarArchive* tar_archive_alloc(Storage* storage);
/// Closes the archive if it is open (a written archive is not finalized by this).
void tar_archive_free(TarArchive* archive);

/// ".ths" (compressed) for names ending so, plain tar for anything else.
TarOpenMode tar_archive_get_mode_for_path(const char* path);
/// Read: the file read-only. Write: the file created (or emptied). Heatshrink: read-only, the
/// ".ths" header checked and a decoder put between the reader and the file. False when the file
/// cannot be opened or the header is not a valid ".ths" header.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

/// Unpacks every entry into `destination` (created if missing), in archive order: folders,
/// regular files (through `converter` when given), other types skipped with a warning. Parent
/// folders of a file are created when the archive lacks their entries. An entry whose name has a
/// ".." segment is never written and fails the unpack, as does a failed open, read or write;
/// the unpack stops at the first failure. True when every entry succeeded.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

/// Number of entries (walks the archive from its start), or -1 on a damaged archive.
int32_t tar_archive_get_entries_count(TarArchive* archive);

// Writing (TarOpenModeWrite)

/// A folder entry named `dirpath`.
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
/// A file entry of `data_len` bytes, whose data follows in blocks.
bool tar_archive_file_add_header(TarArchive* archive, const char* path, size_t data_len);
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data, size_t len);
/// Checks that the entry's data is complete.
bool tar_archive_file_finalize(TarArchive* archive);
/// A whole file entry from memory.
bool tar_archive_store_data(TarArchive* archive, const char* path, const uint8_t* data, size_t len);
/// The file `fs_file_path` on the card as the entry `archive_fname`.
bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname);
/// The tree under `fs_full_path`, each entry named `path_prefix` + "/" + its path below the tree
/// (or just that path when the prefix is empty).
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);
/// The end-of-archive records; the archive stays open until freed.
bool tar_archive_finalize(TarArchive* archive);

#ifdef __cplusplus
}
#endif
