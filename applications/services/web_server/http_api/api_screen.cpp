// "screen": one picture of a display in Base64; "screen/ws": run-length-compressed pictures
// pushed to up to four WebSocket clients by the thread "FrameUpd", with a ping heartbeat.

#include "api_i.h"

#include <gui.h>
#include <toolbox/rle.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/thread.h>
#include <core/timer.h>

#include <mbedtls/base64.h>

#include <atomic>
#include <cstring>
#include <list>
#include <vector>

namespace {

// Front display frame: 72 × 16 × 3 = 3456 bytes, which capture() copies unchanged.
constexpr size_t kFrontSize = 72 * 16 * 3;
// Back display: 160 × 80 = 12800 grey pixels, packed two per byte into 6400 bytes. Raw buffers are
// sized to the larger of the two sizes, 6400.
constexpr size_t kBackPixels = 160 * 80;
constexpr size_t kBackSize = kBackPixels / 2;
// Output capacity given to rle_compress. When it reports failure, no client is woken for that
// frame.
constexpr size_t kCompressedSize = 7000;
// Period of each client's heartbeat timer. Receiving a ping or pong restarts it.
constexpr uint32_t kHeartbeatMs = 10000;
// Short waits on `mutex`, so the picture thread and the server thread skip a step instead of
// blocking each other.
constexpr uint32_t kMutexWaitMs = 10;
constexpr size_t kMaxClients = 4;
// Display id meaning "not chosen yet". It is neither GuiDisplayIdFront nor GuiDisplayIdBack, so
// the wake list and on_wakeup's display test both pass over such a client.
constexpr uint8_t kNoDisplay = 2;

// heartbeat() moves Idle or Active to RequestingPing. on_wakeup then sends a ping and moves the
// client to WaitingPong. A received ping or pong sets Active again. A heartbeat that finds
// WaitingPong sets Invalid, and the next wakeup closes the connection, so a silent client is
// dropped after about two periods (20 s).
typedef enum {
    StreamClientStateIdle = 0,
    StreamClientStateActive = 1,
    StreamClientStateRequestingPing = 2,
    StreamClientStateWaitingPong = 3,
    StreamClientStateInvalid = 4,
} StreamClientState;

// Dual when both displays have clients, so the picture thread alternates between them. Otherwise
// Single. Idle is set only when the last client leaves.
typedef enum {
    ApiStreamingModeIdle = 0,
    ApiStreamingModeSingleScreen = 1,
    ApiStreamingModeDualScreen = 2,
} ApiStreamingMode;

// One WebSocket client, found again by connection id because callbacks receive only the
// connection. `state` is atomic because the heartbeat timer writes it off the server thread.
struct StreamClientCtx {
    unsigned long conn_id;
    uint8_t display_id;
    QuonTimer* timer;
    std::atomic<StreamClientState> state;
};

// One per "screen/ws" route. The GUI record, the buffers and the thread exist only while at least
// one client is connected: the first on_open creates them and the last on_close frees them.
struct ApiStreamingCtx {
    std::list<StreamClientCtx*> clients; // server thread only
    // Clients per chosen display. They decide `mode`, and in single mode they decide which display
    // is captured.
    size_t front_clients_count;
    size_t back_clients_count;
    std::atomic<ApiStreamingMode> mode;
    QuonMutex* mutex;
    QuonThread* thread;
    std::atomic<bool> stop;
    Gui* gui;
    uint8_t display_id; // under the mutex
    size_t frame_size;  // under the mutex
    // The picture thread writes both buffers. on_wakeup sends compressed_buffer while holding
    // `mutex`.
    uint8_t* compressed_buffer;
    uint8_t* raw_buffer;
    std::vector<unsigned long> wake_ids; // picture thread only
    QuonMutex* ids_mutex;                // guards `ids`, the client ids the picture thread wakes
    // Copy of each client's (conn_id, display_id), rebuilt by publish_ids() after every list or
    // display change.
    std::vector<std::pair<unsigned long, uint8_t>> ids;
};

// Copies one display's frame into `out` under the GUI lock and returns the byte count: 3456 for
// the front, 6400 for the back after packing. `out` must hold 6400 bytes.
size_t capture(Gui* gui, uint8_t display_id, uint8_t* out) {
    gui_lock(gui);
    const uint8_t* frame = gui_display_get_frame_buffer(gui, static_cast<GuiDisplayId>(display_id));
    size_t size;
    if(display_id == GuiDisplayIdFront) {
        std::memcpy(out, frame, kFrontSize);
        size = kFrontSize;
    } else {
        back_buffer_l8_to_l4(frame, kBackPixels, out);
        size = kBackSize;
    }
    gui_unlock(gui);
    return size;
}

// Callers hold `mutex`. Example: one front client and no back client gives Single; one of each
// gives Dual.
void update_mode(ApiStreamingCtx* ctx) {
    ctx->mode = (ctx->front_clients_count && ctx->back_clients_count) ? ApiStreamingModeDualScreen
                                                                      : ApiStreamingModeSingleScreen;
}

// The ids and displays of the clients, for the picture thread (which never walks the list).
void publish_ids(ApiStreamingCtx* ctx) {
    quon_mutex_acquire(ctx->ids_mutex, QuonWaitForever);
    ctx->ids.clear();
    for(StreamClientCtx* client : ctx->clients) ctx->ids.emplace_back(client->conn_id, client->display_id);
    quon_mutex_release(ctx->ids_mutex);
}

// Each round, about 100 ms apart: capture and compress the current display under `mutex`, wake
// that display's clients, sleep, then pick the next display. In dual mode each display is
// therefore refreshed roughly every other round.
int32_t frame_update_thread(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    while(!ctx->stop) {
        // If the server thread holds the lock, the round restarts at once without sleeping.
        if(quon_mutex_acquire(ctx->mutex, quon_ms_to_ticks(kMutexWaitMs)) != QuonStatusOk) continue;
        // Read once, so the capture, the compression unit and the wake list all refer to the same
        // display.
        const uint8_t display_id = ctx->display_id;
        const size_t raw_size = capture(ctx->gui, display_id, ctx->raw_buffer);
        size_t compressed = 0;
        const bool ok = rle_compress(ctx->raw_buffer, raw_size, ctx->compressed_buffer, kCompressedSize,
                                     display_id == GuiDisplayIdFront ? 3 : 2, &compressed);
        // The buffer and frame_size change together under `mutex`, so on_wakeup sends a finished
        // frame with its matching length.
        ctx->frame_size = compressed;
        quon_mutex_release(ctx->mutex);
        if(ok) {
            // Ids are copied under ids_mutex and woken after release, so httpd_wakeup runs without
            // the lock held. The actual send happens in on_wakeup on the server thread.
            ctx->wake_ids.clear();
            quon_mutex_acquire(ctx->ids_mutex, QuonWaitForever);
            for(const auto& [id, display] : ctx->ids) {
                if(display == display_id) ctx->wake_ids.push_back(id);
            }
            quon_mutex_release(ctx->ids_mutex);
            for(unsigned long id : ctx->wake_ids) httpd_wakeup(web_srv_get_mgr(), id, nullptr, 0);
        }
        quon_delay_ms(100);
        // Dual mode alternates front and back. Otherwise the front is chosen if it has clients,
        // else the back. If the lock is missed, the same display is captured again next round.
        if(quon_mutex_acquire(ctx->mutex, quon_ms_to_ticks(kMutexWaitMs)) == QuonStatusOk) {
            if(ctx->mode == ApiStreamingModeDualScreen) {
                ctx->display_id = ctx->display_id == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront;
            } else {
                ctx->display_id = ctx->front_clients_count ? GuiDisplayIdFront : GuiDisplayIdBack;
            }
            quon_mutex_release(ctx->mutex);
        }
        // Clears the whole scratch buffer, 6400 bytes, the size it was allocated with.
        std::memset(ctx->raw_buffer, 0, kBackSize > kFrontSize ? kBackSize : kFrontSize);
    }
    return 0;
}

// Timer callback, running off the server thread. It only changes the atomic state and wakes the
// connection; on_wakeup does the sending.
void heartbeat(void* context) {
    auto* client = static_cast<StreamClientCtx*>(context);
    const StreamClientState state = client->state;
    client->state = (state == StreamClientStateWaitingPong || state == StreamClientStateInvalid)
                        ? StreamClientStateInvalid
                        : StreamClientStateRequestingPing;
    httpd_wakeup(web_srv_get_mgr(), client->conn_id, nullptr, 0);
}

StreamClientCtx* find_client(ApiStreamingCtx* ctx, HttpdConn* c) {
    for(StreamClientCtx* client : ctx->clients) {
        if(client->conn_id == c->id) return client;
    }
    return nullptr;
}

// Adds a client with state Idle and no display. For the first client it also opens the GUI record
// and allocates the buffers before starting "FrameUpd".
void on_open(HttpdConn* c, HttpdMessage*, void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    auto* client = new StreamClientCtx{c->id, kNoDisplay, nullptr, {StreamClientStateIdle}};
    client->timer = quon_timer_alloc(heartbeat, QuonTimerTypePeriodic, client);
    if(ctx->clients.empty()) {
        ctx->gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
        ctx->raw_buffer = new uint8_t[kBackSize > kFrontSize ? kBackSize : kFrontSize]();
        ctx->compressed_buffer = new uint8_t[kCompressedSize];
        ctx->frame_size = 0;
        ctx->stop = false;
        ctx->thread = quon_thread_alloc_ex("FrameUpd", 1024, frame_update_thread, ctx);
        quon_thread_start(ctx->thread);
    }
    ctx->clients.push_back(client);
    publish_ids(ctx);
    // The timer starts after the client is listed, so the first heartbeat wakeup finds it.
    quon_timer_start(client->timer, quon_ms_to_ticks(kHeartbeatMs));
}

void send_text(HttpdConn* c, const char* text) {
    httpd_ws_send(c, text, std::strlen(text), HttpdWsText);
}

// Handles a text message such as {"display": N}. An out-of-range value gets "Wrong display value",
// and the same display while Active is ignored. A switch moves one count from the old display to
// the new one.
void choose_display(ApiStreamingCtx* ctx, StreamClientCtx* client, HttpdConn* c, HttpdWsMessage* wm) {
    const uint8_t display = static_cast<uint8_t>(httpd_json_get_long(wm->data, "$.display", kNoDisplay));
    if(display != GuiDisplayIdFront && display != GuiDisplayIdBack) {
        send_text(c, "Wrong display value");
        return;
    }
    const StreamClientState state = client->state;
    if(state == StreamClientStateActive && client->display_id == display) {
        send_text(c, "Same screen ignore");
        return;
    }
    if(state == StreamClientStateActive && client->display_id != kNoDisplay) {
        if(client->display_id == GuiDisplayIdFront) {
            ctx->front_clients_count--;
        } else {
            ctx->back_clients_count--;
        }
        send_text(c, "Change screen");
    } else if(state == StreamClientStateIdle || state == StreamClientStateActive) {
        // Active without a display: it answered a ping before choosing; counted once here.
        send_text(c, "Start streaming...");
    } else {
        // A client in WaitingPong, RequestingPing or Invalid cannot choose. It keeps its current
        // display until a ping or pong makes it Active.
        send_text(c, "Unknown client state");
        return;
    }
    if(display == GuiDisplayIdFront) {
        ctx->front_clients_count++;
    } else {
        ctx->back_clients_count++;
    }
    // `mode` is read by the picture thread, so it changes under `mutex`.
    quon_mutex_acquire(ctx->mutex, QuonWaitForever);
    client->display_id = display;
    update_mode(ctx);
    quon_mutex_release(ctx->mutex);
    // Set after counting, so a later different choice is handled as a switch and not counted
    // twice.
    client->state = StreamClientStateActive;
    // Republished so the picture thread starts waking this client for its new display.
    publish_ids(ctx);
}

// A text message chooses a display. A ping or pong sets the client Active and restarts its
// heartbeat. Binary messages are ignored.
void on_message(HttpdConn* c, HttpdWsMessage* wm, void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    StreamClientCtx* client = find_client(ctx, c);
    if(!client) return;
    const uint8_t opcode = wm->flags & 0x0F;
    if(opcode == HttpdWsText) {
        choose_display(ctx, client, c, wm);
    } else if(opcode == HttpdWsPing || opcode == HttpdWsPong) {
        client->state = StreamClientStateActive;
        quon_timer_restart(client->timer, quon_ms_to_ticks(kHeartbeatMs));
    }
}

// Runs on the server thread for each httpd_wakeup. It sends the latest frame if it is for this
// client's display, or sends the pending ping, or closes the connection. A frame is skipped when
// the lock is busy or display_id has already switched.
void on_wakeup(HttpdConn* c, const void*, size_t, void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    StreamClientCtx* client = find_client(ctx, c);
    if(!client) return;
    switch(client->state.load()) {
    case StreamClientStateActive:
        if(quon_mutex_acquire(ctx->mutex, quon_ms_to_ticks(kMutexWaitMs)) == QuonStatusOk) {
            // frame_size 0 means nothing has been compressed since the thread started.
            if(client->display_id == ctx->display_id && ctx->frame_size) {
                httpd_ws_send(c, ctx->compressed_buffer, ctx->frame_size, HttpdWsBinary);
            }
            quon_mutex_release(ctx->mutex);
        }
        break;
    case StreamClientStateRequestingPing:
        client->state = StreamClientStateWaitingPong;
        // Empty ping. The peer's pong arrives through on_message.
        httpd_ws_send(c, "", 0, HttpdWsPing);
        break;
    // A second missed heartbeat. Closing leads to on_close, which releases the client.
    case StreamClientStateInvalid: c->is_closing = true; break;
    default: break;
    }
}

// Removes the client and undoes its display count. When the last client leaves, the thread is
// stopped and joined before the buffers and the GUI record are released.
void on_close(HttpdConn* c, void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    StreamClientCtx* client = find_client(ctx, c);
    if(client) {
        ctx->clients.remove(client);
        quon_mutex_acquire(ctx->mutex, QuonWaitForever);
        // A client that never chose a display changes no count.
        if(client->display_id == GuiDisplayIdFront) ctx->front_clients_count--;
        if(client->display_id == GuiDisplayIdBack) ctx->back_clients_count--;
        update_mode(ctx);
        quon_mutex_release(ctx->mutex);
        publish_ids(ctx);
        // The timer is stopped and freed before the client is deleted, because the heartbeat
        // callback's context is the client.
        quon_timer_stop(client->timer);
        quon_timer_free(client->timer);
        delete client;
        if(ctx->clients.empty()) {
            ctx->stop = true;
            quon_thread_join(ctx->thread);
            quon_thread_free(ctx->thread);
            ctx->thread = nullptr;
            quon_record_close(RECORD_GUI);
            delete[] ctx->raw_buffer;
            delete[] ctx->compressed_buffer;
            ctx->raw_buffer = ctx->compressed_buffer = nullptr;
            ctx->mode = ApiStreamingModeIdle;
        }
    }
    // Hooks are cleared even when no client was found.
    connection_hooks_clear(c);
}

const ConnectionHooks stream_hooks = {on_open, on_message, nullptr, on_close, on_wakeup};

// "0" or "1", exactly one character.
bool parse_display(HttpdMessage* hm, uint8_t* display) {
    // httpd_get_var returns the value's length here, so requiring 1 rejects both "" and "01".
    char text[3];
    if(httpd_get_var(&hm->query, "display", text, sizeof(text)) != 1) return false;
    if(text[0] != '0' && text[0] != '1') return false;
    *display = static_cast<uint8_t>(text[0] - '0');
    return true;
}

} // namespace

// One-shot picture. It captures the requested display, Base64-encodes it, and replies with the
// text followed by CRLF.
bool api_screen(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void*) {
    if(!quon_string_empty(path_remain)) return false;
    uint8_t display = 0;
    if(!parse_display(hm, &display)) {
        api_reply_error(c, 400, "Wrong display");
        return true;
    }
    std::vector<uint8_t> raw(kBackSize > kFrontSize ? kBackSize : kFrontSize);
    auto* gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    const size_t size = capture(gui, display, raw.data());
    quon_record_close(RECORD_GUI);
    // Base64 length plus a terminator. Example: back 6400 bytes → 4 × 2134 = 8536 characters;
    // front 3456 bytes → 4608 characters.
    std::vector<unsigned char> text(4 * ((size + 2) / 3) + 1);
    size_t text_len = 0;
    mbedtls_base64_encode(text.data(), text.size(), &text_len, raw.data(), size);
    httpd_reply(c, 200, HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n", "%.*s\r\n", static_cast<int>(text_len),
                reinterpret_cast<const char*>(text.data()));
    return true;
}

// Only the mutexes exist from the start. The buffers and thread wait for the first client, and
// capture begins with the front display.
void* api_screen_ctx_alloc(void) {
    auto* ctx = new ApiStreamingCtx{};
    ctx->mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    ctx->ids_mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    ctx->display_id = GuiDisplayIdFront;
    return ctx;
}

// Only WebSocket handshakes on the exact path match; anything else returns false. A fifth client
// is refused with 400 before any upgrade.
bool api_screen_ws(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    if(!quon_string_empty(path_remain) || !httpd_get_header(hm, "Sec-WebSocket-Key")) return false;
    if(ctx->clients.size() >= kMaxClients) {
        api_reply_error(c, 400, "Exceed max clients count");
        return true;
    }
    connection_hooks_set(c, &stream_hooks, context);
    httpd_ws_upgrade(c, hm, nullptr);
    return true;
}
