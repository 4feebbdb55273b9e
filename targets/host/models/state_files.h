#pragma once

// Files of the board state folder that stand in for the microcontroller's persistent storage:
// the backup-register block, the unique ID and the one-time-programmable area. Each class keeps
// its data in one small file and treats a damaged or missing file as blank hardware.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace board {

/// Six 32-bit backup registers kept in a file. They survive a reset (the program re-executes
/// itself and keeps the file) but not a power cycle: a cold start clears them.
class NvmBlock {
public:
    static constexpr size_t kWords = 6;

    /// Opens (creating if needed) the register file. With `cold_start` all registers read 0,
    /// as after the battery-backed domain lost power. A file of the wrong size is also cleared.
    bool open(const std::string& path, bool cold_start);
    uint32_t read(size_t index) const;
    /// Writes one register and stores the block at once, so a reset right after keeps it.
    /// Allocates nothing: the firmware writes the registers inside critical sections, where
    /// the firmware heap may not be used.
    void write(size_t index, uint32_t value);

private:
    void store() const;
    std::string path_;
    std::string temp_path_; // prepared at open, so storing needs no allocation
    std::array<uint32_t, kWords> words_{};
};

/// Three 32-bit unique-ID words, created at random the first time a state folder is used.
class UniqueId {
public:
    bool open(const std::string& path);
    uint32_t word(size_t index) const { return words_.at(index); }

private:
    std::array<uint32_t, 3> words_{};
};

/// Flash one-time-programmable area: 512 bytes in 64 doublewords, erased state 0xFF. A
/// doubleword can be programmed once; programming a doubleword that is no longer erased fails,
/// as does an unaligned or out-of-range request.
class OtpArea {
public:
    static constexpr size_t kSize = 512;
    static constexpr size_t kDoubleword = 8;

    bool open(const std::string& path);
    /// Programs `length` bytes at `offset`. Partially covered doublewords are padded with 0xFF.
    /// All-or-nothing: nothing is written when any touched doubleword is already programmed.
    bool program(size_t offset, const uint8_t* data, size_t length);
    const uint8_t* data() const { return bytes_.data(); }

private:
    bool store() const;
    std::string path_;
    std::array<uint8_t, kSize> bytes_{};
};

/// Reads a whole small file; false when missing or of another size than `size`.
bool read_exact_file(const std::string& path, void* data, size_t size);
/// Writes a whole small file (through a temporary file and rename, so it is never torn).
bool write_whole_file(const std::string& path, const void* data, size_t size);

} // namespace board
