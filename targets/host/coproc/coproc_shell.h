#pragma once

// The co-processor's own little shell on the command-line channel. Messages are one status
// byte (type in bits 7..6, payload length in bits 5..0) and up to 63 bytes of text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace coproc {

enum CliMessageType : uint8_t {
    CliMessageSpawn = 0,
    CliMessageDisconnect = 1,
    CliMessageData = 2,
};

constexpr size_t kCliPayloadMax = 63;
constexpr const char* kCliPrompt = "\r\n917>: ";

class CoprocShell {
public:
    /// `send` gets whole messages (status byte and payload) for the link; the installed images
    /// are read from `state_dir`.
    explicit CoprocShell(std::function<void(const uint8_t* message, size_t size)> send, std::string state_dir = "");

    /// One message from the main side. False for a malformed one (ignored).
    bool message_received(const uint8_t* message, size_t size);
    bool open() const { return open_; }

private:
    void send_text(const std::string& text);
    void send_control(CliMessageType type);
    void run_line(const std::string& line);

    std::function<void(const uint8_t*, size_t)> send_;
    std::string state_dir_;
    bool open_ = false;
    std::string line_;
};

} // namespace coproc
