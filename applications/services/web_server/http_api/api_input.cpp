// "input": a key toggled by POST, or held and released over a WebSocket. The pressed state is
// one for the whole server, so two clients pressing the same key make one press.

#include "api_i.h"

#include <input.h>

#include <core/log.h>
#include <core/record.h>

#include <cstring>
#include <string>

#define TAG "HttpInput"

namespace {

struct InputKeyName {
    const char* name;
    InputKey key;
};

// The up and down rows are swapped on purpose: the web application's arrows follow the
// device's orientation on the desk.
const InputKeyName input_keys[] = {
    {"up", InputKeyDown},     {"down", InputKeyUp},           {"ok", InputKeyOk},         {"back", InputKeyBack},
    {"start", InputKeyStart}, {"kivo", InputKeyKivo},         {"status", InputKeyStatus}, {"off", InputKeyOff},
    {"apps", InputKeyApps},   {"settings", InputKeySettings},
};
constexpr size_t input_keys_count = sizeof(input_keys) / sizeof(input_keys[0]);

struct InputKeyState {
    bool pressed[input_keys_count];
};

Input* input_record() {
    static Input* input = static_cast<Input*>(quon_record_open(RECORD_INPUT));
    return input;
}

void on_message(HttpdConn* c, HttpdWsMessage* wm, void* context) {
    auto* state = static_cast<InputKeyState*>(context);
    const uint8_t opcode = wm->flags & 0x0F;
    if(opcode != HttpdWsText) return; // pings, pongs and the close handshake: the library's
    if(!httpd_json_has(wm->data, "$")) {
        c->is_closing = true;
        return;
    }
    for(size_t i = 0; i < input_keys_count; i++) {
        const std::string path = std::string("$.") + input_keys[i].name;
        const long value = httpd_json_get_long(wm->data, path.c_str(), -1);
        if(value == 1 && !state->pressed[i]) {
            input_key_press(input_record(), input_keys[i].key);
            state->pressed[i] = true;
        } else if(value == 0 && state->pressed[i]) {
            input_key_release(input_record(), input_keys[i].key);
            state->pressed[i] = false;
        }
    }
}

void on_close(HttpdConn* c, void* context) {
    auto* state = static_cast<InputKeyState*>(context);
    for(size_t i = 0; i < input_keys_count; i++) {
        if(!state->pressed[i]) continue;
        input_key_release(input_record(), input_keys[i].key);
        state->pressed[i] = false;
    }
    connection_hooks_clear(c);
    QUON_LOG_I(TAG, "WS close");
}

const ConnectionHooks input_hooks = {nullptr, on_message, nullptr, on_close, nullptr};

} // namespace

void* api_input_ctx_alloc(void) {
    return new InputKeyState{};
}

bool api_input(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context) {
    if(!quon_string_empty(path_remain)) return false;
    if(api_method_is(hm, "GET") && httpd_get_header(hm, "Sec-WebSocket-Key")) {
        connection_hooks_set(c, &input_hooks, context);
        httpd_ws_upgrade(c, hm, nullptr);
        return true;
    }
    if(!api_method_is(hm, "POST")) {
        api_reply_error(c, 405, "Method Not Allowed");
        return true;
    }
    char key[10];
    const int len = httpd_get_var(&hm->query, "key", key, sizeof(key));
    if(len > 0) {
        for(const InputKeyName& row : input_keys) {
            if(std::strncmp(row.name, key, len) != 0) continue;
            input_key_toggle(input_record(), row.key);
            api_reply_ok(c);
            return true;
        }
    }
    api_reply_error(c, 400, "Bad Request");
    return true;
}
