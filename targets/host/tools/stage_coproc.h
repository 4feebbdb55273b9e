#pragma once

// The updater stage's side of the co-processor: it starts the co-processor model the way the
// board does (its ends of the serial lines on descriptors 3 to 6), held in its boot loader, talks
// the boot loader's dialogue on Usart2 and sends each image with the firmware's Kermit sender.
// Stopping it leaves the co-processor to start normally with the next run of the firmware.

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace stage {

class StageCoproc {
public:
    using Say = std::function<void(const std::string& text)>;

    explicit StageCoproc(Say say) : say_(std::move(say)) {}
    ~StageCoproc() { stop(); }
    StageCoproc(const StageCoproc&) = delete;
    StageCoproc& operator=(const StageCoproc&) = delete;

    /// Starts `program` for the state folder `state_dir` in its boot loader, waits for its
    /// leader prompt and raises the line to the fastest speed. False with a reason otherwise.
    bool start(const std::string& program, const std::string& state_dir, std::string* error);
    /// Installs one image (wireless stack or application) and returns to the loader's menu.
    /// `install_timeout_ms`: how long the loader may take to check and keep the image.
    bool install(const std::vector<uint8_t>& image, bool stack, int install_timeout_ms, std::string* error);
    /// Takes the co-processor out of its boot loader (the process ends; the firmware starts
    /// it anew in normal operation).
    void stop();

private:
    bool receive(int timeout_ms);
    bool wait_for(const std::string& text, int idle_ms, std::string* error);
    bool send(const std::string& text);
    bool send_bytes(const uint8_t* data, size_t size);

    Say say_;
    pid_t pid_ = -1;
    int link_ = -1;    // Usart1: kept open, never read (the loader does not use the link)
    int boot_ = -1;    // Usart2
    int lines_ = -1;   // shared request line
    int control_ = -1; // board control events
    uint32_t baud_ = 115200;
    std::string rx_;

    friend struct KermitIo;
};

} // namespace stage
