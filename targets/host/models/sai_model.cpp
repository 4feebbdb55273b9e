/*
 * Plays a caller-owned ring of samples in real time on a worker thread and mirrors what it plays
 * into an optional WAV file. set_buffer must come before start, which does nothing without a
 * buffer of at least two samples. The thread alternates halves: it copies each half when its turn
 * begins, waits out its playing time, then appends it to the writer and calls the event handler.
 * One mutex guards the buffer, handler, writer and stop flag, and the thread lets go of it only
 * while waiting and while the handler runs.
 */
#include "sai_model.h"

#include <chrono>
#include <cstring>

namespace board {

WavWriter::~WavWriter() {
    close();
}

bool WavWriter::open(const std::string& path, uint32_t sample_rate) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if(file_ == nullptr) return false;
    sample_rate_ = sample_rate;
    samples_ = 0;
    write_header();
    return true;
}

static void put32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WavWriter::write_header() {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
                     1,   0,   0,   0,   0, 0, 0, 0, 0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    // There are two bytes per mono sample: 44100 samples give 88200 data bytes and 88236 in the
    // field at offset 4.
    uint32_t data_bytes = static_cast<uint32_t>(samples_ * 2);
    put32(h + 4, 36 + data_bytes);
    put32(h + 24, sample_rate_);
    put32(h + 28, sample_rate_ * 2);
    put32(h + 40, data_bytes);
    // The header is rewritten in place, then the position returns to the end so the next append
    // follows the data.
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof(h), file_);
    std::fseek(file_, 0, SEEK_END);
}

void WavWriter::append(const int16_t* samples, size_t count) {
    if(file_ == nullptr) return;
    uint8_t bytes[2];
    for(size_t i = 0; i < count; i++) {
        bytes[0] = static_cast<uint8_t>(samples[i]);
        bytes[1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
        std::fwrite(bytes, 1, 2, file_);
    }
    samples_ += count;
    write_header(); // keep the file valid even if the program ends abruptly
    std::fflush(file_);
}

void WavWriter::close() {
    if(file_ == nullptr) return;
    write_header();
    std::fclose(file_);
    file_ = nullptr;
}

SaiModel::~SaiModel() {
    stop();
}

void SaiModel::set_buffer(const int16_t* buffer, size_t depth) {
    std::lock_guard lock(mutex_);
    buffer_ = buffer;
    depth_ = depth;
}

void SaiModel::set_event_handler(EventHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool SaiModel::set_wav_output(const std::string& path) {
    std::lock_guard lock(mutex_);
    if(path.empty()) {
        wav_.close();
        return true;
    }
    return wav_.open(path, kSampleRate);
}

void SaiModel::start() {
    // Stopping first means a second start restarts from the buffer's beginning on a fresh thread
    // instead of adding another.
    stop();
    std::lock_guard lock(mutex_);
    if(buffer_ == nullptr || depth_ < 2) return;
    stop_requested_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void SaiModel::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    // Joining is skipped when stop runs on the playing thread itself, for instance from the event
    // handler, since a thread cannot join itself.
    if(thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    running_ = false;
}

void SaiModel::run() {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    const size_t half = depth_ / 2;
    half_copy_.resize(half);
    auto next = clock::now();
    for(unsigned part = 0; !stop_requested_; part ^= 1) {
        // the DMA reads the half while it plays; take it as it is when its turn starts
        std::memcpy(half_copy_.data(), buffer_ + part * half, half * sizeof(int16_t));
        // The deadline advances from the previous deadline, not from now, so time spent in the
        // handler does not add up as drift. For example, half 512 waits 512000000 / 44100 = 11609
        // µs.
        next += std::chrono::microseconds(half * 1000000ULL / kSampleRate);
        // This is true only when stop was asked for; that half is then neither written nor
        // signalled.
        if(wake_.wait_until(lock, next, [this] { return stop_requested_; })) break;
        wav_.append(half_copy_.data(), half);
        played_ += half;
        EventHandler handler = handler_;
        lock.unlock();
        // The handler is a copy called with the lock released, so it may call set_buffer,
        // set_event_handler or stop without deadlocking.
        if(handler) handler(part == 0 ? Event::HalfTransfer : Event::TransferComplete);
        lock.lock();
    }
}

} // namespace board
