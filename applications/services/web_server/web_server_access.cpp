// The "/api" root: access control (USB-network peers, the mode and the key), the API-version
// check, the access endpoint and the dispatch over the API table. The key is kept in the access
// file as a salted SHA-256 digest, never as its text.

#include "web_server_i.h"

#include <storage.h>
#include <toolbox/json_config.h>
#include <usb_network.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <mbedtls/sha256.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#define TAG "HttpApi"

#define ACCESS_FOLDER "/ext/apps_data/web_server"
#define ACCESS_FILE ACCESS_FOLDER "/access.json"
#define DIGEST_PREFIX "sha256$"

// State of the "/api" root route. It holds the API table, built once, and the access mode and key,
// loaded at start and changed only by a POST to "access".
struct ApiRootCtx {
    HttpHandlersList* api;
    ApiAccessMode access_mode;
    QuonString* access_key; // as stored: a digest text, or a plain key written by hand
    UsbNetwork* usb_network;
};

namespace {

// A salt that differs between devices and between writes: the MAC address, the tick and a
// counter, hashed. It only has to make stored digests differ; it is no secret.
void make_salt(uint8_t salt[16]) {
    // The counter makes two salts taken in the same tick differ.
    static std::atomic<uint32_t> counter{0};
    // A 14-byte seed (6 MAC bytes, 4 tick bytes, 4 counter bytes) is hashed with SHA-256, and the
    // first 16 of the 32 bytes become the salt.
    uint8_t seed[6 + 4 + 4];
    std::memcpy(seed, usb_network_settings_get_mac_address(), 6);
    const uint32_t tick = quon_get_tick();
    const uint32_t count = counter++;
    std::memcpy(seed + 6, &tick, 4);
    std::memcpy(seed + 10, &count, 4);
    uint8_t hash[32];
    mbedtls_sha256_ret(seed, sizeof(seed), hash, 0);
    std::memcpy(salt, hash, 16);
}

// Unknown values read as "disabled", which matches access_allowed refusing every mode except
// enabled and key.
const char* mode_name(ApiAccessMode mode) {
    switch(mode) {
    case ApiAccessEnabled: return "enabled";
    case ApiAccessKeyRequired: return "key";
    default: return "disabled";
    }
}

// Starts from disabled. If the file exists, an in-range mode is taken, but a missing or invalid
// key forces disabled, so even enabled needs a valid stored key. Without the file, the key stays
// as it was.
void access_load(ApiRootCtx* ctx) {
    // Both folder levels are created so later writes of the access file find the folder. The
    // record is opened twice and closed twice.
    storage_simply_mkdir(static_cast<Storage*>(quon_record_open(RECORD_STORAGE)), "/ext/apps_data");
    storage_simply_mkdir(static_cast<Storage*>(quon_record_open(RECORD_STORAGE)), ACCESS_FOLDER);
    quon_record_close(RECORD_STORAGE);
    quon_record_close(RECORD_STORAGE);
    ctx->access_mode = ApiAccessDisabled;
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, ACCESS_FILE) == JsonConfigStatusOk) {
        int mode = 0;
        int mode_default = 0;
        json_config_read_int(config, "access_mode", &mode, &mode_default);
        const bool has_key = json_config_read_str(config, "access_key", ctx->access_key, nullptr) == JsonConfigStatusOk;
        if(mode >= ApiAccessDisabled && mode <= ApiAccessKeyRequired)
            ctx->access_mode = static_cast<ApiAccessMode>(mode);
        if(!has_key || !api_access_key_valid(quon_string_get_cstr(ctx->access_key))) {
            quon_string_reset(ctx->access_key);
            ctx->access_mode = ApiAccessDisabled;
        }
    }
    json_config_free(config);
}

void access_write_int(const char* key, int value) {
    if(json_config_write_single_int(ACCESS_FILE, key, value) != JsonConfigStatusOk) {
        QUON_LOG_E(TAG, "Cannot write %s", key);
    }
}

// Peers holding a DHCP address of the USB network pass in any mode. Otherwise enabled passes
// everyone, key needs a matching X-API-Token header, and disabled refuses.
bool access_allowed(ApiRootCtx* ctx, HttpdConn* c, HttpdMessage* hm) {
    if(usb_network_is_dhcp_addr(ctx->usb_network, &c->peer_ip)) return true;
    if(ctx->access_mode == ApiAccessEnabled) return true;
    if(ctx->access_mode != ApiAccessKeyRequired) return false;
    HttpdStr* token = httpd_get_header(hm, "X-API-Token");
    return token && api_access_key_matches(quon_string_get_cstr(ctx->access_key), token->buf, token->len);
}

void log_request(HttpdMessage* hm, const QuonString* path_remain) {
    QUON_LOG_D(TAG, "%.*s %.*s", static_cast<int>(hm->method.len), hm->method.buf, static_cast<int>(hm->uri.len),
               hm->uri.buf);
    // The query of "access" is not logged because it can carry the new key.
    if(hm->query.len && std::strcmp(quon_string_get_cstr(path_remain), "access") != 0) {
        QUON_LOG_D(TAG, "Query %.*s", static_cast<int>(hm->query.len), hm->query.buf);
    }
}

// key_valid reports only whether the stored text is usable, never the key itself.
void access_get(ApiRootCtx* ctx, HttpdConn* c) {
    char fields[96];
    std::snprintf(fields, sizeof(fields), "\"mode\":\"%s\",\"key_valid\":%s", mode_name(ctx->access_mode),
                  api_access_key_valid(quon_string_get_cstr(ctx->access_key)) ? "true" : "false");
    api_reply_data(c, fields);
}

// Needs mode=disabled, enabled or key. A key is optional except with mode key. When given, it must
// be within the allowed length and is stored as a freshly salted digest.
void access_post(ApiRootCtx* ctx, HttpdConn* c, HttpdMessage* hm) {
    char mode_text[10];
    char key[API_ACCESS_KEY_MAX + 2]; // one more than allowed, so a longer key reads as too long
    if(!hm->query.len || !api_query(hm, "mode", mode_text, sizeof(mode_text))) {
        api_reply_error(c, 400, "Bad Request");
        return;
    }
    ApiAccessMode mode;
    if(std::strcmp(mode_text, "disabled") == 0) {
        mode = ApiAccessDisabled;
    } else if(std::strcmp(mode_text, "enabled") == 0) {
        mode = ApiAccessEnabled;
    } else if(std::strcmp(mode_text, "key") == 0) {
        mode = ApiAccessKeyRequired;
    } else {
        api_reply_error(c, 400, "Bad Request");
        return;
    }
    const int key_len = httpd_get_var(&hm->query, "key", key, sizeof(key));
    // -1 means no "key" variable. With disabled or enabled, the stored key is then kept.
    if(key_len == -1) {
        if(mode == ApiAccessKeyRequired) {
            api_reply_error(c, 400, "Bad Request");
            return;
        }
    } else {
        if(key_len < API_ACCESS_KEY_MIN || key_len > API_ACCESS_KEY_MAX) {
            api_reply_error(c, 400, "Bad Request");
            return;
        }
        uint8_t salt[16];
        make_salt(salt);
        char digest[128];
        api_access_digest(key, key_len, salt, digest, sizeof(digest));
        // A failed write is only logged. The key in memory still changes and applies until the
        // next load.
        if(json_config_write_single_str(ACCESS_FILE, "access_key", digest) != JsonConfigStatusOk) {
            QUON_LOG_E(TAG, "Cannot write access_key");
        }
        quon_string_set_str(ctx->access_key, digest);
    }
    // The mode is written to the file and takes effect for the next request.
    access_write_int("access_mode", mode);
    ctx->access_mode = mode;
    api_reply_ok(c);
}

} // namespace

// Builds the API table once and loads the access settings. The USB network record stays open for
// access_allowed.
void* api_root_ctx_alloc(void) {
    auto* ctx = new ApiRootCtx{};
    ctx->api = http_handlers_list_alloc();
    for(size_t i = 0; i < api_handlers_count; i++) http_handler_add(ctx->api, &api_handlers[i]);
    ctx->access_key = quon_string_alloc();
    ctx->usb_network = static_cast<UsbNetwork*>(quon_record_open(RECORD_USB_NETWORK));
    access_load(ctx);
    return ctx;
}

// Header stage, in this order: access, then API version, then the table. A refusal replies and
// calls api_refuse_connection, and the request counts as handled.
bool api_root_on_headers(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    log_request(hm, path_remain);
    if(!access_allowed(ctx, c, hm)) {
        api_reply_error(c, 403, "Forbidden");
        api_refuse_connection(c, hm);
        return true;
    }
    // 0 for a missing header or major version 0, 405 for majors 1 to 255, and 400 otherwise.
    const int version = api_version_check(httpd_get_header(hm, "X-API-Sem-Ver"));
    if(version != 0) {
        api_reply_error(c, version, version == 405 ? "Incompatible API version" : "Bad Request");
        api_refuse_connection(c, hm);
        return true;
    }
    return http_handle_headers(quon_string_get_cstr(path_remain), ctx->api, c, hm);
}

bool api_root_on_request(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    log_request(hm, path_remain);
    // "access" is served here, not by the table. Methods other than GET and POST fall through to
    // the table.
    if(std::strcmp(quon_string_get_cstr(path_remain), "access") == 0) {
        if(api_method_is(hm, "GET")) {
            access_get(ctx, c);
            return true;
        }
        if(api_method_is(hm, "POST")) {
            access_post(ctx, c, hm);
            return true;
        }
    }
    return http_handle_request(quon_string_get_cstr(path_remain), ctx->api, c, hm);
}
