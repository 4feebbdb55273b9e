#pragma once

// The co-processor's ".rps" image as the virtual board knows it: a 32-byte header, then the
// image itself. The header lets the boot loader refuse a broken or wrong image before it
// installs it, and carries the version the co-processor's shell reports.
//
//   0  magic "KRPS"            4  kind: 'A' application, 'N' wireless stack
//   5  three zero bytes        8  payload length (little-endian 32-bit)
//   12 CRC-32 of the payload  16  version text, 16 bytes, zero-padded
//   32 payload

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace coproc {

enum class RpsKind : char { Application = 'A', WirelessStack = 'N' };

constexpr size_t kRpsHeaderSize = 32;
constexpr size_t kRpsVersionSize = 16;

/// CRC-32 (IEEE, reflected, as zlib).
uint32_t rps_crc32(const uint8_t* data, size_t size);

/// A whole image around `payload`. The version is cut to 16 bytes.
std::vector<uint8_t> rps_make(RpsKind kind, const std::string& version, const std::vector<uint8_t>& payload);

/// Checks `image` for `kind`; on success gives its version, else the reason.
bool rps_check(const std::vector<uint8_t>& image, RpsKind kind, std::string* version, std::string* error);

/// Where the installed images live in the state folder, and the version of the one installed
/// ("none" when there is none or it does not check).
std::string rps_installed_path(const std::string& state_dir, RpsKind kind);
std::string rps_installed_version(const std::string& state_dir, RpsKind kind);

} // namespace coproc
