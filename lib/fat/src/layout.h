// On-disk layout: byte offsets of the fields the library reads and writes, and their fixed values.
// All multi-byte fields are little-endian (ld16/ld32/ld64, st16/st32/st64). Offsets and sizes
// are plain ints, as literals are, so arithmetic with them is what it always was.
#pragma once
#include <stdint.h>

namespace fatlib {

// Master boot record (sector 0 of a partitioned card) and the signature every boot sector ends with.
namespace mbr {
constexpr int PART_TABLE = 446; // four partition entries
constexpr int PART_ENTRY_SIZE = 16;
// Fields of a partition entry.
constexpr int PE_BOOT = 0;
constexpr int PE_CHS_FIRST = 1;
constexpr int PE_TYPE = 4; // 0: unused entry
constexpr int PE_CHS_LAST = 5;
constexpr int PE_LBA_START = 8;
constexpr int PE_LBA_COUNT = 12;
// Partition types.
constexpr uint8_t TYPE_FAT12 = 0x01;
constexpr uint8_t TYPE_FAT16_SMALL = 0x04; // FAT16 below 65536 sectors
constexpr uint8_t TYPE_FAT16 = 0x06;
constexpr uint8_t TYPE_EXFAT = 0x07;
constexpr uint8_t TYPE_FAT32_LBA = 0x0C;
} // namespace mbr

constexpr int SIGNATURE_55AA = 510; // 0x55, 0xAA

// FAT12/16/32 boot sector (BIOS parameter block).
namespace bpb {
constexpr int JMP_BOOT = 0;
constexpr int OEM_NAME = 3;
constexpr int BYTES_PER_SECTOR = 11;
constexpr int SECTORS_PER_CLUSTER = 13;
constexpr int RESERVED_SECTORS = 14;
constexpr int NUM_FATS = 16;
constexpr int ROOT_ENTRIES = 17;
constexpr int TOTAL_SECTORS16 = 19;
constexpr int MEDIA = 21;
constexpr int FAT_SIZE16 = 22;
constexpr int SECTORS_PER_TRACK = 24;
constexpr int NUM_HEADS = 26;
constexpr int HIDDEN_SECTORS = 28;
constexpr int TOTAL_SECTORS32 = 32;
// FAT12/16 extended fields.
constexpr int DRIVE_NUMBER = 36;
constexpr int BOOT_SIG = 38;
constexpr int VOLUME_ID = 39;
constexpr int VOLUME_LABEL = 43;
constexpr int FS_TYPE = 54;
// FAT32 fields.
constexpr int FAT_SIZE32 = 36;
constexpr int FS_VERSION32 = 42;
constexpr int ROOT_CLUSTER32 = 44;
constexpr int FS_INFO32 = 48;
constexpr int BACKUP_BOOT32 = 50;
constexpr int DRIVE_NUMBER32 = 64;
constexpr int BOOT_SIG32 = 66;
constexpr int VOLUME_ID32 = 67;
constexpr int VOLUME_LABEL32 = 71;
constexpr int FS_TYPE32 = 82;
// Where mkfs puts the FAT32 FSInfo and backup boot sectors (and FS_INFO32 / BACKUP_BOOT32 say
// so); the label and free-count updates write to these.
constexpr int FS_INFO_SECTOR32 = 1;
constexpr int BACKUP_BOOT_SECTOR32 = 6;
// The label and the fields before it are valid when BOOT_SIG holds this value; the label field
// sits 5 bytes after the signature byte in both forms.
constexpr uint8_t EXTENDED_BOOT_SIG = 0x29;
constexpr int BOOT_SIG_TO_LABEL = 5;
constexpr int LABEL_LENGTH = 11;
} // namespace bpb

// FAT32 FSInfo sector.
namespace fsinfo {
constexpr int LEAD_SIG = 0;
constexpr int STRUCT_SIG = 484;
constexpr int FREE_COUNT = 488;
constexpr int NEXT_FREE = 492;
constexpr int TRAIL_SIG = 508;
constexpr uint32_t LEAD_SIG_VALUE = 0x41615252;
constexpr uint32_t STRUCT_SIG_VALUE = 0x61417272;
constexpr uint32_t TRAIL_SIG_VALUE = 0xAA550000;
} // namespace fsinfo

// exFAT boot region: the main boot sector, eight extended boot sectors, the OEM parameters, a
// reserved sector and the checksum sector (sectors 0-11), then the backup copy (sectors 12-23).
namespace exboot {
constexpr int FS_NAME = 3;       // "EXFAT   "
constexpr int MUST_BE_ZERO = 11; // up to PARTITION_OFFSET
constexpr int PARTITION_OFFSET = 64;
constexpr int VOLUME_LENGTH = 72;
constexpr int FAT_OFFSET = 80;
constexpr int FAT_LENGTH = 84;
constexpr int HEAP_OFFSET = 88;
constexpr int CLUSTER_COUNT = 92;
constexpr int ROOT_CLUSTER = 96;
constexpr int SERIAL = 100;
constexpr int REVISION = 104;     // minor byte, then the major byte
constexpr int VOLUME_FLAGS = 106; // 2 bytes, left out of the checksum
constexpr int BYTES_PER_SECTOR_SHIFT = 108;
constexpr int SECTORS_PER_CLUSTER_SHIFT = 109;
constexpr int NUM_FATS = 110;
constexpr int DRIVE_SELECT = 111;
constexpr int PERCENT_IN_USE = 112; // left out of the checksum
constexpr int BOOT_CODE = 120;      // up to the signature
constexpr int LAST_EXTENDED_BOOT_SECTOR = 8;
constexpr int CHECKSUM_SECTOR = 11;
constexpr int REGION_SECTORS = 12; // also where the backup region starts
} // namespace exboot

// Directory entries are 32 bytes on every type.
constexpr int DIR_ENTRY_SIZE = 32;

// FAT short (8.3) directory entry.
namespace dirent {
constexpr int NAME = 0; // 8 + 3 characters, space padded
constexpr int NAME_LENGTH = 11;
constexpr int EXT = 8;
constexpr int ATTR = 11;
constexpr int NT_CASE = 12; // lower-case flags
constexpr int CREATE_TIME = 14;
constexpr int CREATE_DATE = 16;
constexpr int ACCESS_DATE = 18;
constexpr int CLUSTER_HI = 20;
constexpr int WRITE_TIME = 22;
constexpr int WRITE_DATE = 24;
constexpr int CLUSTER_LO = 26;
constexpr int FILE_SIZE = 28;
constexpr uint8_t ATTR_VOLUME_ID = 0x08; // beside the FAT_AM_* bits of fat.h
// First name byte.
constexpr uint8_t END = 0x00; // this and every later entry are free
constexpr uint8_t DELETED = 0xE5;
constexpr uint8_t E5_ESCAPE = 0x05; // a name that starts with the byte 0xE5
// NT_CASE bits.
constexpr uint8_t NT_LOWER_BASE = 0x08;
constexpr uint8_t NT_LOWER_EXT = 0x10;
} // namespace dirent

// FAT long-name entry.
namespace lfnent {
constexpr int ORDER = 0;
constexpr int ATTR = 11; // always ATTR_LFN
constexpr int CHECKSUM = 13;
constexpr uint8_t ATTR_LFN = 0x0F;
constexpr uint8_t LAST = 0x40; // order flag of the last (first stored) entry
constexpr uint8_t ORDER_MASK = 0x3F;
constexpr int CHARS = 13; // UTF-16 characters per entry
} // namespace lfnent

// exFAT directory entries.
namespace exent {
constexpr int TYPE = 0;
constexpr uint8_t IN_USE = 0x80; // type bit: clear in a free or deleted entry
constexpr uint8_t TYPE_BITMAP = 0x81;
constexpr uint8_t TYPE_UPCASE = 0x82;
constexpr uint8_t TYPE_LABEL = 0x83;
constexpr uint8_t TYPE_FILE = 0x85;
constexpr uint8_t TYPE_STREAM = 0xC0;
constexpr uint8_t TYPE_NAME = 0xC1;
// File entry (first of a set).
constexpr int SECONDARY_COUNT = 1;
constexpr int SET_CHECKSUM = 2; // 2 bytes, left out of the checksum
constexpr int ATTRIBUTES = 4;
constexpr int CREATE_TIMESTAMP = 8;
constexpr int MODIFY_TIMESTAMP = 12;
constexpr int ACCESS_TIMESTAMP = 16;
constexpr int MODIFY_10MS = 21;
// Stream extension entry (second of a set).
constexpr int FLAGS = 1;
constexpr uint8_t FLAG_ALLOCATION_POSSIBLE = 0x01;
constexpr uint8_t FLAG_NO_FAT_CHAIN = 0x02;
constexpr int NAME_LENGTH = 3;
constexpr int NAME_HASH = 4;
constexpr int VALID_DATA_LENGTH = 8;
constexpr int FIRST_CLUSTER = 20; // also in the bitmap and up-case table entries
constexpr int DATA_LENGTH = 24;   // also in the bitmap and up-case table entries
// File name entries (the rest of a set).
constexpr int NAME = 2;
constexpr int NAME_CHARS = 15; // UTF-16 characters per entry
// Up-case table entry.
constexpr int TABLE_CHECKSUM = 4;
// Volume label entry.
constexpr int LABEL_LENGTH = 1;
constexpr int LABEL = 2;
constexpr int LABEL_CHARS = 11;
// Offsets of the stream entry's fields within a set read into one buffer.
constexpr int STREAM = DIR_ENTRY_SIZE;
constexpr int FIRST_NAME = 2 * DIR_ENTRY_SIZE;
} // namespace exent

} // namespace fatlib
