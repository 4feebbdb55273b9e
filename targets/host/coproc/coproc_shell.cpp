/*
 * Runs the co-processor's command shell over a message channel where each message is a status byte
 * (type in bits 7..6, payload length in bits 5..0) plus up to 63 payload bytes. Spawn opens a
 * session and prints the prompt, and Disconnect closes it. Data bytes are line-edited into `line_`
 * and echoed back. A carriage return hands the finished line to `run_line`, which answers `exit`,
 * `device_info`, `help` or an unknown command. Every reply goes through `send_text`, which splits
 * it into messages and passes each one to the `send_` callback.
 */
#include "coproc_shell.h"

#include "rps_image.h"

#include <cstdio>

namespace coproc {

namespace {

struct InfoRow {
    const char* key;
    const char* value;
};

// what the co-processor tells about itself
const InfoRow kDeviceInfo[] = {
    {"917_chip", "SiWx917 (board model)"},
    {"917_firmware_version", "model-1.0"},
    {"917_wlan_state", "off"},
    {"917_user_data_size", "20480"},
};

} // namespace

CoprocShell::CoprocShell(std::function<void(const uint8_t*, size_t)> send, std::string state_dir)
    : send_(std::move(send)), state_dir_(std::move(state_dir)) {}

void CoprocShell::send_control(CliMessageType type) {
    // A control message carries a zero length, so only the type bits are set; for example,
    // Disconnect (1) becomes 0x40.
    uint8_t status = static_cast<uint8_t>(type << 6);
    send_(&status, 1);
}

void CoprocShell::send_text(const std::string& text) {
    // Text is cut into chunks of at most 63 bytes, so 130 characters go out as messages of 63, 63
    // and 4 bytes; empty text sends nothing at all.
    for(size_t at = 0; at < text.size(); at += kCliPayloadMax) {
        size_t n = std::min(kCliPayloadMax, text.size() - at);
        uint8_t message[1 + kCliPayloadMax];
        // Here n is always 63 or less, so it fits the six length bits; a Data message of 5 bytes
        // starts with 0x85.
        message[0] = static_cast<uint8_t>((CliMessageData << 6) | n);
        text.copy(reinterpret_cast<char*>(message + 1), n, at);
        send_(message, n + 1);
    }
}

bool CoprocShell::message_received(const uint8_t* message, size_t size) {
    if(size < 1) return false;
    const unsigned type = message[0] >> 6, length = message[0] & 0x3F;
    // The status byte's length must match the bytes actually received; 0x83 needs exactly 4 bytes
    // in total.
    if(size != length + 1u) return false;
    switch(type) {
    case CliMessageSpawn:
        if(length != 0) return false;
        open_ = true;
        line_.clear();
        send_text(kCliPrompt);
        return true;
    case CliMessageDisconnect:
        if(length != 0) return false;
        open_ = false;
        line_.clear();
        return true;
    case CliMessageData:
        if(length == 0) return false;
        if(!open_) return true; // nobody to talk to: dropped
        // The loop checks `open_` on every byte because `exit` or Ctrl-D closes the session, and
        // any bytes after that in the same message are ignored.
        for(size_t i = 1; i < size && open_; i++) {
            char c = static_cast<char>(message[i]);
            if(c == '\r') {
                send_text("\r\n");
                std::string line;
                // Swapping empties `line_` before the command runs, so the next line starts fresh.
                line.swap(line_);
                run_line(line);
            } else if(c == '\x03') {
                line_.clear();
                send_text("^C");
                send_text(kCliPrompt);
            } else if(c == '\x04') {
                run_line("exit");
            } else if(c == '\x7f' || c == '\b') {
                if(!line_.empty()) {
                    line_.pop_back();
                    // Backspace, space, backspace erases the echoed character on the terminal.
                    send_text("\b \b");
                }
            } else if(c >= ' ' && c < '\x7f' && line_.size() < 256) {
                line_ += c;
                send_text(std::string(1, c));
            }
        }
        return true;
    default: return false;
    }
}

void CoprocShell::run_line(const std::string& raw) {
    // Only spaces are trimmed; a line of nothing but spaces becomes empty and gets just a new
    // prompt.
    size_t first = raw.find_first_not_of(' '), last = raw.find_last_not_of(' ');
    std::string line = first == std::string::npos ? "" : raw.substr(first, last - first + 1);
    if(line == "exit") {
        open_ = false;
        send_text("Bye\r\n");
        send_control(CliMessageDisconnect);
        return;
    }
    std::string out;
    if(line == "device_info") {
        char row[128];
        for(const auto& info : kDeviceInfo) {
            // Keys are padded to 30 columns; a row longer than 127 characters is truncated by
            // snprintf.
            std::snprintf(row, sizeof(row), "%-30s: %s\r\n", info.key, info.value);
            out += row;
        }
        // the images the boot loader installed last
        const std::pair<const char*, RpsKind> images[] = {{"917_app_version", RpsKind::Application},
                                                          {"917_stack_version", RpsKind::WirelessStack}};
        for(const auto& [key, kind] : images) {
            std::snprintf(row, sizeof(row), "%-30s: %s\r\n", key, rps_installed_version(state_dir_, kind).c_str());
            out += row;
        }
    } else if(line == "help") {
        out = "device_info - what this chip is\r\nexit - end the session\r\n";
    } else if(!line.empty()) {
        out = "Unknown command: " + line + "\r\n";
    }
    // Each command's output, even an empty one, is followed by the prompt.
    send_text(out + kCliPrompt);
}

} // namespace coproc
