/*
 * Builds and checks the co-processor's .rps images. rps_make puts the 32-byte header in front of a
 * payload: magic, kind byte, little-endian payload length and CRC-32, and a zero-padded version.
 * rps_check tests those fields in the same order before it gives back the version.
 * rps_installed_version connects both to the state folder: it reads the whole installed file for a
 * kind and reports its version, or "none" on any failure.
 */
#include "rps_image.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

namespace coproc {

namespace {

constexpr char kMagic[4] = {'K', 'R', 'P', 'S'};

// Reads p[0..3] as a little-endian value, so {0x64, 0, 0, 0} gives 100; write_le32 below is its
// inverse.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write_le32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

uint32_t rps_crc32(const uint8_t* data, size_t size) {
    // The 256-entry table is built once, on the first call, and shared by every later call.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for(uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for(int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end means an empty payload gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for(size_t i = 0; i < size; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> rps_make(RpsKind kind, const std::string& version, const std::vector<uint8_t>& payload) {
    // Zero-filled, so bytes 5..7 and any unused end of the version field stay zero without further
    // writes.
    std::vector<uint8_t> image(kRpsHeaderSize, 0);
    std::memcpy(image.data(), kMagic, 4);
    image[4] = static_cast<uint8_t>(kind);
    write_le32(&image[8], static_cast<uint32_t>(payload.size()));
    write_le32(&image[12], rps_crc32(payload.data(), payload.size()));
    // A version of 16 bytes or more fills the field with no terminating zero, which is why
    // rps_check bounds its read with strnlen.
    std::memcpy(&image[16], version.data(), std::min(version.size(), kRpsVersionSize));
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

bool rps_check(const std::vector<uint8_t>& image, RpsKind kind, std::string* version, std::string* error) {
    auto fail = [error](const std::string& text) {
        if(error) *error = text;
        return false;
    };
    // The size test comes first, so the reads of the kind, length and CRC at bytes 4..15 stay
    // inside the vector.
    if(image.size() < kRpsHeaderSize || std::memcmp(image.data(), kMagic, 4) != 0) return fail("not an image");
    if(image[4] != static_cast<uint8_t>(kind)) return fail("image of the other kind");
    const uint32_t length = read_le32(&image[8]);
    // The length must match the bytes after the header exactly: a 100-byte payload needs a
    // 132-byte image, and any extra or missing byte fails here.
    if(length != image.size() - kRpsHeaderSize) return fail("length does not match");
    if(read_le32(&image[12]) != rps_crc32(image.data() + kRpsHeaderSize, length)) return fail("CRC does not match");
    if(version) {
        const char* text = reinterpret_cast<const char*>(&image[16]);
        *version = std::string(text, strnlen(text, kRpsVersionSize));
    }
    return true;
}

std::string rps_installed_path(const std::string& state_dir, RpsKind kind) {
    return state_dir + (kind == RpsKind::Application ? "/coproc-app.rps" : "/coproc-stack.rps");
}

std::string rps_installed_version(const std::string& state_dir, RpsKind kind) {
    // An empty state folder gives "none" at once rather than opening a path at the filesystem
    // root.
    if(state_dir.empty()) return "none";
    std::ifstream in(rps_installed_path(state_dir, kind), std::ios::binary);
    if(!in) return "none";
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string version;
    return rps_check(image, kind, &version, nullptr) ? version : "none";
}

} // namespace coproc
