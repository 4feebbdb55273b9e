#pragma once

// The boot loader's Kermit receiver: takes one file (Send-Init, file header, data, EOF, break)
// with long packets and type-1 checks. Every packet's checks and sequence number are verified;
// a damaged or unexpected packet is answered with a NAK, silence with a NAK after the sender's
// time-out, and too many of either give the transfer up.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace coproc {

class KermitReceiver {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Busy, Done, Failed };
    /// Faults of a misbehaving boot loader, for the board's fault injection.
    enum class Fault { None, NakFirstData, BadSequenceFirstData };

    static constexpr size_t kMaxLong = 9024;     // longest packet this side takes
    static constexpr size_t kMaxFile = 8u << 20; // larger than any image the co-processor holds
    static constexpr int kMaxRetries = 5;

    explicit KermitReceiver(std::function<void(const uint8_t* data, size_t size)> send, Fault fault = Fault::None);

    /// Bytes from the sender.
    Outcome feed(const uint8_t* data, size_t size, Clock::time_point now = Clock::now());
    /// Time-outs: NAKs the packet awaited when the sender has been silent too long.
    Outcome poll(Clock::time_point now = Clock::now());
    Clock::time_point deadline() const { return deadline_; }

    Outcome outcome() const { return outcome_; }
    const std::vector<uint8_t>& file() const { return file_; }
    const std::string& file_name() const { return file_name_; }
    /// Why the transfer failed.
    const std::string& error() const { return error_; }

private:
    enum class Phase { Init, FileHeader, Data, Finished };
    enum class Field { Mark, Len, Seq, Type, LenX1, LenX2, HeaderCheck, Data };

    void byte(uint8_t b, Clock::time_point now);
    void packet(Clock::time_point now);
    void answer(char type, unsigned seq, const std::vector<uint8_t>& data = {});
    void nak(const std::string& why);
    void fail(const std::string& why);
    bool decode_into(std::vector<uint8_t>& out);

    std::function<void(const uint8_t*, size_t)> send_;
    Fault fault_;
    Outcome outcome_ = Outcome::Busy;
    Phase phase_ = Phase::Init;
    unsigned expected_seq_ = 0;
    int retries_ = 0;
    std::chrono::seconds timeout_{5};
    Clock::time_point deadline_;
    uint8_t qctl_ = '#';
    std::vector<uint8_t> last_answer_;
    bool data_seen_ = false;

    // the packet being read
    Field field_ = Field::Mark;
    unsigned sum_ = 0;
    unsigned seq_ = 0;
    uint8_t type_ = 0;
    size_t length_ = 0; // bytes after TYPE (or after HCHECK), check included
    std::vector<uint8_t> body_;

    std::vector<uint8_t> file_;
    std::string file_name_;
    std::string error_;
};

} // namespace coproc
