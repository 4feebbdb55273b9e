/*
 * Models the SSD1320 controller on SPI. spi_byte sends data bytes to write_ram, which advances a
 * column/row window pointer. Command bytes go through a small parser: argument_count gives the
 * opcode's argument count, and once all arguments have arrived, execute applies the command. Every
 * public method except spi_bytes and picture takes mutex_, so SPI writers and picture readers may
 * be on different threads. picture calls pixel once per pixel and takes the lock each time, so a
 * picture read while bytes arrive can mix old and new RAM.
 */
#include "ssd1320_model.h"

namespace board {

// Returns -1 for an opcode it does not know. The largest count, 15, plus the opcode byte fits
// command_[16].
int Ssd1320Model::argument_count(uint8_t command) {
    switch(command) {
    case 0xAE:
    case 0xAF:
    case 0xA0:
    case 0xA1:
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0xC0:
    case 0xC8:
    case 0xE3:
    case 0x2E:
    case 0x2F: return 0;
    case 0x20:
    case 0x81:
    case 0xA2:
    case 0xA8:
    case 0xAD:
    case 0xBC:
    case 0xBF:
    case 0xD3:
    case 0xD5:
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xFD: return 1;
    case 0x21:
    case 0x22: return 2;
    case 0xD8: return 3;
    case 0x26:
    case 0x27: return 6;
    case 0xBE: return 15; // grey-scale table
    default: return -1;
    }
}

void Ssd1320Model::spi_bytes(const uint8_t* bytes, size_t size, bool data) {
    for(size_t i = 0; i < size; i++) spi_byte(bytes[i], data);
}

void Ssd1320Model::spi_byte(uint8_t byte, bool data) {
    std::lock_guard lock(mutex_);
    if(data) {
        write_ram(byte);
        return;
    }
    // A negative command_expected_ means no command is in progress, so this byte is an opcode.
    if(command_expected_ < 0) {
        int count = argument_count(byte);
        // An unknown opcode is counted and dropped, and the next command byte is again read as an
        // opcode.
        if(count < 0) {
            unknown_++;
            return;
        }
        command_[0] = byte;
        command_length_ = 1;
        command_expected_ = count;
    } else {
        command_[command_length_++] = byte;
    }
    // For example, 0x21 expects 2 arguments and runs on the third byte, while a zero-argument
    // opcode runs as soon as it arrives.
    if(static_cast<int>(command_length_) == command_expected_ + 1) {
        execute(command_[0], command_ + 1);
        command_expected_ = -1;
        command_length_ = 0;
    }
}

void Ssd1320Model::execute(uint8_t command, const uint8_t* args) {
    switch(command) {
    case 0xAE: display_on_ = false; break;
    case 0xAF: display_on_ = true; break;
    case 0xA4:
        all_on_ = false;
        inverse_ = false;
        break;
    case 0xA5: all_on_ = true; break;
    case 0xA6: inverse_ = false; break;
    case 0xA7: inverse_ = true; break;
    case 0x81: contrast_ = args[0]; break;
    case 0x21:
        // Out-of-range addresses wrap: a column of 85 becomes 5.
        column_start_ = args[0] % kRamColumns;
        column_end_ = args[1] % kRamColumns;
        column_ = column_start_;
        break;
    case 0x22:
        row_start_ = args[0] % kRamRows;
        row_end_ = args[1] % kRamRows;
        row_ = row_start_;
        break;
    default: break; // timing, remap and supply settings do not change what the RAM holds
    }
}

void Ssd1320Model::write_ram(uint8_t byte) {
    // Runs without locking: its only caller, spi_byte, already holds mutex_.
    ram_[row_ * kRamColumns + column_] = byte;
    // horizontal addressing: along the columns of the window, then on to the next row
    if(column_ == column_end_) {
        column_ = column_start_;
        // For a window of columns 0..1 and rows 0..1, the writes land at row/column (0,0), (0,1),
        // (1,0), (1,1) and then back at (0,0).
        row_ = row_ == row_end_ ? row_start_ : (row_ + 1) % kRamRows;
    } else {
        // When the start column lies past the end column, the pointer wraps from 79 to 0 on its
        // way to the end column.
        column_ = (column_ + 1) % kRamColumns;
    }
}

void Ssd1320Model::set_supply(bool on) {
    std::lock_guard lock(mutex_);
    supply_ = on;
}

bool Ssd1320Model::lit() const {
    std::lock_guard lock(mutex_);
    return supply_ && display_on_;
}

uint8_t Ssd1320Model::contrast() const {
    std::lock_guard lock(mutex_);
    return contrast_;
}

uint8_t Ssd1320Model::pixel(unsigned x, unsigned y) const {
    std::lock_guard lock(mutex_);
    if(x >= kWidth || y >= kHeight || !supply_ || !display_on_) return 0;
    if(all_on_) return 15;
    // Each byte holds two pixels. For x = 5 this reads byte 2 of the row, and the odd x selects
    // its high nibble.
    uint8_t byte = ram_[y * kRamColumns + x / 2];
    uint8_t level = x % 2 ? byte >> 4 : byte & 0x0F;
    // With inverse on, a level of 3 shows as 12.
    return inverse_ ? 15 - level : level;
}

std::vector<uint8_t> Ssd1320Model::picture() const {
    std::vector<uint8_t> out(kWidth * kHeight);
    for(unsigned y = 0; y < kHeight; y++)
        for(unsigned x = 0; x < kWidth; x++) out[y * kWidth + x] = pixel(x, y);
    return out;
}

unsigned Ssd1320Model::unknown_commands() const {
    std::lock_guard lock(mutex_);
    return unknown_;
}

} // namespace board
