// ustar records: parsing with checksum and strict number fields, writing with the name split
// into prefix and name, and the entry walk over the caller's stream callbacks.

#include <tar/microtar.h>

#include <cstdio>
#include <cstring>

namespace {

// Offsets of the ustar header fields.
constexpr size_t kName = 0, kNameLen = 100;
// Byte offsets of the fixed ustar fields within a 512-byte record.
constexpr size_t kMode = 100, kOwner = 108, kGroup = 116, kSize = 124, kMtime = 136, kChksum = 148;
constexpr size_t kType = 156, kLinkname = 157, kMagic = 257, kVersion = 263;
constexpr size_t kPrefix = 345, kPrefixLen = 155;

// Rounds up to whole records: 1 gives 512, 512 gives 512, 513 gives 1024.
unsigned round_up(unsigned n) {
    return (n + MTAR_RECORD_SIZE - 1) / MTAR_RECORD_SIZE * MTAR_RECORD_SIZE;
}

// Octal number field: optional leading blanks, digits, then the end, a NUL or blanks.
bool parse_octal(const uint8_t* field, size_t len, uint64_t limit, unsigned* out) {
    size_t i = 0;
    while(i < len && field[i] == ' ') i++;
    uint64_t value = 0;
    size_t digits = 0;
    for(; i < len && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
        value = value * 8 + (field[i] - '0');
        // Checked after each digit, so value never exceeds limit * 8 + 7 and cannot overflow 64
        // bits. With the size limit 0xFFFFFFFF, eleven 7s (8^11 - 1) fail, while 37777777777 is
        // exactly 0xFFFFFFFF and passes.
        if(value > limit) return false;
    }
    for(; i < len; i++) {
        if(field[i] != ' ' && field[i] != '\0') return false;
    }
    *out = digits ? static_cast<unsigned>(value) : 0;
    return true;
}

void write_octal(uint8_t* field, size_t len, unsigned value) {
    // len - 1 digits and a NUL, as GNU tar writes them.
    char text[24];
    // E.g. the 8-byte mode field holds 0664 as "0000664"; the 12-byte fields hold eleven digits.
    std::snprintf(text, sizeof(text), "%0*o", static_cast<int>(len - 1), value);
    std::memcpy(field, text, len - 1);
    field[len - 1] = '\0';
}

// A field that may fill its whole width without a terminator.
void copy_field(char* out, const uint8_t* field, size_t len) {
    // out must hold len + 1 bytes; a field without a NUL, such as a 100-character name, is copied
    // whole.
    size_t n = 0;
    while(n < len && field[n]) n++;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

unsigned checksum(const uint8_t* raw, bool as_signed) {
    unsigned sum = 0;
    for(size_t i = 0; i < MTAR_RECORD_SIZE; i++) {
        const bool in_field = i >= kChksum && i < kChksum + 8;
        // The checksum field counts as eight spaces (8 * 32 = 256) whatever it holds, so the
        // stored value never feeds into its own sum.
        const uint8_t byte = in_field ? ' ' : raw[i];
        // The signed variant counts bytes 0x80 and above as negative; the unsigned sum wraps back
        // to the expected total.
        sum += as_signed ? static_cast<unsigned>(static_cast<int>(static_cast<int8_t>(byte))) : byte;
    }
    return sum;
}

int tread(mtar_t* tar, void* data, unsigned size) {
    const int err = tar->read(tar, data, size);
    // pos follows the stream only across successful transfers; seek_to relies on it to skip seeks,
    // so sequential reads make no seek calls.
    if(err == MTAR_ESUCCESS) tar->pos += size;
    return err;
}

int twrite(mtar_t* tar, const void* data, unsigned size) {
    const int err = tar->write(tar, data, size);
    if(err == MTAR_ESUCCESS) tar->pos += size;
    return err;
}

int seek_to(mtar_t* tar, unsigned pos) {
    // Already there: no seek, which matters for streams that can only seek forward.
    if(tar->pos == pos) return MTAR_ESUCCESS;
    return mtar_seek(tar, pos);
}

int write_null_bytes(mtar_t* tar, unsigned n) {
    static const uint8_t zeros[MTAR_RECORD_SIZE] = {};
    while(n > 0) {
        const unsigned step = n < MTAR_RECORD_SIZE ? n : MTAR_RECORD_SIZE;
        const int err = twrite(tar, zeros, step);
        if(err) return err;
        n -= step;
    }
    return MTAR_ESUCCESS;
}

// Puts `name` into the name field, or splits it at a "/" into prefix and name.
bool store_name(uint8_t* raw, const char* name) {
    const size_t len = std::strlen(name);
    if(len == 0 || len > MTAR_NAME_MAX) return false;
    // Up to 100 bytes fit whole in the name field; at exactly 100 there is no NUL, which
    // copy_field accepts.
    if(len <= kNameLen) {
        std::memcpy(raw + kName, name, len);
        return true;
    }
    // The scan runs from the end, so the first "/" found leaves the shortest tail; if that tail
    // exceeds 100, every earlier "/" leaves a longer one. A prefix over 155 bytes or an empty tail
    // moves on to an earlier "/", and a "/" at index 0 is never used. E.g. a 130-byte name with
    // its only "/" at index 40 stores a 40-byte prefix and an 89-byte name.
    for(size_t split = len - 1; split > 0; split--) {
        if(name[split] != '/') continue;
        const size_t tail = len - split - 1;
        if(tail > kNameLen) return false; // a later "/" is needed, and there is none
        if(split <= kPrefixLen && tail > 0) {
            std::memcpy(raw + kPrefix, name, split);
            std::memcpy(raw + kName, name + split + 1, tail);
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

const char* mtar_strerror(int err) {
    switch(err) {
    case MTAR_ESUCCESS: return "success";
    case MTAR_EFAILURE: return "failure";
    case MTAR_EOPENFAIL: return "could not open";
    case MTAR_EREADFAIL: return "could not read";
    case MTAR_EWRITEFAIL: return "could not write";
    case MTAR_ESEEKFAIL: return "could not seek";
    case MTAR_EBADCHKSUM: return "bad checksum";
    case MTAR_ENULLRECORD: return "null record";
    case MTAR_ENOTFOUND: return "file not found";
    default: return "unknown error";
    }
}

int mtar_parse_header(const uint8_t* raw, mtar_header_t* h) {
    bool all_zero = true;
    // An all-zero record marks the end of the archive and is reported before the checksum, which
    // it would fail.
    for(size_t i = 0; i < MTAR_RECORD_SIZE && all_zero; i++) all_zero = raw[i] == 0;
    if(all_zero) return MTAR_ENULLRECORD;

    unsigned stored = 0;
    // The stored checksum fits in six octal digits (0777777).
    if(!parse_octal(raw + kChksum, 8, 0777777, &stored)) return MTAR_EBADCHKSUM;
    // Some old writers summed signed bytes; both are accepted, as GNU tar does.
    if(stored != checksum(raw, false) && stored != checksum(raw, true)) return MTAR_EBADCHKSUM;

    // Clearing h leaves every string buffer NUL-filled before the copies below.
    std::memset(h, 0, sizeof(*h));
    // The walk depends on size, so an unreadable size fails the header instead of reading as 0.
    if(!parse_octal(raw + kSize, 12, 0xFFFFFFFFULL, &h->size)) return MTAR_EFAILURE;
    // The other numbers only inform: a field we cannot read (base-256 ids) reads as 0.
    if(!parse_octal(raw + kMode, 8, 07777777, &h->mode)) h->mode = 0;
    if(!parse_octal(raw + kOwner, 8, 0xFFFFFFFFULL, &h->owner)) h->owner = 0;
    if(!parse_octal(raw + kMtime, 12, 0xFFFFFFFFULL, &h->mtime)) h->mtime = 0;
    h->type = raw[kType] ? raw[kType] : unsigned(MTAR_TREG); // pre-POSIX archives leave it NUL
    copy_field(h->linkname, raw + kLinkname, 100);

    char name[kNameLen + 1];
    copy_field(name, raw + kName, kNameLen);
    // POSIX ustar only ("ustar\0"): GNU's own format keeps other data where the prefix would be.
    const bool posix = std::memcmp(raw + kMagic, "ustar", 6) == 0;
    // h->name holds 155 + 1 + 100 + 1 bytes, so prefix, "/" and name always fit.
    if(posix && raw[kPrefix]) {
        copy_field(h->name, raw + kPrefix, kPrefixLen);
        std::strcat(h->name, "/");
        std::strcat(h->name, name);
    } else {
        std::strcpy(h->name, name);
    }
    return MTAR_ESUCCESS;
}

int mtar_close(mtar_t* tar) {
    return tar->close ? tar->close(tar) : MTAR_ESUCCESS;
}

int mtar_seek(mtar_t* tar, unsigned pos) {
    const int err = tar->seek(tar, pos);
    // pos changes only on success, keeping it in step with the stream.
    if(err == MTAR_ESUCCESS) tar->pos = pos;
    return err;
}

int mtar_rewind(mtar_t* tar) {
    // Clearing header_valid makes the next mtar_read_header read the record at 0 instead of
    // returning the cached one.
    tar->remaining_data = 0;
    tar->last_header = 0;
    tar->next_header = 0;
    tar->header_valid = 0;
    return mtar_seek(tar, 0);
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    // The header is cached until mtar_next or mtar_rewind clears header_valid, so repeated calls
    // and mtar_read_data reuse it. A failed parse leaves the flag clear, and the next call reads
    // the record again.
    if(!tar->header_valid) {
        int err = seek_to(tar, tar->last_header);
        if(err) return err;
        uint8_t raw[MTAR_RECORD_SIZE];
        err = tread(tar, raw, sizeof(raw));
        if(err) return err;
        err = mtar_parse_header(raw, &tar->header);
        if(err) return err;
        // The next header must still lie within 32 bits (a lying size field cannot wrap it).
        if(tar->header.size > 0xFFFFFFFFU - (MTAR_RECORD_SIZE - 1)) return MTAR_EFAILURE;
        // E.g. a header at 1536 with size 1000: 1536 + 512 + 1024 = 3072.
        const uint64_t next = uint64_t(tar->last_header) + MTAR_RECORD_SIZE + round_up(tar->header.size);
        if(next > 0xFFFFFFFFULL) return MTAR_EFAILURE;
        tar->next_header = static_cast<unsigned>(next);
        tar->remaining_data = tar->header.size;
        tar->header_valid = 1;
    }
    if(h) *h = tar->header;
    return MTAR_ESUCCESS;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    if(!tar->header_valid) {
        const int err = mtar_read_header(tar, nullptr);
        if(err) return err;
    }
    if(size > tar->remaining_data) return MTAR_EFAILURE;
    // Offset of the next unread byte: the record after the header plus bytes already consumed.
    // E.g. a header at 1536 with size 1000 and 600 left gives 1536 + 512 + 400 = 2448. When reads
    // follow each other pos already equals this, so no seek is made.
    const unsigned at = tar->last_header + MTAR_RECORD_SIZE + (tar->header.size - tar->remaining_data);
    int err = seek_to(tar, at);
    if(err) return err;
    err = tread(tar, ptr, size);
    if(err) return err;
    tar->remaining_data -= size;
    return MTAR_ESUCCESS;
}

int mtar_next(mtar_t* tar) {
    // next_header is known only after the header is read; any unread data of the entry is skipped
    // by the seek below.
    const int err = mtar_read_header(tar, nullptr);
    if(err) return err;
    tar->last_header = tar->next_header;
    tar->header_valid = 0;
    tar->remaining_data = 0;
    return seek_to(tar, tar->last_header);
}

int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h) {
    int err = mtar_rewind(tar);
    if(err) return err;
    mtar_header_t header;
    while((err = mtar_read_header(tar, &header)) == MTAR_ESUCCESS) {
        if(std::strcmp(header.name, name) == 0) {
            if(h) *h = header;
            return MTAR_ESUCCESS;
        }
        err = mtar_next(tar);
        if(err) return err;
    }
    // Reaching the end record means the name is absent; any other error, such as a bad checksum,
    // ends the search and is returned as it is.
    return err == MTAR_ENULLRECORD ? MTAR_ENOTFOUND : err;
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
    // Zeroing leaves every field not written below NUL-filled.
    uint8_t raw[MTAR_RECORD_SIZE] = {};
    if(!store_name(raw, h->name)) return MTAR_EFAILURE;
    write_octal(raw + kMode, 8, h->mode);
    write_octal(raw + kOwner, 8, h->owner);
    // The group field gets the owner value, since mtar_header_t has no group.
    write_octal(raw + kGroup, 8, h->owner);
    write_octal(raw + kSize, 12, h->size);
    write_octal(raw + kMtime, 12, h->mtime);
    raw[kType] = static_cast<uint8_t>(h->type ? h->type : unsigned(MTAR_TREG));
    const size_t link_len = strnlen(h->linkname, 100);
    std::memcpy(raw + kLinkname, h->linkname, link_len);
    // The magic with its NUL (6 bytes) is what mtar_parse_header requires before it reads the
    // prefix field.
    std::memcpy(raw + kMagic, "ustar", 6);
    std::memcpy(raw + kVersion, "00", 2);
    // Checksum: six digits, NUL, blank.
    char sum[8];
    // checksum() counts the field as spaces whatever it holds, so the sum can be taken before the
    // field is filled.
    std::snprintf(sum, sizeof(sum), "%06o", checksum(raw, false));
    std::memcpy(raw + kChksum, sum, 6);
    raw[kChksum + 6] = '\0';
    raw[kChksum + 7] = ' ';

    const int err = twrite(tar, raw, sizeof(raw));
    if(err) return err;
    // From here mtar_write_data accepts exactly this many data bytes for the entry.
    tar->remaining_data = h->size;
    return MTAR_ESUCCESS;
}

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size) {
    mtar_header_t h = {};
    // Checked before strcpy because h.name holds MTAR_NAME_MAX + 1 bytes; store_name checks the
    // length again against ustar's fields.
    if(std::strlen(name) > MTAR_NAME_MAX) return MTAR_EFAILURE;
    std::strcpy(h.name, name);
    h.size = size;
    h.type = MTAR_TREG;
    h.mode = 0664;
    return mtar_write_header(tar, &h);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    mtar_header_t h = {};
    if(std::strlen(name) > MTAR_NAME_MAX) return MTAR_EFAILURE;
    std::strcpy(h.name, name);
    h.type = MTAR_TDIR;
    h.mode = 0775;
    return mtar_write_header(tar, &h);
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    // Writing more than the header declared is refused, so the size field stays true.
    if(size > tar->remaining_data) return MTAR_EFAILURE;
    int err = twrite(tar, data, size);
    if(err) return err;
    tar->remaining_data -= size;
    if(tar->remaining_data == 0) {
        // Padding is derived from pos, which is a multiple of 512 at each header. E.g. pos 512
        // plus 1000 data bytes gives 1512, which is padded with 536 zeros to 2048.
        err = write_null_bytes(tar, round_up(tar->pos) - tar->pos);
    }
    return err;
}

int mtar_finalize(mtar_t* tar) {
    // 1024 zero bytes; a reader stops at the first record, which mtar_parse_header reports as
    // MTAR_ENULLRECORD.
    return write_null_bytes(tar, MTAR_RECORD_SIZE * 2);
}

} // extern "C"
