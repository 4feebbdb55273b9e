#pragma once

// The co-processor's 20480 bytes of user data and its side of the backup channel. The main side
// sends 524-byte messages (command, address, size, 512 data bytes, little-endian); each command
// is answered with Ask or Nack, and after Ask to Read the whole block follows as Read messages
// of 512 bytes. The data lives in a file of the state folder (random at first use) so that it
// survives restarts of the model, as the co-processor's flash would.
//
// Faults for tests, set with control lines:
//   backup fault none                  answer normally again
//   backup fault nack <init|deinit|read|write|wipe>   answer that command with Nack
//   backup fault short                 stream only 20000 bytes after Ask to Read
//   backup fault silent                answer no backup message at all

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace coproc {

constexpr size_t kUserDataSize = 20480;
constexpr size_t kBackupMessageSize = 524;
constexpr size_t kBackupBlockSize = 512;
/// What the "short" fault streams before it stops.
constexpr size_t kBackupShortStream = 20000;

enum class BackupCmd : uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
};

/// The file of the state folder that holds the user data.
std::string user_data_path(const std::string& state_dir);
/// Reads the user data; a missing file, or one of the wrong size, is made anew with random bytes
/// (the co-processor's first power-on). False with `error` when the file cannot be written.
bool user_data_load(const std::string& state_dir, std::vector<uint8_t>& data, std::string* error);
/// Replaces the file with `data` (kUserDataSize bytes) through a temporary file, so a reader
/// never sees half of it.
bool user_data_save(const std::string& state_dir, const std::vector<uint8_t>& data, std::string* error);

class UserDataService {
public:
    using Send = std::function<void(const uint8_t* message, size_t size)>;
    using Note = std::function<void(const std::string& text)>;

    /// `state_dir` empty: the data lives in memory only (random).
    UserDataService(std::string state_dir, Send send, Note note);

    /// One message from the main side.
    void message_received(const uint8_t* data, size_t size);
    /// "backup fault ..." (words split on blanks); false when the words mean nothing here.
    bool control_event(const std::vector<std::string>& words);

    /// The data as the co-processor holds it now (read again from the state folder).
    const std::vector<uint8_t>& data();

private:
    void answer(BackupCmd cmd);
    void send_message(BackupCmd cmd, uint32_t address, const uint8_t* data, size_t size);
    bool reload();
    bool store();

    std::string state_dir_;
    Send send_;
    Note note_;
    std::vector<uint8_t> data_;
    bool initialised_ = false;
    std::optional<BackupCmd> nack_;
    bool short_stream_ = false;
    bool silent_ = false;
};

} // namespace coproc
