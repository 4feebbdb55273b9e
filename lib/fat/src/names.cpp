// Path segments, long names, 8.3 alternative names, checksums and exFAT name hashes.
#include "internal.h"

namespace fatlib {

// Uses the volume's loaded up-case table when it has one, otherwise the built-in mapping.
uint16_t up_unicode(const FatVolume* fs, uint16_t c) {
    if(fs && fs->upcase) return fs->upcase[c];
    return fat_unicode_upper(c);
}

// Copies the next segment into seg, which needs FAT_MAX_LFN + 1 bytes, and skips separators on
// both sides, so *last is true when nothing follows. "a//b/" gives "a" and then "b" with *last
// set. A segment that is too long returns FR_INVALID_NAME and leaves *path unchanged.
FatResult next_segment(const char** path, char* seg, bool* last) {
    const char* p = *path;
    while(*p == '/' || *p == '\\') p++;
    uint32_t n = 0;
    while(*p && *p != '/' && *p != '\\') {
        if(n >= FAT_MAX_LFN) return FR_INVALID_NAME;
        seg[n++] = *p++;
    }
    seg[n] = 0;
    // Strip trailing dots and spaces as FAT does.
    while(n > 0 && (seg[n - 1] == ' ' || seg[n - 1] == '.')) {
        // "." and ".." survive, while "abc. " becomes "abc" and "..." becomes "..".
        if((n == 1 && seg[0] == '.') || (n == 2 && seg[0] == '.' && seg[1] == '.')) break;
        seg[--n] = 0;
    }
    while(*p == '/' || *p == '\\') p++;
    *last = (*p == 0);
    *path = p;
    return FR_OK;
}

// Rejects empty names, "." and "..", control bytes, DEL and the characters "*:<>?|; bytes of 0x80
// and above pass.
bool name_valid_lfn(const char* seg) {
    if(!seg[0]) return false;
    if(!strcmp(seg, ".") || !strcmp(seg, "..")) return false;
    for(const unsigned char* p = (const unsigned char*)seg; *p; p++) {
        if(*p < 0x20 || *p == 0x7F || strchr("\"*:<>?|", *p)) return false;
    }
    return true;
}

// Maps each byte through code page 437. out needs FAT_MAX_LFN + 1 entries, and the name is cut at
// FAT_MAX_LFN characters.
void seg_to_utf16(const char* seg, uint16_t* out, uint32_t* len) {
    uint32_t n = 0;
    for(; seg[n] && n < FAT_MAX_LFN; n++) out[n] = fat_cp437_to_unicode((uint8_t)seg[n]);
    out[n] = 0;
    *len = n;
}

// Stops at len, at a zero character, or when only the terminator's byte is left; characters with
// no code page 437 form become '?'. outsz must be at least 1.
void utf16_to_cp437(const uint16_t* in, uint32_t len, char* out, uint32_t outsz) {
    uint32_t n = 0;
    for(uint32_t i = 0; i < len && in[i] && n + 1 < outsz; i++) {
        uint8_t c = fat_unicode_to_cp437(in[i]);
        out[n++] = c ? (char)c : '?';
    }
    out[n] = 0;
}

// Rotate-right-and-add over the 11 stored name bytes; every long-name entry of the set stores this
// value.
uint8_t lfn_checksum(const uint8_t* sfn) {
    uint8_t sum = 0;
    for(int i = 0; i < dirent::NAME_LENGTH; i++) sum = (uint8_t)(((sum & 1) ? 0x80 : 0) + (sum >> 1) + sfn[i]);
    return sum;
}

// Each up-cased character feeds its low byte and then its high byte into a 16-bit
// rotate-right-and-add.
uint16_t exfat_name_hash(const FatVolume* fs, const uint16_t* name, uint32_t len) {
    uint16_t h = 0;
    for(uint32_t i = 0; i < len; i++) {
        uint16_t c = up_unicode(fs, name[i]);
        h = (uint16_t)(((h & 1) ? 0x8000 : 0) + (h >> 1) + (c & 0xFF));
        h = (uint16_t)(((h & 1) ? 0x8000 : 0) + (h >> 1) + (c >> 8));
    }
    return h;
}

// Covers all nent entries of the set except the checksum field itself, so the result can be stored
// in place.
uint16_t exfat_set_checksum(const uint8_t* set, uint32_t nent) {
    uint16_t s = 0;
    for(uint32_t i = 0; i < nent * DIR_ENTRY_SIZE; i++) {
        if(i == exent::SET_CHECKSUM || i == exent::SET_CHECKSUM + 1) continue;
        s = (uint16_t)(((s & 1) ? 0x8000 : 0) + (s >> 1) + set[i]);
    }
    return s;
}

// Fills sfn with the upper-cased, space-padded 8.3 form. Bit 1 of the result means the name must
// keep a long name. Bit 2 means it fits 8.3 exactly, and only then do bits 4 and 8 mark a
// lower-case base or extension. "readme.txt" gives "README  TXT" with 2|4|8; "My File.txt" gives
// "MYFILE  TXT" with 1.
uint8_t make_sfn_basis(const char* seg, uint8_t sfn[11]) {
    memset(sfn, ' ', 11);
    uint8_t flags = 0;
    uint32_t len = (uint32_t)strlen(seg);
    // Find the last dot (extension separator), ignoring leading dots.
    int32_t dot = -1;
    // i stops above 0, so a leading dot is never the extension separator: ".profile" has no
    // extension and becomes "PROFILE" with bit 1 set.
    for(int32_t i = (int32_t)len - 1; i > 0; i--)
        if(seg[i] == '.') {
            dot = i;
            break;
        }
    uint32_t lead = 0;
    while(seg[lead] == '.' || seg[lead] == ' ') lead++;
    if(lead) flags |= 1;
    bool lower_b = false, upper_b = false, lower_e = false, upper_e = false;
    uint32_t bi = 0, ei = 0;
    for(uint32_t i = lead; i < len; i++) {
        uint8_t c = (uint8_t)seg[i];
        bool in_ext = dot >= 0 && (int32_t)i > dot;
        if(dot >= 0 && (int32_t)i == dot) continue;
        // Spaces and every dot other than the separator are dropped, and they force a long name.
        if(c == ' ' || (c == '.')) {
            flags |= 1;
            continue;
        }
        if(strchr("+,;=[]", c)) {
            c = '_';
            flags |= 1;
        }
        uint8_t u = cp437_upper(c);
        if(c >= 0x80) flags |= 1; // keep extended characters in a long name
        if(c >= 'a' && c <= 'z') {
            if(in_ext)
                lower_e = true;
            else
                lower_b = true;
        } else if(c >= 'A' && c <= 'Z') {
            if(in_ext)
                upper_e = true;
            else
                upper_b = true;
        }
        if(in_ext) {
            if(ei < 3)
                sfn[8 + ei++] = u;
            else
                flags |= 1;
        } else {
            if(bi < 8)
                sfn[bi++] = u;
            else
                flags |= 1;
        }
    }
    // A base left empty, as in ".txt"-style names made only of dropped characters, becomes "_".
    if(bi == 0) {
        sfn[0] = '_';
        flags |= 1;
    }
    // A stored first byte of 0xE5 would read as a deleted entry, so it is escaped.
    if(sfn[0] == dirent::DELETED) sfn[0] = dirent::E5_ESCAPE;
    if((lower_b && upper_b) || (lower_e && upper_e)) flags |= 1;
    if(!(flags & 1)) {
        flags |= 2;
        if(lower_b) flags |= 4;
        if(lower_e) flags |= 8;
    }
    return flags;
}

// Appends "~n" to the base, cutting the base so the tail ends within 8 characters. "LONGFILE" with
// n=1 gives "LONGFI~1"; "AB" with n=12 gives "AB~12".
void sfn_add_tail(uint8_t sfn[11], uint32_t n) {
    char tail[12];
    int tl = 0;
    char digits[11];
    int nd = 0;
    do {
        digits[nd++] = (char)('0' + n % 10);
        n /= 10;
    } while(n && nd < 10);
    tail[tl++] = '~';
    while(nd) tail[tl++] = digits[--nd];
    // Base length without padding.
    int bl = 8;
    while(bl > 0 && sfn[bl - 1] == ' ') bl--;
    int pos = bl < 8 - tl ? bl : 8 - tl;
    // Do not split a DBCS pair: code page 437 is single-byte, nothing to do.
    for(int i = 0; i < tl; i++) sfn[pos + i] = (uint8_t)tail[i];
    for(int i = pos + tl; i < 8; i++) sfn[i] = ' ';
}

// Builds "NAME.EXT" without padding, which needs an out buffer of 13 bytes. It undoes the 0xE5
// escape and applies the lower-case flags separately to the base and the extension.
void sfn_to_name(const uint8_t* ent, char* out) {
    uint8_t nt = ent[dirent::NT_CASE];
    int n = 0;
    for(int i = dirent::NAME; i < dirent::EXT && ent[i] != ' '; i++) {
        uint8_t c = ent[i];
        if(i == 0 && c == dirent::E5_ESCAPE) c = dirent::DELETED;
        if(nt & dirent::NT_LOWER_BASE) c = cp437_lower(c); // every letter, as the systems that set the flag do
        out[n++] = (char)c;
    }
    if(ent[dirent::EXT] != ' ') {
        out[n++] = '.';
        for(int i = dirent::EXT; i < dirent::NAME_LENGTH && ent[i] != ' '; i++) {
            uint8_t c = ent[i];
            if(nt & dirent::NT_LOWER_EXT) c = cp437_lower(c);
            out[n++] = (char)c;
        }
    }
    out[n] = 0;
}

} // namespace fatlib
