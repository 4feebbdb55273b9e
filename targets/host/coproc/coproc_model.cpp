#include "coproc_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace coproc {

namespace {

// the controls as the co-processor reports them on the input channel
constexpr uint8_t kDeviceButton = 0, kDeviceSwitch = 1, kDeviceEncoder = 2;
constexpr uint8_t kActionPress = 0, kActionRelease = 1;
const char* const kButtons[] = {"ok", "back", "start"};

// After answering the handshake the main side clears its receiver and restarts it: frames wait
// this long so that none reaches it half-way through, which would cut the frame stream out of
// step.
constexpr auto kSettle = std::chrono::milliseconds(100);
// A request the main side does not take up (it listens for the next one only once a handshake
// has completed, so a request made while one ends goes unheard) is repeated this often.
constexpr auto kRequestRepeat = std::chrono::milliseconds(1000);
// Frames kept while the link is down; more than a person can produce in a resynchronisation.
constexpr size_t kWaitingMax = 256;

template <typename T>
bool parse_int(const std::string& text, T& value, long low, long high) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if(text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
    value = static_cast<T>(v);
    return true;
}

} // namespace

CoprocModel::CoprocModel(CoprocIo io, wifi::RadioConfig radio)
    : io_(std::move(io)),
      shell_([this](const uint8_t* message, size_t size) { send_frame(ChannelCli, message, size); }, radio.state_dir),
      radio_(wifi::WifiRadio::Io{
                 [this](uint8_t channel, const uint8_t* data, size_t size) { send_frame(channel, data, size); },
                 [this](const std::string& text) { note(text); }},
             std::move(radio)),
      user_data_(
          radio_.state_dir(),
          [this](const uint8_t* message, size_t size) { send_frame(ChannelCryptoBackup, message, size); },
          [this](const std::string& text) { note(text); }) {}

void CoprocModel::note(const std::string& text) {
    if(io_.note) io_.note(text);
}

void CoprocModel::enter_sync() {
    state_ = State::Sync;
    seen_first_leader_ = false;
    rx_size_ = 0;
    replay_delay_.reset();
}

void CoprocModel::request_resync() {
    // A handshake already under way is the one asked for: starting over would drop the 0x55
    // already answered, and the main side sends its 0xAA only once.
    if(state_ != State::Sync) enter_sync();
    io_.irq_drive(false);
    io_.irq_drive(true);
    if(!seen_first_leader_) request_repeat_at_ = Clock::now() + kRequestRepeat;
}

void CoprocModel::irq_line(bool level) {
    // a falling edge from the main side starts a handshake; one already running goes on
    // (this also covers the echo of our own request)
    if(!level && state_ != State::Sync) enter_sync();
}

void CoprocModel::link_received(const uint8_t* data, size_t size) {
    if(silent_) return;
    // The main side sends each handshake byte on its own, with the line idle around it. A
    // longer burst while synchronising is the rest of a frame that was on its way when the
    // handshake began: its payload may hold 0x55 and 0xAA, which are no handshake.
    if(state_ == State::Sync && size != 1) {
        note("ignored " + std::to_string(size) + " bytes of frame traffic while synchronising");
        return;
    }
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        if(state_ == State::Sync) {
            if(byte == 0x55) {
                seen_first_leader_ = true;
                request_repeat_at_.reset(); // the handshake is under way
                io_.link_send(&byte, 1);
            } else if(byte == 0xAA && seen_first_leader_) {
                io_.link_send(&byte, 1);
                state_ = State::Frames;
                rx_size_ = 0;
                send_from_ = Clock::now() + kSettle;
                note("synchronised");
            }
            continue;
        }
        rx_[rx_size_++] = byte;
        if(rx_size_ == kFrameSize) {
            rx_size_ = 0;
            frame_received(rx_);
        }
    }
}

bool CoprocModel::may_send(Clock::time_point now) const {
    return !silent_ && state_ == State::Frames && now >= send_from_;
}

void CoprocModel::send_frame(uint8_t channel, const void* data, size_t size) {
    if(silent_ || size == 0 || size > kFramePayloadMax) return;
    if(waiting_.empty() && may_send(Clock::now())) {
        transmit(channel, data, size);
        return;
    }
    // one frame per change, in order: what happens while the link is down waits for it
    if(waiting_.size() == kWaitingMax) {
        waiting_.pop_front();
        note("link down too long: dropped the oldest waiting frame");
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    waiting_.push_back(WaitingFrame{Clock::now(), channel, std::vector<uint8_t>(bytes, bytes + size)});
    poll();
}

void CoprocModel::report_status_light(Clock::time_point now) {
    const Rgb rgb = status_lights_.shown(now);
    if(io_.status_light) io_.status_light(rgb.red, rgb.green, rgb.blue);
    status_light_due_ = now + std::chrono::milliseconds(StatusLightsModel::kFrameMs);
}

void CoprocModel::poll() {
    const Clock::time_point now = Clock::now();
    if(status_lights_.animated() && now >= status_light_due_) report_status_light(now);
    if(request_repeat_at_ && now >= *request_repeat_at_ && state_ == State::Sync && !silent_) {
        note("no handshake since the request: asking again");
        request_resync();
    }
    if(!may_send(now)) return;
    // sent as far apart as they happened: changes closer together than the main side's input
    // loop runs would otherwise merge into one there
    while(!waiting_.empty()) {
        if(!replay_delay_) replay_delay_ = now - waiting_.front().at;
        if(waiting_.front().at + *replay_delay_ > now) return;
        WaitingFrame frame = std::move(waiting_.front());
        waiting_.pop_front();
        transmit(frame.channel, frame.data.data(), frame.data.size());
    }
    replay_delay_.reset();
}

int CoprocModel::poll_timeout_ms() const {
    int lights = -1;
    if(status_lights_.animated()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(status_light_due_ - Clock::now()).count();
        lights = left < 0 ? 0 : static_cast<int>(left);
    }
    int due = frames_timeout_ms();
    for(int other : {lights, request_timeout_ms()}) {
        if(other >= 0) due = due < 0 ? other : std::min(due, other);
    }
    return due;
}

int CoprocModel::request_timeout_ms() const {
    if(!request_repeat_at_ || state_ != State::Sync || silent_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*request_repeat_at_ - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

int CoprocModel::frames_timeout_ms() const {
    if(waiting_.empty() || silent_ || state_ != State::Frames) return -1;
    Clock::time_point due = send_from_;
    if(replay_delay_) due = std::max(due, waiting_.front().at + *replay_delay_);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void CoprocModel::transmit(uint8_t channel, const void* data, size_t size) {
    FrameBytes frame = frame_encode(channel, static_cast<const uint8_t*>(data), size);
    if(corrupt_next_) {
        corrupt_next_ = false;
        frame[kFrameSize - 2] ^= 0xFF; // the CRC's low byte
        note("sending a corrupted frame");
    }
    io_.link_send(frame.data(), frame.size());
}

void CoprocModel::frame_received(const uint8_t* bytes) {
    frames_received_++;
    const std::optional<FrameView> frame = frame_decode(bytes);
    if(!frame) {
        frames_rejected_++;
        note("rejected a corrupted frame");
        return;
    }
    const uint8_t* data = frame->payload;
    const size_t size = frame->size;
    switch(frame->channel) {
    case ChannelStatusLights:
        if(status_lights_.command(data, size, Clock::now()))
            report_status_light(Clock::now());
        else
            note("status-light message of " + std::to_string(size) + " bytes ignored");
        break;
    case ChannelCli:
        note("shell message of " + std::to_string(size) + " bytes");
        if(!shell_.message_received(data, size)) note("malformed shell message");
        break;
    case ChannelDebug:
        // the debug channel echoes: the far end measures the link with it
        send_frame(ChannelDebug, data, size);
        break;
    case ChannelWifi: radio_.request_received(data, size); break;
    case ChannelWifiData: radio_.frame_from_device(data, size); break;
    case ChannelCryptoBackup: user_data_.message_received(data, size); break;
    default: break;
    }
}

bool CoprocModel::control_event(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for(std::string word; in >> word;) w.push_back(word);
    if(w.empty()) return false;
    uint8_t event[4] = {0, 0, 0, 0};
    if(w[0] == "button" && w.size() == 3) {
        int index = -1;
        for(int i = 0; i < 3; i++)
            if(w[1] == kButtons[i]) index = i;
        if(index < 0 || (w[2] != "down" && w[2] != "up")) return false;
        event[0] = kDeviceButton;
        event[2] = static_cast<uint8_t>(index);
        event[3] = w[2] == "down" ? kActionPress : kActionRelease;
    } else if(w[0] == "switch" && w.size() == 2) {
        uint8_t position;
        if(!parse_int(w[1], position, 0, 4)) return false;
        event[0] = kDeviceSwitch;
        event[2] = position;
    } else if(w[0] == "encoder" && w.size() == 2) {
        int16_t delta;
        if(!parse_int(w[1], delta, -32768, 32767) || delta == 0) return false;
        event[0] = kDeviceEncoder;
        std::memcpy(event + 2, &delta, 2);
    } else if(w[0] == "wifi") {
        return radio_.control_event(w);
    } else if(w[0] == "backup") {
        return user_data_.control_event(w);
    } else if(w[0] == "coproc" && w.size() == 2) {
        if(w[1] == "corrupt")
            corrupt_next_frame();
        else if(w[1] == "silent")
            set_silent(true);
        else if(w[1] == "answer")
            set_silent(false);
        else if(w[1] == "resync")
            request_resync();
        else
            return false;
        return true;
    } else {
        return false;
    }
    send_frame(ChannelInput, event, sizeof(event));
    return true;
}

} // namespace coproc
