/*
 * Receives one Kermit file transfer. `feed` passes each byte to `byte`, a state machine over the
 * packet fields that accumulates the checksum and the body. A complete packet goes to `packet`,
 * which verifies the block check and the sequence number, then acts on the packet type according
 * to the phase (Init, FileHeader, Data, Finished). Replies are built by `answer`. `nak` asks for a
 * packet again and counts retries, while `fail` sends an error packet and ends the transfer. The
 * caller must call `poll` regularly so that silence past `deadline_` is NAKed.
 */
#include "kermit_receiver.h"

namespace coproc {

namespace {

constexpr uint8_t kMark = 0x01;

// Maps 0..94 to a printable character, so 0 becomes ' ' and 94 becomes '~'.
uint8_t to_char(unsigned x) {
    return static_cast<uint8_t>(x + 32);
}

unsigned un_char(uint8_t c) {
    return static_cast<unsigned>(c) - 32u;
}

// block check type 1: the sum with its top two bits folded in, six bits, printable
uint8_t block_check(unsigned sum) {
    // For example, a sum of 0x1A5 (421) has top bits 0x80, which adds 2 to give 423; 423 & 63 is
    // 39, and to_char(39) is 'G'.
    return to_char((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

bool printable(uint8_t c) {
    return c >= 32 && c < 127;
}

} // namespace

KermitReceiver::KermitReceiver(std::function<void(const uint8_t*, size_t)> send, Fault fault)
    : send_(std::move(send)), fault_(fault), deadline_(Clock::now() + timeout_) {}

KermitReceiver::Outcome KermitReceiver::feed(const uint8_t* data, size_t size, Clock::time_point now) {
    // Bytes that arrive after the outcome leaves Busy are not consumed.
    for(size_t i = 0; i < size && outcome_ == Outcome::Busy; i++) byte(data[i], now);
    return outcome_;
}

KermitReceiver::Outcome KermitReceiver::poll(Clock::time_point now) {
    // A time-out makes the parser wait for a new mark, moves the deadline forward, and counts as a
    // retry through `nak`.
    if(outcome_ == Outcome::Busy && now >= deadline_) {
        field_ = Field::Mark;
        deadline_ = now + timeout_;
        nak("time-out");
    }
    return outcome_;
}

void KermitReceiver::byte(uint8_t b, Clock::time_point now) {
    if(b == kMark) { // a mark always starts a packet: control bytes never occur inside one
        field_ = Field::Len;
        sum_ = 0;
        body_.clear();
        return;
    }
    switch(field_) {
    case Field::Mark: return; // noise between packets, the terminator included
    case Field::Len: {
        const unsigned len = un_char(b);
        // LEN 0 marks an extended-length packet; otherwise LEN must be 3..94, and `length_` = LEN
        // − 2 counts the data plus the check, so LEN '#' (3) leaves only the check byte.
        if(!printable(b) || (len != 0 && (len < 3 || len > 94))) return nak("bad length");
        sum_ += b;
        length_ = len == 0 ? 0 : len - 2; // after TYPE: data and the check
        field_ = Field::Seq;
        return;
    }
    case Field::Seq:
        if(!printable(b) || un_char(b) > 63) return nak("bad sequence field");
        sum_ += b;
        seq_ = un_char(b);
        field_ = Field::Type;
        return;
    case Field::Type:
        sum_ += b;
        type_ = b;
        field_ = length_ == 0 ? Field::LenX1 : Field::Data;
        return;
    case Field::LenX1:
        sum_ += b;
        // The extended length is LENX1 × 95 + LENX2; '~' '~' gives 94 × 95 + 94 = 9024, which is
        // exactly kMaxLong.
        length_ = un_char(b) * 95;
        field_ = Field::LenX2;
        return;
    case Field::LenX2:
        sum_ += b;
        length_ += un_char(b);
        field_ = Field::HeaderCheck;
        return;
    case Field::HeaderCheck:
        // The header check covers LEN through LENX2; its own byte is then added, so the final
        // block check covers it too.
        if(b != block_check(sum_)) return nak("header check");
        if(length_ < 1 || length_ > kMaxLong) return nak("long packet length");
        sum_ += b;
        field_ = Field::Data;
        return;
    case Field::Data:
        body_.push_back(b);
        // Because `length_` includes the check byte, the packet is complete on its last counted
        // byte, and the CR that follows is skipped as noise.
        if(body_.size() == length_) {
            field_ = Field::Mark;
            packet(now);
        }
        return;
    }
}

void KermitReceiver::packet(Clock::time_point now) {
    const uint8_t check = body_.back();
    body_.pop_back();
    unsigned sum = sum_;
    for(uint8_t b : body_) sum += b;
    // `sum_` already holds the header bytes, so only the data bytes are added here.
    if(check != block_check(sum)) return nak("block check");
    deadline_ = now + timeout_;
    // our answer to the sender's previous packet went missing: the same answer again
    if(seq_ == (expected_seq_ + 63) % 64 && !last_answer_.empty()) {
        send_(last_answer_.data(), last_answer_.size());
        return;
    }
    if(seq_ != expected_seq_) return nak("out of sequence");

    switch(type_) {
    case 'S': {
        if(phase_ != Phase::Init) return fail("Send-Init in the middle of a transfer");
        // From Send-Init: the second byte is the sender's time-out in seconds, the sixth is the
        // control-quote character (a space keeps '#'), and the tenth is a capability mask in which
        // 2 offers long packets.
        if(body_.size() >= 2 && un_char(body_[1]) > 0) timeout_ = std::chrono::seconds(un_char(body_[1]));
        if(body_.size() >= 6 && body_[5] != ' ') qctl_ = body_[5];
        const bool long_packets = body_.size() >= 10 && (un_char(body_[9]) & 2) != 0;
        if(!long_packets) return fail("sender has no long packets");
        deadline_ = now + timeout_;
        // The last two bytes advertise kMaxLong as 9024 / 95 = 94 and 9024 % 95 = 94, both encoded
        // as '~'.
        answer('Y', seq_,
               {to_char(94), to_char(5), to_char(0), '@', to_char(13), qctl_, 'N', '1', ' ', to_char(2), to_char(0),
                to_char(kMaxLong / 95), to_char(kMaxLong % 95)});
        phase_ = Phase::FileHeader;
        break;
    }
    case 'F': {
        if(phase_ != Phase::FileHeader) return fail("file header out of place");
        std::vector<uint8_t> name;
        if(!decode_into(name)) return nak("bad quoting");
        file_name_.assign(name.begin(), name.end());
        answer('Y', seq_);
        phase_ = Phase::Data;
        break;
    }
    case 'D': {
        if(phase_ != Phase::Data) return fail("data out of place");
        // The injected faults act only on the first data packet; each sends its answer and then
        // ends the transfer.
        if(!data_seen_) {
            data_seen_ = true;
            if(fault_ == Fault::NakFirstData) {
                answer('N', seq_);
                outcome_ = Outcome::Failed;
                error_ = "refused the data";
                return;
            }
            if(fault_ == Fault::BadSequenceFirstData) {
                answer('Y', (seq_ + 5) % 64);
                outcome_ = Outcome::Failed;
                error_ = "answered out of sequence";
                return;
            }
        }
        if(!decode_into(file_)) return nak("bad quoting");
        if(file_.size() > kMaxFile) return fail("file too large");
        answer('Y', seq_);
        break;
    }
    case 'Z':
        if(phase_ != Phase::Data) return fail("end of file out of place");
        // An EOF packet whose data is 'D' means the sender discarded the file.
        if(!body_.empty() && body_[0] == 'D') return fail("sender discarded the file");
        answer('Y', seq_);
        phase_ = Phase::Finished;
        break;
    case 'B':
        if(phase_ != Phase::Finished && phase_ != Phase::FileHeader) return fail("break out of place");
        answer('Y', seq_);
        // A break that comes straight after Send-Init is still acknowledged, but it ends the
        // transfer as failed.
        outcome_ = phase_ == Phase::Finished ? Outcome::Done : Outcome::Failed;
        if(outcome_ == Outcome::Failed) error_ = "no file sent";
        break;
    case 'E':
        outcome_ = Outcome::Failed;
        // An error packet ends the transfer with no answer and without advancing the sequence
        // number.
        error_ = "sender gave up: " + std::string(body_.begin(), body_.end());
        return;
    default: return fail(std::string("unexpected packet type ") + static_cast<char>(type_));
    }
    // The sequence advances and retries reset only after a packet has been handled successfully.
    expected_seq_ = (seq_ + 1) % 64;
    retries_ = 0;
}

bool KermitReceiver::decode_into(std::vector<uint8_t>& out) {
    for(size_t i = 0; i < body_.size(); i++) {
        uint8_t c = body_[i];
        // After the quote character, a byte whose low seven bits fall in 0x3F..0x5F has bit 6
        // flipped, so "#M" gives 0x0D; "##" gives '#' unchanged, and a quote as the last byte is
        // rejected.
        if(c == qctl_) {
            if(++i == body_.size()) return false;
            c = body_[i];
            const uint8_t low = c & 0x7F;
            if(low >= 0x3F && low <= 0x5F) c ^= 0x40; // a quoted control byte
        }
        out.push_back(c);
    }
    return true;
}

void KermitReceiver::answer(char type, unsigned seq, const std::vector<uint8_t>& data) {
    // LEN counts the data plus SEQ, TYPE and the check, so an empty ACK has LEN '#'; the checksum
    // starts at LEN, leaves out the mark, and the packet ends with CR.
    std::vector<uint8_t> p = {kMark, to_char(static_cast<unsigned>(data.size()) + 3), to_char(seq),
                              static_cast<uint8_t>(type)};
    p.insert(p.end(), data.begin(), data.end());
    unsigned sum = 0;
    for(size_t i = 1; i < p.size(); i++) sum += p[i];
    p.push_back(block_check(sum));
    p.push_back(0x0D);
    send_(p.data(), p.size());
    // Only ACKs are stored for resending a lost answer; NAKs and error packets are not.
    if(type == 'Y') last_answer_ = p;
}

void KermitReceiver::nak(const std::string& why) {
    field_ = Field::Mark;
    error_ = why;
    // Consecutive NAKs and time-outs share one counter, so the sixth one in a row fails the
    // transfer.
    if(++retries_ > kMaxRetries) return fail("too many retries, last: " + why);
    answer('N', expected_seq_);
}

void KermitReceiver::fail(const std::string& why) {
    outcome_ = Outcome::Failed;
    error_ = why;
    // Keeping the text to 80 bytes holds the error packet's LEN at no more than 83, within the 94
    // limit.
    const std::string text = why.substr(0, 80);
    answer('E', expected_seq_, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace coproc
