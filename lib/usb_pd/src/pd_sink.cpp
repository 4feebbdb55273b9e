/*
 * Implements the sink's decisions as functions over a PdSink record; each entry point updates that
 * record and returns a PdSinkActions that the caller must carry out: transmit, timer, reception
 * line and power report. A Source_Capabilities message is parsed into at most seven fixed or PPS
 * entries, a request picks one, stores it in requested and sets request_pending, Accept records
 * its position, and PS_RDY reports the contract. tx_message_id advances only when a GoodCRC is fed
 * back through pd_sink_message, so each send reuses the same ID until the caller passes the
 * acknowledgement in. A CC change resets all state, and consecutive hard resets lead to passive
 * fallback.
 */
#include <usb_pd/pd_sink.h>

#include <algorithm>

PdCapsParse pd_capabilities_parse(std::span<const uint32_t> pdos, PdCapabilities* out) {
    *out = PdCapabilities{};
    bool clipped = false;
    for(size_t i = 0; i < pdos.size(); i++) {
        const uint32_t pdo = pdos[i];
        PdCapability cap;
        switch(pd_pdo_kind(pdo)) {
        case PdPdoKind::Fixed:
            cap.voltage_min_mv = cap.voltage_max_mv = pd_pdo_fixed_voltage_mv(pdo);
            // Currents above 3 A are capped to kPdCurrentCapMa.
            cap.current_max_ma = std::min(pd_pdo_fixed_current_ma(pdo), kPdCurrentCapMa);
            cap.is_fixed = true;
            break;
        case PdPdoKind::Pps:
            cap.voltage_min_mv = pd_pdo_pps_min_mv(pdo);
            cap.voltage_max_mv = pd_pdo_pps_max_mv(pdo);
            cap.current_max_ma = std::min(pd_pdo_pps_current_ma(pdo), kPdCurrentCapMa);
            // a range that is empty or upside down cannot be requested
            if(cap.voltage_min_mv == 0 || cap.voltage_max_mv < cap.voltage_min_mv) continue;
            break;
        default: continue;
        }
        // a request names its object in four bits; later objects could not be asked for
        if(out->cap_number == kPdMaxCapabilities || i + 1 > 15) {
            clipped = true;
            break;
        }
        // This is the object's position in the source list, counting skipped objects: [fixed,
        // battery, PPS] gives pdo_id 1 and 3.
        cap.pdo_id = static_cast<uint8_t>(i + 1);
        out->cap[out->cap_number++] = cap;
    }
    if(clipped) return PdCapsParse::Clipped;
    return out->cap_number == 0 ? PdCapsParse::Empty : PdCapsParse::Ok;
}

bool pd_request_select(const PdCapabilities& caps, uint32_t voltage_mv, uint32_t current_ma, PdRequestChoice* out) {
    const PdCapability* fixed = nullptr;
    const PdCapability* pps = nullptr;
    // Later matches overwrite earlier ones, so the last fitting entry wins, and a fixed match
    // beats a PPS match regardless of order. A current_ma of 0 passes every current check.
    // Example: with a 9 V 2 A fixed supply at 2 and a 3.3 to 11 V 3 A PPS at 3, asking for 9000 mV
    // at 2500 mA skips position 2 and picks position 3.
    for(size_t i = 0; i < caps.cap_number; i++) {
        const PdCapability& c = caps.cap[i];
        if(c.current_max_ma < current_ma) continue;
        if(c.is_fixed && c.voltage_min_mv == voltage_mv) fixed = &c;
        if(!c.is_fixed && c.voltage_min_mv <= voltage_mv && voltage_mv <= c.voltage_max_mv) pps = &c;
    }
    const PdCapability* chosen = fixed != nullptr ? fixed : pps;
    if(chosen == nullptr) return false;
    PdRequestChoice r;
    r.position = chosen->pdo_id;
    r.is_fixed = chosen->is_fixed;
    r.voltage_mv = voltage_mv;
    r.current_ma = current_ma == 0 ? chosen->current_max_ma : current_ma;
    // For a fixed supply the request asks for the same value as its operating and maximum current.
    r.rdo = r.is_fixed ? pd_rdo_fixed(r.position, r.current_ma, r.current_ma)
                       : pd_rdo_pps(r.position, voltage_mv, r.current_ma);
    *out = r;
    return true;
}

PdControlType pd_unsupported_reply(PdRevision source_revision) {
    // Compares the underlying enum values, so Rev10 and Rev20 both get Reject.
    return source_revision < PdRevision::Rev30 ? PdControlType::Reject : PdControlType::NotSupported;
}

PdMessage pd_message_good_crc(const PdHeader& received, PdRevision revision) {
    return pd_message_control(PdControlType::GoodCrc, revision, received.message_id);
}

std::span<const uint32_t> pd_sink_capability_objects() {
    // Built on the first call; the span points into static storage, so it stays valid after the
    // call returns.
    static const uint32_t objects[2] = {pd_pdo_fixed(5000, 3000), pd_pdo_fixed(9000, 3000)};
    return objects;
}

uint32_t pd_passive_current_ma(uint8_t cc_level) {
    switch(cc_level) {
    case 2: return 1500;
    case 3: return 3000;
    // Level 1, 0 and any unknown level all map to the 500 mA default.
    default: return 500;
    }
}

namespace {

// We answer in the lower of the source's revision and ours (3.0).
PdRevision tx_revision(const PdSink& s) {
    // Compares enum values, so a decoded revision value of 3 is sent as Rev30.
    return std::min(s.source_revision, PdRevision::Rev30);
}

void send(PdSink* s, PdSinkActions* a, PdMessage m) {
    // The ID passed to the builders is always replaced here by the current counter.
    m.header.message_id = s->tx_message_id;
    a->transmit = m;
}

void send_control(PdSink* s, PdSinkActions* a, PdControlType type) {
    send(s, a, pd_message_control(type, tx_revision(*s), 0));
}

void report(PdSinkActions* a, uint32_t voltage_mv, uint32_t current_ma) {
    a->report = true;
    a->report_voltage_mv = voltage_mv;
    a->report_current_ma = current_ma;
}

void request(PdSink* s, PdSinkActions* a, uint32_t voltage_mv, uint32_t current_ma) {
    // The voltage is stored even when nothing is sent. Clearing keep_alive makes the next PS_RDY
    // count as the answer to this request rather than to a keep-alive.
    s->requested_voltage_mv = voltage_mv;
    s->keep_alive = false;
    if(s->fallback || s->cc_line == 0) return;
    PdRequestChoice choice;
    if(!pd_request_select(s->caps, voltage_mv, current_ma, &choice)) {
        a->notes |= PdSinkNoteNoCapability;
        return;
    }
    s->requested = choice;
    s->request_pending = true;
    const uint32_t rdo[1] = {choice.rdo};
    send(s, a, pd_message_data(PdDataType::Request, tx_revision(*s), 0, rdo));
    // A fixed contract needs no keep-alive, while a PPS contract restarts the one-shot timer with
    // each request.
    a->keep_alive = choice.is_fixed ? PdTimerAction::Stop : PdTimerAction::Start;
    a->notes |= choice.is_fixed ? PdSinkNoteRequestFixed : PdSinkNoteRequestPps;
    a->note_value = choice.position;
}

void unsupported(PdSink* s, PdSinkActions* a, const PdHeader& h) {
    send_control(s, a, pd_unsupported_reply(s->source_revision));
    a->notes |= h.extended       ? PdSinkNoteUnsupportedExt
                : h.object_count ? PdSinkNoteUnsupportedData
                                 : PdSinkNoteUnsupportedControl;
    a->note_value = h.type;
}

} // namespace

PdSinkActions pd_sink_cc_state(PdSink* s, uint8_t cc1_level, uint8_t cc2_level) {
    PdSinkActions a;
    uint8_t line = 0, level = 0;
    if(cc1_level != 0 && cc2_level == 0) line = 1, level = cc1_level;
    if(cc2_level != 0 && cc1_level == 0) line = 2, level = cc2_level;
    // Level changes on the same line, such as from 1.5 A to 3 A, return here with no report.
    if(line == s->cc_line) return a;
    a.notes |= PdSinkNoteCcChange;
    a.note_value = level;
    s->cc_line = line;
    s->keep_alive = false;
    s->hard_reset_count = 0;
    s->fallback = false;
    s->requested_voltage_mv = kPdDefaultVoltageMv;
    s->request_pending = false;
    s->cap_id_current = 0;
    s->tx_message_id = 0;
    s->caps = PdCapabilities{};
    // The passive current is reported at 5 V until a PD contract replaces it.
    s->passive_current_ma = line != 0 ? pd_passive_current_ma(level) : 500;
    a.keep_alive = PdTimerAction::Stop;
    a.reception_changed = true;
    a.reception_line = line;
    report(&a, kPdDefaultVoltageMv, s->passive_current_ma);
    return a;
}

PdSinkActions pd_sink_message(PdSink* s, const PdMessage& m) {
    PdSinkActions a;
    const PdHeader& h = m.header;
    // Messages from a sink or a UFP, and everything after fallback, produce no actions at all.
    if(!h.power_role_source || !h.data_role_dfp || s->fallback) return a;
    // Every accepted message, GoodCRC included, updates the revision used in replies.
    s->source_revision = h.revision;
    if(h.extended) {
        unsupported(s, &a, h);
    } else if(m.is_data(PdDataType::SourceCapabilities)) {
        PdCapsParse parsed = pd_capabilities_parse(std::span(m.objects, h.object_count), &s->caps);
        if(parsed == PdCapsParse::Clipped) a.notes |= PdSinkNoteCapsClipped;
        if(parsed == PdCapsParse::Empty) a.notes |= PdSinkNoteCapsEmpty;
        s->cap_id_current = 0;
        s->keep_alive = false;
        // New capabilities always trigger a 5 V request at the object's maximum current, replacing
        // any voltage asked for earlier.
        request(s, &a, kPdDefaultVoltageMv, 0);
    } else if(m.is_control(PdControlType::GoodCrc)) {
        // Wraps from 7 to 0, matching the three-bit header field.
        s->tx_message_id = (s->tx_message_id + 1) % 8;
    } else if(m.is_control(PdControlType::Accept)) {
        // Only the position is recorded here; the report waits for PS_RDY. An Accept with no
        // request pending is absorbed and gets no reply.
        if(s->request_pending) s->cap_id_current = s->requested.position;
    } else if(m.is_control(PdControlType::PsRdy)) {
        if(s->keep_alive) {
            // A keep-alive re-requests the same object, so its PS_RDY reports nothing new.
            s->keep_alive = false;
        } else if(s->request_pending) {
            s->request_pending = false;
            // PS_RDY with neither flag set is absorbed here and gets no reply.
            s->hard_reset_count = 0; // a contract was reached: resets are no longer consecutive
            report(&a, s->requested.voltage_mv, s->requested.current_ma);
        }
    } else if(s->request_pending && (m.is_control(PdControlType::Reject) || m.is_control(PdControlType::Wait))) {
        // the source turned our request down: the contract in force stays, and the answer
        // is a reply to us, not a message to be refused in turn
        s->request_pending = false;
        a.notes |= PdSinkNoteRequestRefused;
        a.note_value = s->requested.position;
    } else if(m.is_control(PdControlType::GetSinkCap)) {
        // Sends the two fixed objects from pd_sink_capability_objects.
        send(s, &a, pd_message_data(PdDataType::SinkCapabilities, tx_revision(*s), 0, pd_sink_capability_objects()));
    } else if(m.is_control(PdControlType::SoftReset)) {
        // The source restarts the negotiation: accept, count messages from zero and wait for its
        // capabilities. Answering Not_Supported here would only make it escalate to hard resets.
        s->tx_message_id = 0;
        s->cap_id_current = 0;
        s->request_pending = false;
        s->keep_alive = false;
        a.keep_alive = PdTimerAction::Stop;
        a.notes |= PdSinkNoteSoftReset;
        send_control(s, &a, PdControlType::Accept);
    } else {
        // Reached by any other type, including Reject or Wait that arrive with no request pending.
        unsupported(s, &a, h);
    }
    return a;
}

PdSinkActions pd_sink_hard_reset(PdSink* s) {
    PdSinkActions a;
    a.notes |= PdSinkNoteHardReset;
    // These resets apply even in fallback; only the counter below is skipped there.
    s->requested_voltage_mv = kPdDefaultVoltageMv;
    s->keep_alive = false;
    s->request_pending = false;
    s->cap_id_current = 0;
    s->tx_message_id = 0;
    a.keep_alive = PdTimerAction::Stop;
    if(s->fallback) return a;
    // Example: three resets with no PS_RDY between them bring the count to 3, which switches
    // reception off and reports the Type-C current.
    if(++s->hard_reset_count >= kPdHardResetFallback) {
        s->fallback = true;
        a.notes |= PdSinkNoteFallback;
        a.reception_changed = true;
        a.reception_line = 0;
        report(&a, kPdDefaultVoltageMv, s->passive_current_ma);
    }
    return a;
}

PdSinkActions pd_sink_request(PdSink* s, uint32_t voltage_mv, uint32_t current_ma) {
    PdSinkActions a;
    request(s, &a, voltage_mv, current_ma);
    return a;
}

PdSinkActions pd_sink_keep_alive_expired(PdSink* s) {
    PdSinkActions a;
    // Nothing is sent for a fixed contract or before any request (position 0).
    if(s->fallback || s->cc_line == 0 || s->requested.is_fixed || s->requested.position == 0) return a;
    // Marks the resend so that its PS_RDY is not reported as a new contract.
    s->keep_alive = true;
    const uint32_t rdo[1] = {s->requested.rdo};
    send(s, &a, pd_message_data(PdDataType::Request, tx_revision(*s), 0, rdo));
    // The timer is one-shot, so each expiry has to re-arm it.
    a.keep_alive = PdTimerAction::Start;
    a.notes |= PdSinkNoteRequestPps;
    a.note_value = s->requested.position;
    return a;
}
