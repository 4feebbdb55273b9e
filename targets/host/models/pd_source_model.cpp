/*
 * Runs a USB PD source's protocol from three kinds of entry: receive for sink messages, tick for
 * elapsed time, and the attach, capability and reset calls. Each step may call the Outputs
 * callbacks to send bytes, signal Hard Reset or change VBUS. At most one tracked message waits in
 * pending_. Its GoodCRC, matched by ID, advances the phase through sent_ok, and running out of
 * retries leads to sent_failed. timer_ holds the phase timeout and pps_deadline_ the PPS
 * keep-alive. next_deadline reports the earliest of these so the caller knows when to tick.
 */
#include "pd_source_model.h"

#include <algorithm>

namespace board {

using pd::Capability;
using pd::ControlType;
using pd::DataType;

namespace {
constexpr unsigned kSafe5V = 5000;
} // namespace

std::vector<Capability> PdSourceModel::default_capabilities() {
    return {Capability{Capability::Kind::Fixed, 5000, 5000, 3000},
            Capability{Capability::Kind::Fixed, 9000, 9000, 3000}};
}

PdSourceModel::PdSourceModel(Outputs outputs, Timing timing)
    : out_(std::move(outputs)), timing_(timing), caps_(default_capabilities()) {}

// Every message goes out as DFP and source, carrying the revision currently in use.
pd::Header PdSourceModel::header(uint8_t type) const {
    pd::Header h;
    h.type = type;
    h.data_role_dfp = true;
    h.power_role_source = true;
    h.revision = revision_;
    return h;
}

void PdSourceModel::set_vbus(unsigned mv) {
    // Only real changes reach the callback, so repeated start_over calls at 5 V report VBUS once.
    if(mv == vbus_mv_) return;
    vbus_mv_ = mv;
    if(out_.vbus) out_.vbus(mv);
}

void PdSourceModel::send_tracked(const pd::Message& message, Purpose purpose, uint64_t now) {
    pd::Message m = message;
    // tx_id_ advances, modulo 8, only when GoodCRC arrives or the retries give up.
    m.header.message_id = tx_id_;
    Pending p;
    p.bytes = pd::message_encode(m);
    p.id = tx_id_;
    p.tries = 1;
    p.deadline = now + timing_.goodcrc_ms;
    p.purpose = purpose;
    pending_ = p; // one message at a time: a newer one replaces what still waited
    if(out_.send) out_.send(p.bytes);
}

void PdSourceModel::send_control(ControlType type, Purpose purpose, uint64_t now) {
    send_tracked(pd::Message{header(static_cast<uint8_t>(type)), {}}, purpose, now);
}

void PdSourceModel::send_caps(uint64_t now) {
    pd::Message m{header(static_cast<uint8_t>(DataType::SourceCapabilities)), {}};
    m.header.revision = own_revision_; // the first capabilities carry our own revision
    for(size_t i = 0; i < caps_.size(); i++) m.objects.push_back(pd::pdo_encode(caps_[i], i == 0));
    phase_ = Phase::SendingCaps;
    // The wait for a Request starts only once GoodCRC arrives (sent_ok). caps_changed_ is cleared
    // because this list is the current one.
    timer_.reset();
    caps_changed_ = false;
    // caps_sent_ counts toward caps_count and goes back to zero in start_over.
    caps_sent_++;
    send_tracked(m, Purpose::Caps, now);
}

void PdSourceModel::send_goodcrc(uint8_t id) {
    pd::Message m{header(static_cast<uint8_t>(ControlType::GoodCrc)), {}};
    // The GoodCRC echoes the received ID, not tx_id_. It is sent outside pending_, so it is never
    // retried and leaves the outstanding message alone.
    m.header.message_id = id;
    if(out_.send) out_.send(pd::message_encode(m));
}

// Back to 5 V without a contract; the capabilities go out again after `delay_ms`.
void PdSourceModel::start_over(uint64_t delay_ms, uint64_t now) {
    pending_.reset();
    pps_deadline_.reset();
    contract_ = Contract{};
    tx_id_ = 0;
    last_rx_id_.reset();
    revision_ = own_revision_;
    caps_sent_ = 0;
    set_vbus(kSafe5V);
    // A plain or detached source stays Idle with no timer, so tick does nothing for it.
    if(attached_ && pd_) {
        phase_ = Phase::Startup;
        timer_ = now + delay_ms;
    } else {
        phase_ = Phase::Idle;
        timer_.reset();
    }
}

void PdSourceModel::set_capabilities(std::vector<Capability> caps, uint64_t now) {
    caps_ = std::move(caps);
    bool was_pd = pd_;
    pd_ = true;
    if(!attached_) return;
    // A fresh switch to PD, or a source that has not yet negotiated, starts over after
    // first_caps_ms. A settled Ready source with nothing pending sends the list at once.
    if(!was_pd || phase_ == Phase::Idle || phase_ == Phase::Disabled || phase_ == Phase::Startup) {
        start_over(timing_.first_caps_ms, now);
    } else if(phase_ == Phase::Ready && !pending_) {
        send_caps(now);
    } else {
        caps_changed_ = true; // sent once the exchange under way is over
    }
}

void PdSourceModel::set_plain(unsigned level) {
    pd_ = false;
    plain_level_ = level;
    // With pd_ false, start_over ends in Idle, so the zero delay and time never matter.
    if(attached_) start_over(0, 0);
}

void PdSourceModel::attach(uint64_t now) {
    attached_ = true;
    start_over(timing_.first_caps_ms, now);
}

void PdSourceModel::detach() {
    attached_ = false;
    start_over(0, 0);
}

void PdSourceModel::hard_reset_received(uint64_t now) {
    if(!attached_) return;
    start_over(timing_.hard_reset_recover_ms, now);
}

bool PdSourceModel::send_hard_reset(uint64_t now) {
    if(!attached_ || !pd_) return false;
    hard_resets_++;
    if(out_.hard_reset) out_.hard_reset();
    start_over(timing_.hard_reset_recover_ms, now);
    return true;
}

bool PdSourceModel::ask_sink_capabilities(uint64_t now) {
    // A contract must be in force (position not 0), and nothing may be pending, because a new
    // tracked message would replace it.
    if(!attached_ || !pd_ || phase_ != Phase::Ready || contract_.position == 0 || pending_) return false;
    send_control(ControlType::GetSinkCap, Purpose::GetSinkCap, now);
    return true;
}

void PdSourceModel::sent_ok(Purpose purpose, uint64_t now) {
    switch(purpose) {
    case Purpose::Caps:
        phase_ = Phase::WaitRequest;
        timer_ = now + timing_.sender_response_ms;
        break;
    case Purpose::Accept:
        phase_ = Phase::Transition;
        timer_ = now + timing_.transition_ms;
        break;
    case Purpose::PsRdy:
        phase_ = Phase::Ready;
        timer_.reset();
        // The PPS keep-alive counts from PS_RDY, and handle_request re-arms it.
        if(contract_.pps) pps_deadline_ = now + timing_.pps_timeout_ms;
        if(caps_changed_) send_caps(now);
        break;
    case Purpose::GetSinkCap:
        phase_ = Phase::WaitSinkCaps;
        timer_ = now + timing_.sender_response_ms;
        break;
    case Purpose::SoftResetAccept: send_caps(now); break;
    case Purpose::Reject:
        // the earlier contract (if any) stays; without one the sink has to ask again
        phase_ = contract_.position != 0 ? Phase::Ready : Phase::WaitRequest;
        timer_ = contract_.position != 0 ? std::nullopt : std::optional<uint64_t>(now + timing_.sender_response_ms);
        if(phase_ == Phase::Ready && caps_changed_) send_caps(now);
        break;
    case Purpose::Other: break;
    }
}

void PdSourceModel::sent_failed(Purpose purpose, uint64_t now) {
    if(purpose == Purpose::Caps) {
        // With the default Timing, each unacknowledged Source_Capabilities goes out 3 times, 100
        // ms apart. It is sent again 150 ms later, up to 50 lists, before the source settles as
        // Disabled.
        if(caps_sent_ < timing_.caps_count) {
            phase_ = Phase::Startup;
            timer_ = now + timing_.caps_interval_ms;
        } else {
            phase_ = Phase::Disabled; // the sink does not speak PD: stay a 5 V supply
            timer_.reset();
        }
        return;
    }
    // send_hard_reset does nothing when the source is not an attached PD source.
    send_hard_reset(now);
}

void PdSourceModel::tick(uint64_t now) {
    if(pending_ && now >= pending_->deadline) {
        // tries starts at 1, so with retries = 2 the message is sent 3 times in all before this
        // gives up.
        if(pending_->tries <= timing_.retries) {
            pending_->tries++;
            pending_->deadline = now + timing_.goodcrc_ms;
            if(out_.send) out_.send(pending_->bytes);
        } else {
            Purpose purpose = pending_->purpose;
            pending_.reset();
            tx_id_ = (tx_id_ + 1) & 7;
            sent_failed(purpose, now);
        }
    }
    if(pps_deadline_ && now >= *pps_deadline_) {
        pps_deadline_.reset();
        send_hard_reset(now); // the sink stopped asking for its PPS contract
        // start_over has already reset pending_ and set timer_, so the phase timer waits for the
        // next tick.
        return;
    }
    if(!timer_ || now < *timer_) return;
    // The phase timer is one-shot, and each phase sets its next one.
    timer_.reset();
    switch(phase_) {
    case Phase::Startup: send_caps(now); break;
    case Phase::WaitRequest: send_hard_reset(now); break;
    case Phase::Transition:
        // The requested contract takes effect only after transition_ms, with VBUS first and then
        // PS_RDY.
        contract_ = requested_;
        set_vbus(contract_.mv);
        send_control(ControlType::PsRdy, Purpose::PsRdy, now);
        break;
    case Phase::WaitSinkCaps: phase_ = Phase::Ready; break; // no answer: nothing more to do
    default: break;
    }
}

std::optional<uint64_t> PdSourceModel::next_deadline() const {
    std::optional<uint64_t> next = timer_;
    // Keeps the earliest set deadline, and ignores an empty one.
    auto earlier = [&](std::optional<uint64_t> t) {
        if(t && (!next || *t < *next)) next = t;
    };
    if(pending_) earlier(pending_->deadline);
    earlier(pps_deadline_);
    return next;
}

void PdSourceModel::refuse_unsupported(uint64_t now) {
    send_control(revision_ >= pd::kRevision30 ? ControlType::NotSupported : ControlType::Reject, Purpose::Other, now);
}

void PdSourceModel::handle_request(const pd::Message& message, uint64_t now) {
    // A Request must carry exactly one object.
    if(message.objects.size() != 1) {
        send_control(ControlType::Reject, Purpose::Reject, now);
        return;
    }
    unsigned position = pd::rdo_position(message.objects[0]);
    // Positions are 1-based. With the two default objects, 0 or 3 is rejected.
    bool ok = position >= 1 && position <= caps_.size();
    Contract wanted;
    if(ok) {
        const Capability& cap = caps_[position - 1];
        pd::RequestObject r = pd::rdo_decode(message.objects[0], cap.kind);
        wanted.position = position;
        wanted.ma = r.operating_ma;
        wanted.pps = cap.kind == Capability::Kind::Pps;
        // A fixed object runs at its own voltage, while PPS uses the voltage the Request asked
        // for.
        wanted.mv = wanted.pps ? r.output_mv : cap.max_mv;
        ok = r.operating_ma <= cap.max_ma && (!wanted.pps || (r.output_mv >= cap.min_mv && r.output_mv <= cap.max_mv));
    }
    pps_deadline_.reset(); // any Request keeps a PPS contract alive
    if(!ok) {
        // A rejected Request leaves an existing PPS contract running, with a fresh keep-alive.
        if(contract_.pps) pps_deadline_ = now + timing_.pps_timeout_ms;
        send_control(ControlType::Reject, Purpose::Reject, now);
        return;
    }
    // Kept in requested_ until the Transition timer puts it into force.
    requested_ = wanted;
    send_control(ControlType::Accept, Purpose::Accept, now);
}

void PdSourceModel::receive(const std::vector<uint8_t>& bytes, uint64_t now) {
    // A detached or plain source takes no messages and sends no GoodCRC.
    if(!attached_ || !pd_) return;
    std::optional<pd::Message> decoded = pd::message_decode(bytes);
    if(!decoded) return; // not a whole message: on the wire its CRC would fail, so no GoodCRC
    const pd::Message& m = *decoded;
    const pd::Header& h = m.header;
    if(!h.extended && h.object_count == 0 && h.type == static_cast<uint8_t>(ControlType::GoodCrc)) {
        // A GoodCRC with another ID, or one arriving when nothing is pending, is ignored.
        if(pending_ && h.message_id == pending_->id) {
            Purpose purpose = pending_->purpose;
            pending_.reset();
            tx_id_ = (tx_id_ + 1) & 7;
            sent_ok(purpose, now);
        }
        return;
    }
    // a Request settles the revision both sides use, from its GoodCRC on
    if(!h.extended && h.type == static_cast<uint8_t>(DataType::Request) && h.object_count > 0 &&
       h.revision >= pd::kRevision20)
        revision_ = std::min(own_revision_, h.revision);
    // Acknowledged before the duplicate check, so a sink repeating a message whose GoodCRC it
    // missed still gets one.
    send_goodcrc(h.message_id);
    bool soft_reset = m.is_control() && h.type == static_cast<uint8_t>(ControlType::SoftReset);
    // Soft_Reset is handled whatever its ID, since it restarts both counters.
    if(!soft_reset && last_rx_id_ == h.message_id) return; // a repeat of what we already took
    last_rx_id_ = h.message_id;

    if(h.extended) {
        refuse_unsupported(now);
        return;
    }
    if(m.is_control()) {
        switch(static_cast<ControlType>(h.type)) {
        case ControlType::SoftReset:
            // Counters restart and anything pending is dropped. The Accept's GoodCRC then leads to
            // send_caps through sent_ok.
            tx_id_ = 0;
            last_rx_id_.reset();
            pending_.reset();
            send_control(ControlType::Accept, Purpose::SoftResetAccept, now);
            return;
        // Answered in any phase, replacing whatever was pending.
        case ControlType::GetSourceCap: send_caps(now); return;
        case ControlType::NotSupported:
        case ControlType::Reject:
            // A refusal counts as an answer only while the source waits for Sink_Capabilities. The
            // empty sink_caps_ tells the runner that the sink refused.
            if(phase_ == Phase::WaitSinkCaps) {
                sink_caps_.clear();
                sink_answers_++;
                phase_ = Phase::Ready;
                timer_.reset();
            }
            return;
        case ControlType::Accept:
        case ControlType::PsRdy:
        case ControlType::Ping: return; // a sink has no business sending these: ignored
        default: refuse_unsupported(now); return;
        }
    }
    switch(static_cast<DataType>(h.type)) {
    case DataType::Request: handle_request(m, now); return;
    case DataType::SinkCapabilities:
        sink_caps_.clear();
        // Objects that do not decode are skipped. An unrequested answer is still counted but
        // leaves the phase alone.
        for(uint32_t raw : m.objects)
            if(auto cap = pd::pdo_decode(raw)) sink_caps_.push_back(*cap);
        sink_answers_++;
        if(phase_ == Phase::WaitSinkCaps) {
            phase_ = Phase::Ready;
            timer_.reset();
        }
        return;
    default: refuse_unsupported(now); return;
    }
}

} // namespace board
