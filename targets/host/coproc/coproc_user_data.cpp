/*
 * Plays the co-processor's side of the backup channel over 20480 bytes of user data held in
 * `data_`. That data is loaded from the state folder at construction and again by `reload`, and
 * written back by `store`. Every message is 524 bytes: command, address and size as little-endian
 * 32-bit words, then up to 512 payload bytes. Each command is answered with Ask or Nack. Read is
 * honoured only after a successful NwpInit and streams the data after its Ask. Control lines set
 * fault flags that change or suppress the answers.
 */
#include "coproc_user_data.h"

#include <algorithm>
#include <cstring>

namespace coproc {

namespace {

// Decodes a little-endian word; the bytes 01 02 00 00 give 0x201, which is 513.
uint32_t get_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void put_le32(uint8_t* bytes, uint32_t value) {
    for(int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct CommandName {
    const char* name;
    BackupCmd cmd;
};
// These are the names accepted by "backup fault nack <name>".
const CommandName kCommandNames[] = {
    {"init", BackupCmd::NwpInit}, {"deinit", BackupCmd::NwpDeinit},  {"read", BackupCmd::Read},
    {"write", BackupCmd::Write},  {"wipe", BackupCmd::UserDataWipe},
};

} // namespace

UserDataService::UserDataService(std::string state_dir, Send send, Note note)
    : state_dir_(std::move(state_dir)), send_(std::move(send)), note_(std::move(note)) {
    // If loading fails, the failure is only noted; `data_` still holds the random bytes that
    // `user_data_load` generated.
    reload();
}

bool UserDataService::reload() {
    std::string error;
    if(user_data_load(state_dir_, data_, &error)) return true;
    if(note_) note_("user data: " + error);
    return false;
}

bool UserDataService::store() {
    // With no state folder the data lives only in memory, so storing always counts as success.
    if(state_dir_.empty()) return true;
    std::string error;
    if(user_data_save(state_dir_, data_, &error)) return true;
    if(note_) note_("user data: " + error);
    return false;
}

const std::vector<uint8_t>& UserDataService::data() {
    // The file is read again so that changes made to it by the board's own commands are seen.
    if(!state_dir_.empty()) reload();
    return data_;
}

void UserDataService::send_message(BackupCmd cmd, uint32_t address, const uint8_t* data, size_t size) {
    // The buffer is zero-filled, so answers and the unused payload bytes are all zero.
    uint8_t message[kBackupMessageSize] = {};
    put_le32(message, static_cast<uint32_t>(cmd));
    put_le32(message + 4, address);
    put_le32(message + 8, static_cast<uint32_t>(size));
    if(size > 0) std::memcpy(message + 12, data, size);
    send_(message, sizeof(message));
}

void UserDataService::answer(BackupCmd cmd) {
    send_message(cmd, 0, nullptr, 0);
}

void UserDataService::message_received(const uint8_t* data, size_t size) {
    // Silent mode drops every message, including the note about a wrong size.
    if(silent_) return;
    if(size != kBackupMessageSize) {
        if(note_) note_("backup message of " + std::to_string(size) + " bytes ignored");
        return;
    }
    const auto cmd = static_cast<BackupCmd>(get_le32(data));
    const uint32_t address = get_le32(data + 4);
    const uint32_t block_size = get_le32(data + 8);
    // The Nack fault is checked before dispatch, so the chosen command is refused and changes no
    // state.
    if(nack_ && *nack_ == cmd) {
        answer(BackupCmd::Nack);
        return;
    }
    switch(cmd) {
    case BackupCmd::NwpInit:
        // the state folder may have changed since (the board's "backup data" command)
        initialised_ = state_dir_.empty() || reload();
        answer(initialised_ ? BackupCmd::Ask : BackupCmd::Nack);
        return;
    case BackupCmd::NwpDeinit:
        // The Ask or Nack answer reflects the state before deinit, and the service is
        // uninitialised afterwards either way.
        answer(initialised_ ? BackupCmd::Ask : BackupCmd::Nack);
        initialised_ = false;
        return;
    case BackupCmd::Read: {
        if(!initialised_) break;
        answer(BackupCmd::Ask);
        // Blocks go out with the offset as the address and the block length as the size; 20480
        // bytes make 40 full blocks, while the short fault's 20000 bytes make 39 blocks and a
        // final one of 32.
        const size_t total = short_stream_ ? kBackupShortStream : kUserDataSize;
        for(size_t offset = 0; offset < total; offset += kBackupBlockSize) {
            const size_t n = std::min(kBackupBlockSize, total - offset);
            send_message(BackupCmd::Read, static_cast<uint32_t>(offset), data_.data() + offset, n);
        }
        return;
    }
    case BackupCmd::UserDataWipe:
        if(!initialised_) break;
        // The data is filled with 0xFF, the value of erased flash, and then written to the file.
        std::fill(data_.begin(), data_.end(), 0xFF); // erased flash
        answer(store() ? BackupCmd::Ask : BackupCmd::Nack);
        return;
    case BackupCmd::Write:
        // The bounds check subtracts rather than adding address and size, which could wrap in 32
        // bits; for example, address 20000 with size 512 is refused because only 480 bytes remain.
        if(!initialised_ || block_size > kBackupBlockSize || address > kUserDataSize ||
           block_size > kUserDataSize - address)
            break;
        std::memcpy(data_.data() + address, data + 12, block_size);
        answer(store() ? BackupCmd::Ask : BackupCmd::Nack);
        return;
    default: break;
    }
    // A refused command, an uninitialised service, or an unknown command (Ask and Nack included)
    // ends up here.
    answer(BackupCmd::Nack);
}

bool UserDataService::control_event(const std::vector<std::string>& w) {
    if(w.size() < 3 || w[0] != "backup" || w[1] != "fault") return false;
    // Each of these words clears the Nack fault and sets exactly the flag it names, so faults
    // never combine.
    if(w.size() == 3 && (w[2] == "none" || w[2] == "short" || w[2] == "silent")) {
        nack_.reset();
        short_stream_ = w[2] == "short";
        silent_ = w[2] == "silent";
        return true;
    }
    if(w.size() == 4 && w[2] == "nack") {
        for(const CommandName& c : kCommandNames) {
            if(w[3] == c.name) {
                nack_ = c.cmd;
                // A Nack fault clears both the short and the silent fault.
                short_stream_ = silent_ = false;
                return true;
            }
        }
    }
    return false;
}

} // namespace coproc
