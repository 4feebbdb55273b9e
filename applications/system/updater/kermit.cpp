// Kermit sender: Send-Init, the file header, the file in extended data packets, EOF and Break,
// each sent once its predecessor has been acknowledged. The answers are parsed byte by byte;
// anything but the expected ACK ends the transfer (the boot loader does not retransmit, and the
// updater starts the whole run again instead).

#include "kermit_i.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#define TAG "Kermit"

namespace {

// Two base-95 digits of at most 94 each: 94 × 95 + 94 = 9024, the same as the default extended
// length.
constexpr uint32_t kExtLengthLimit = 94 * 95 + 94; // the most LENX1/LENX2 can express
constexpr size_t kExtHeader = 7;                   // MARK LEN SEQ TYPE LENX1 LENX2 HCHECK
constexpr size_t kPacketTrailer = 2;               // CHECK EOL
// Sent without its terminator, as sizeof minus one, which is 10 bytes.
constexpr const char kFileName[] = "FIRMWA.RPS";

// A partial write by comms_send counts as a failure, as the receiver would see a broken packet.
bool send_packet(kermit_t* kermit) {
    QUON_LOG_T(TAG, "Sending %d bytes", static_cast<int>(kermit->packet.size));
    const size_t sent = kermit->io.comms_send(kermit->context, kermit->packet.bytes, kermit->packet.size);
    return sent == kermit->packet.size;
}

// Reads at most half the extended data length because quoting can double every byte. With 9024, at
// most 4512 bytes are read and at most 9024 are encoded. read_capacity is kExtLengthLimit / 2 and
// max_ext never exceeds that limit, so the read fits read_buffer.
bool send_file_data(kermit_t* kermit) {
    const size_t got =
        kermit->io.src_file_read(kermit->context, kermit->read_buffer, kermit->max_ext_packet_length / 2);
    quon_check(got <= kermit->max_ext_packet_length / 2);
    // A zero-byte read ends the file. The state moves to EOF so the EOF's ACK is answered with
    // Break. The empty normal packet cannot exceed the length limit, so the build result is not
    // checked.
    if(got == 0) {
        QUON_LOG_D(TAG, "EOF packet");
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
        kermit_build_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0, false);
        return send_packet(kermit);
    }
    // encoded straight into the packet's data area, behind the extended header
    uint8_t* encoded = kermit->packet.bytes + kExtHeader;
    const size_t size = kermit_encode(kermit->read_buffer, got, encoded);
    // kermit_build_packet sees data already at p + at and skips the copy. It returns false only if
    // the encoded size exceeds max_ext_packet_length.
    if(!kermit_build_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, size, true)) return false;
    return send_packet(kermit);
}

// Each ACK advances the transfer exactly one step, chosen by the state the previous send left.
// This is the only place besides kermit_start that sends a packet.
bool process_ack(kermit_t* kermit) {
    kermit_rx_t* rx = &kermit->rx;
    switch(kermit->file_transfer_state) {
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS: {
        if(rx->length != KERMIT_SEND_INIT_FIELDS) {
            QUON_LOG_E(TAG, "Invalid ACK packet size: %ld", static_cast<long>(rx->length));
            return false;
        }
        // The receiver's ACK uses the Send-Init layout: field 0 is MAXL, fields 11 and 12 are
        // MAXLX1 and MAXLX2 in base 95. For example, unchar values 1 and 3 give 1 × 95 + 3 = 98.
        const uint32_t max_len = kermit_unchar(rx->contents[0]);
        const uint32_t max_ext = kermit_unchar(rx->contents[11]) * 95u + kermit_unchar(rx->contents[12]);
        // A receiver that cannot take two data bytes per packet would make every read empty
        // and end the file at once: refused rather than sending an empty image.
        if(max_len < 3 || max_len > 94 || max_ext < 2 || max_ext > kExtLengthLimit) {
            QUON_LOG_E(TAG, "Invalid lengths in ACK: %lu, %lu", static_cast<unsigned long>(max_len),
                       static_cast<unsigned long>(max_ext));
            return false;
        }
        // The receiver's values replace the defaults for both building packets and checking
        // incoming LEN.
        kermit->max_packet_length = max_len;
        kermit->max_ext_packet_length = max_ext;
        QUON_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", static_cast<long>(max_len),
                   static_cast<long>(max_ext));
        // Set before the File packet goes out, so its ACK reads the first chunk of data.
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
        if(!kermit_build_packet(kermit, KERMIT_PACKET_TYPE_FILE, reinterpret_cast<const uint8_t*>(kFileName),
                                sizeof(kFileName) - 1, false))
            return false;
        return send_packet(kermit);
    }
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA: return send_file_data(kermit);
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
        kermit_build_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0, false);
        return send_packet(kermit);
    // The Break's ACK sends nothing and makes kermit_is_active return false.
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        QUON_LOG_I(TAG, "File transfer done");
        return true;
    // An ACK in IDLE or DONE, or in any other state, ends the transfer.
    default:
        QUON_LOG_E(TAG, "Invalid state for ACK packet: %d", static_cast<int>(kermit->file_transfer_state));
        return false;
    }
}

bool process_packet(kermit_t* kermit) {
    kermit_rx_t* rx = &kermit->rx;
    // seq_counter was already advanced when the last packet was built, so its ACK must carry
    // seq_counter − 1 modulo 64. After Send-Init with sequence 0 the counter is 1, and an ACK with
    // 0 gives (0 + 1) & 0x3F = 1. At the wrap, an ACK with 63 gives 64 & 0x3F = 0.
    if(((rx->seq + 1u) & 0x3F) != kermit->seq_counter) {
        QUON_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    switch(rx->type) {
    case KERMIT_PACKET_TYPE_NAK: QUON_LOG_E(TAG, "NAK received"); return false;
    case KERMIT_PACKET_TYPE_ACK: return process_ack(kermit);
    default:
        // The type is shown as a character only when it is printable ASCII.
        QUON_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", rx->type >= 0x20 && rx->type < 0x7F ? rx->type : '?',
                   rx->type);
        return false;
    }
}

// Leaves the parser in ERROR, where feed_byte's default branch refuses every later byte until
// kermit_reset_state.
bool fail(kermit_rx_t* rx) {
    rx->state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

bool feed_byte(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t* rx = &kermit->rx;
    switch(rx->state) {
    // Bytes before MARK are skipped, so line noise between packets is ignored.
    case KERMIT_PACKET_STATE_WAIT_MARK:
        if(byte == KERMIT_MARK) rx->state = KERMIT_PACKET_STATE_WAIT_LEN;
        return true;
    case KERMIT_PACKET_STATE_WAIT_LEN: {
        // unchar on a byte below 32 wraps: 0x0D gives 237, which fails the upper check. A valid
        // LEN such as 0x2F gives 15, so 12 data bytes follow SEQ and TYPE. The upper check also
        // keeps length − 3 within rx.contents.
        const unsigned length = kermit_unchar(byte);
        if(length > kermit->max_packet_length) {
            QUON_LOG_E(TAG, "Invalid packet length: %u > %lu", length,
                       static_cast<unsigned long>(kermit->max_packet_length));
            return fail(rx);
        }
        if(length < 3) {
            QUON_LOG_E(TAG, "Invalid packet length: %u < 3", length);
            return fail(rx);
        }
        rx->length = static_cast<uint8_t>(length - 3);
        rx->received = 0;
        // The running sum starts from the LEN character as sent, not its unchar'ed value, as the
        // block check covers transmitted characters.
        rx->check_sum_run = byte;
        rx->state = KERMIT_PACKET_STATE_WAIT_SEQ;
        return true;
    }
    case KERMIT_PACKET_STATE_WAIT_SEQ:
        rx->seq = kermit_unchar(byte);
        rx->check_sum_run = static_cast<uint8_t>(rx->check_sum_run + byte);
        rx->state = KERMIT_PACKET_STATE_WAIT_TYPE;
        return true;
    case KERMIT_PACKET_STATE_WAIT_TYPE:
        rx->type = byte;
        rx->check_sum_run = static_cast<uint8_t>(rx->check_sum_run + byte);
        rx->state = rx->length > 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CONTENTS:
        // An EOL before the last data byte is refused as a cut-off packet. As the last data byte
        // it is accepted and the checksum decides.
        if(byte == KERMIT_EOL && rx->received + 1u < rx->length) {
            QUON_LOG_E(TAG, "Unexpected end of packet in contents");
            return fail(rx);
        }
        rx->contents[rx->received++] = byte;
        rx->check_sum_run = static_cast<uint8_t>(rx->check_sum_run + byte);
        if(rx->received == rx->length) rx->state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CHECKSUM: {
        rx->checksum = kermit_unchar(byte);
        // the sum is kept modulo 256, which is all the type-1 check folds
        const uint8_t s = rx->check_sum_run;
        // For example, s = 197 (0xC5) has top bits 3, and (197 + 3) & 0x3F = 8.
        const uint8_t expected = static_cast<uint8_t>((s + ((s & 0xC0) >> 6)) & 0x3F);
        if(rx->checksum != expected) {
            QUON_LOG_E(TAG, "Invalid checksum: %02x, expected %02x", rx->checksum, expected);
            return fail(rx);
        }
        rx->state = KERMIT_PACKET_STATE_WAIT_END;
        return true;
    }
    case KERMIT_PACKET_STATE_WAIT_END:
        if(byte != KERMIT_EOL) {
            QUON_LOG_E(TAG, "Invalid end of packet");
            return fail(rx);
        }
        // The state goes back to WAIT_MARK before processing, so a handled ACK leaves the parser
        // ready for the next packet, and a failure overrides it with ERROR.
        rx->state = KERMIT_PACKET_STATE_WAIT_MARK;
        if(!process_packet(kermit)) return fail(rx);
        return true;
    default:
        QUON_LOG_E(TAG, "Error state");
        QUON_LOG_E(TAG, "Invalid state: %d", static_cast<int>(rx->state));
        return false;
    }
}

} // namespace

extern "C" {

// Sums the bytes, adds the top two bits of the low byte and keeps six bits, then tochar makes a
// printable character from 32 to 95.
uint8_t kermit_check_byte(const uint8_t* data, size_t size) {
    uint32_t s = 0;
    for(size_t i = 0; i < size; i++) s += data[i];
    return kermit_tochar((s + ((s & 0xC0) >> 6)) & 0x3F);
}

// A quoted byte becomes '#' followed by the byte XOR 0x40. 0x0D becomes "#M", 0x85 becomes '#' and
// 0xC5, and '#' itself becomes "##". Bytes 0xA0 to 0xFF go unchanged as Send-Init offers no 8-bit
// quoting.
size_t kermit_encode(const uint8_t* data, size_t size, uint8_t* out) {
    size_t n = 0;
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        // C0 controls, DEL and C1 controls; 0xFF is sent as it is
        if(byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
            out[n++] = KERMIT_QCTL;
            out[n++] = byte ^ 0x40;
        } else if(byte == KERMIT_QCTL) {
            out[n++] = KERMIT_QCTL;
            out[n++] = KERMIT_QCTL;
        } else {
            out[n++] = byte;
        }
    }
    return n;
}

bool kermit_build_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t size, bool extended) {
    quon_check(kermit != nullptr && (data != nullptr || size == 0));
    uint8_t* p = kermit->packet.bytes;
    size_t at = 0;
    p[at++] = KERMIT_MARK;
    if(extended) {
        if(size > kermit->max_ext_packet_length) return false;
        // LEN of tochar(0) marks the extended form. LENX1 and LENX2 carry size + 1, the data plus
        // its check byte, in base 95. Size 200 gives 201 / 95 = 2 and 201 % 95 = 11.
        p[at++] = kermit_tochar(0);
        p[at++] = kermit_tochar(kermit->seq_counter);
        p[at++] = static_cast<uint8_t>(type);
        p[at++] = kermit_tochar((size + 1) / 95);
        p[at++] = kermit_tochar((size + 1) % 95);
        // The header check covers LEN, SEQ, TYPE, LENX1 and LENX2.
        p[at] = kermit_check_byte(p + 1, 5);
        at++;
    } else {
        if(size > kermit->max_packet_length) return false;
        // LEN counts SEQ, TYPE and CHECK besides the data.
        p[at++] = kermit_tochar(size + 3);
        p[at++] = kermit_tochar(kermit->seq_counter);
        p[at++] = static_cast<uint8_t>(type);
    }
    // The packet must fit header, data, CHECK and EOL.
    quon_check(at + size + 2 <= kermit->packet_capacity);
    // the data may already sit where it belongs (the file data is encoded in place)
    if(size > 0 && p + at != data) std::memmove(p + at, data, size);
    at += size;
    // The check covers everything from LEN to the last data byte, including an extended packet's
    // header check byte.
    p[at] = kermit_check_byte(p + 1, at - 1);
    at++;
    p[at++] = KERMIT_EOL;
    kermit->packet.size = at;
    // Advanced on every build, modulo 64, which is what process_packet relies on.
    kermit->seq_counter = (kermit->seq_counter + 1) & 0x3F;
    return true;
}

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    quon_check(io != nullptr && io->src_file_read != nullptr && io->comms_send != nullptr);
    kermit_t* kermit = new kermit_t{};
    kermit->io = *io;
    kermit->context = context;
    // 7 + 9024 + 2 = 9033 bytes, the largest extended packet.
    kermit->packet_capacity = kExtHeader + kExtLengthLimit + kPacketTrailer;
    kermit->packet.bytes = new uint8_t[kermit->packet_capacity];
    kermit->read_capacity = kExtLengthLimit / 2;
    kermit->read_buffer = new uint8_t[kermit->read_capacity];
    // Sets the defaults and the IDLE state that kermit_start requires.
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    quon_check(kermit != nullptr);
    delete[] kermit->packet.bytes;
    delete[] kermit->read_buffer;
    delete kermit;
}

// A whole run starts over from here after any failure, since the sender never retransmits. A fresh
// rx puts the parser back in WAIT_MARK.
void kermit_reset_state(kermit_t* kermit) {
    quon_check(kermit != nullptr);
    kermit->max_packet_length = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
    kermit->seq_counter = 0;
    kermit->rx = kermit_rx_t{};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    kermit->packet.size = 0;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    quon_check(kermit != nullptr);
    if(kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_IDLE) return false;
    // Set before building, so the receiver's answer is handled as the parameter ACK. If the build
    // or send fails, the state stays SYNC_PARAMS, and kermit_reset_state is needed before another
    // start.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    const uint8_t init[KERMIT_SEND_INIT_FIELDS] = {
        kermit_tochar(kermit->max_packet_length),          // MAXL
        kermit_tochar(timeout_seconds),                    // TIME
        kermit_tochar(0),                                  // NPAD
        0x40,                                              // PADC
        kermit_tochar(KERMIT_EOL),                         // EOL
        KERMIT_QCTL,                                       // QCTL
        'N',                                               // QBIN: no 8-bit quoting
        '1',                                               // CHKT
        ' ',                                               // REPT: no repeat counts
        kermit_tochar(2),                                  // CAPAS: long packets
        kermit_tochar(0),                                  // WINDO
        kermit_tochar(kermit->max_ext_packet_length / 95), // MAXLX1
        kermit_tochar(kermit->max_ext_packet_length % 95), // MAXLX2
    };
    // Sent as a normal packet of 13 fields, within the default length of 94.
    if(!kermit_build_packet(kermit, KERMIT_PACKET_TYPE_INIT, init, sizeof(init), false)) return false;
    return send_packet(kermit);
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    quon_check(kermit != nullptr && (data != nullptr || length == 0));
    for(size_t i = 0; i < length; i++) {
        // Stops at the first failing byte and leaves the rest of data unread.
        if(!feed_byte(kermit, data[i])) return false;
    }
    return true;
}

bool kermit_is_active(const kermit_t* kermit) {
    quon_check(kermit != nullptr);
    // Still true after a failure, so a caller tells failure apart from progress by
    // kermit_feed_serial_data's result.
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}

} // extern "C"
