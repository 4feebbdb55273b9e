#pragma once

// Serial audio interface with its circular DMA: plays a buffer of 16-bit mono samples round
// and round at 44.1 kHz in real time, signalling the end of each half (half transfer, then
// transfer complete). What it plays can be written to a WAV file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace board {

class WavWriter {
public:
    ~WavWriter();
    bool open(const std::string& path, uint32_t sample_rate);
    void append(const int16_t* samples, size_t count);
    void close();
    bool is_open() const { return file_ != nullptr; }

private:
    void write_header();
    FILE* file_ = nullptr;
    uint32_t sample_rate_ = 0;
    uint64_t samples_ = 0;
};

class SaiModel {
public:
    static constexpr uint32_t kSampleRate = 44100;
    enum class Event { HalfTransfer = 0, TransferComplete = 1 };
    using EventHandler = std::function<void(Event event)>;

    ~SaiModel();
    void set_buffer(const int16_t* buffer, size_t depth);
    void set_event_handler(EventHandler handler);
    /// Starts the circular transfer from the buffer's beginning.
    void start();
    void stop();
    bool running() const { return running_; }
    /// Writes what is played from now on to `path` (empty: nowhere).
    bool set_wav_output(const std::string& path);
    uint64_t samples_played() const { return played_; }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    const int16_t* buffer_ = nullptr;
    size_t depth_ = 0;
    EventHandler handler_;
    std::atomic<bool> running_{false};
    bool stop_requested_ = false;
    std::atomic<uint64_t> played_{0};
    WavWriter wav_;
    std::vector<int16_t> half_copy_;
};

} // namespace board
