// "audio" and "display/brightness": calls into the audio and display services.

#include "api_i.h"

#include <audio.h>
#include <back_display.h>
#include <canvas_app.h>
#include <front_display.h>

#include <core/record.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "auto" (255) or a whole number 0..100.
bool parse_brightness(const char* text, uint8_t* value) {
    // For example, "auto" gives 255 and "75" gives 75, while "", "1000", "101", "7a" and "-1"
    // fail. The length check runs before the digits are read, so number stays below 1000.
    if(std::strcmp(text, "auto") == 0) {
        *value = 255;
        return true;
    }
    if(!*text || std::strlen(text) > 3) return false;
    unsigned number = 0;
    for(const char* p = text; *p; p++) {
        if(*p < '0' || *p > '9') return false;
        number = number * 10 + (*p - '0');
    }
    if(number > 100) return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

// "%u" over a text of digits (no sign, nothing after).
bool parse_unsigned(const char* text, unsigned* value) {
    // Sets no length limit of its own; its caller reads the text into a five-byte buffer. For
    // example, "42" gives 42, while "" and "+4" fail.
    if(!*text) return false;
    unsigned number = 0;
    for(const char* p = text; *p; p++) {
        if(*p < '0' || *p > '9') return false;
        number = number * 10 + (*p - '0');
    }
    *value = number;
    return true;
}

} // namespace

// Plays a file from the app's asset folder. An empty or missing app_id or path, a joined path that
// fails the sanity check, or a failed play all answer 400.
bool api_audio_play(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void*) {
    if(!quon_string_empty(path_remain)) return false;
    char app_id[32];
    char path[128];
    bool ok = api_query(hm, "app_id", app_id, sizeof(app_id)) && api_query(hm, "path", path, sizeof(path)) && *app_id &&
              *path;
    if(ok) {
        char full[200];
        std::snprintf(full, sizeof(full), "%s/%s/%s", CANVAS_ASSETS_FOLDER, app_id, path);
        // The sanity check is applied to the full joined path, not to the query value alone.
        ok = httpd_path_is_sane(httpd_str(full));
        if(ok) {
            auto* audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
            ok = audio_play_file(audio, full);
            quon_record_close(RECORD_AUDIO);
        }
    }
    if(ok) {
        api_reply_ok(c);
    } else {
        api_reply_error(c, 400, "Bad Request");
    }
    return true;
}

bool api_audio_stop(QuonString* path_remain, HttpdConn* c, HttpdMessage*, void*) {
    if(!quon_string_empty(path_remain)) return false;
    auto* audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
    audio_stop(audio);
    quon_record_close(RECORD_AUDIO);
    api_reply_ok(c);
    return true;
}

bool api_audio_volume_get(QuonString* path_remain, HttpdConn* c, HttpdMessage*, void*) {
    if(!quon_string_empty(path_remain)) return false;
    auto* audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
    const float volume = audio_get_volume(audio);
    quon_record_close(RECORD_AUDIO);
    char fields[32];
    // The volume is a float fraction, scaled by 100 and truncated by the cast. For example, 0.5 is
    // reported as "volume":50, and 0.289 as 28.
    std::snprintf(fields, sizeof(fields), "\"volume\":%lu", static_cast<unsigned long>(volume * 100.0f));
    api_reply_data(c, fields);
    return true;
}

bool api_audio_volume_set(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void*) {
    if(!quon_string_empty(path_remain)) return false;
    char text[5];
    unsigned volume = 0;
    // Accepts 0 to 100, which maps to 0.0 to 1.0; for example, "40" sets 0.4.
    if(!api_query(hm, "volume", text, sizeof(text)) || !parse_unsigned(text, &volume) || volume > 100) {
        api_reply_error(c, 400, "Bad Request");
        return true;
    }
    auto* audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
    audio_set_volume(audio, volume / 100.0f);
    quon_record_close(RECORD_AUDIO);
    api_reply_ok(c);
    return true;
}

// A value of 255 from either service is reported as "auto", the same value parse_brightness gives
// "auto". Both records are closed, in reverse order, before the reply is formatted.
bool api_display_brightness_get(QuonString* path_remain, HttpdConn* c, HttpdMessage*, void*) {
    if(!quon_string_empty(path_remain)) return false;
    auto* front = static_cast<FrontDisplaySrv*>(quon_record_open(RECORD_FRONT_DISPLAY));
    auto* back = static_cast<BackDisplaySrv*>(quon_record_open(RECORD_BACK_DISPLAY));
    const unsigned values[2] = {front_display_get_brightness_setting(front), back_display_get_brightness(back)};
    quon_record_close(RECORD_BACK_DISPLAY);
    quon_record_close(RECORD_FRONT_DISPLAY);
    char texts[2][12];
    for(int i = 0; i < 2; i++) {
        if(values[i] == 255) {
            std::snprintf(texts[i], sizeof(texts[i]), "auto");
        } else {
            std::snprintf(texts[i], sizeof(texts[i]), "%u", values[i]);
        }
    }
    char fields[64];
    std::snprintf(fields, sizeof(fields), "\"front\":\"%s\",\"back\":\"%s\"", texts[0], texts[1]);
    api_reply_data(c, fields);
    return true;
}

// Either query key may be given, or both; a request with neither answers 400. The front value is
// applied before the back value is parsed, so a bad back value answers 400 after the front
// brightness has already changed.
bool api_display_brightness_set(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void*) {
    if(!quon_string_empty(path_remain)) return false;
    char front_text[5];
    char back_text[5];
    const int front_len = httpd_get_var(&hm->query, "front", front_text, sizeof(front_text));
    const int back_len = httpd_get_var(&hm->query, "back", back_text, sizeof(back_text));
    // The code treats -1 as a key that is absent; any other negative length fails the request
    // below.
    bool ok = front_len != -1 || back_len != -1;
    uint8_t value = 0;
    if(ok && front_len != -1) {
        ok = front_len >= 0 && parse_brightness(front_text, &value);
        if(ok) {
            auto* front = static_cast<FrontDisplaySrv*>(quon_record_open(RECORD_FRONT_DISPLAY));
            front_display_set_brightness(front, value);
            quon_record_close(RECORD_FRONT_DISPLAY);
        }
    }
    if(ok && back_len != -1) {
        ok = back_len >= 0 && parse_brightness(back_text, &value);
        if(ok) {
            auto* back = static_cast<BackDisplaySrv*>(quon_record_open(RECORD_BACK_DISPLAY));
            back_display_set_brightness(back, value);
            quon_record_close(RECORD_BACK_DISPLAY);
        }
    }
    if(ok) {
        api_reply_ok(c);
    } else {
        api_reply_error(c, 400, "Bad Request");
    }
    return true;
}
