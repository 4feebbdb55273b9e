/*
 * Declares the handlers that the API table binds to routes under "/api". Each handler gets the
 * path left after its row's prefix and answers on the connection; returning false leaves the
 * request unhandled. The ctx_alloc functions build one state per route, which is then passed as
 * `context` to that route's handlers. The two helpers format uptime text and pack the back
 * display's picture.
 */
#pragma once

// Handlers of the API routes.

#include "../web_server_i.h"

bool api_version(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_status(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);

// Builds the state used by the asset upload header handler.
void* api_assets_ctx_alloc(void);
bool api_assets_upload_headers(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_assets_delete(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);

bool api_audio_play(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_audio_stop(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_audio_volume_get(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_audio_volume_set(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);

bool api_display_draw(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_display_draw_delete(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_display_brightness_get(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
bool api_display_brightness_set(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);

// State for "input": one pressed flag per key, shared by every connection of that route.
void* api_input_ctx_alloc(void);
bool api_input(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);

bool api_screen(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);
// Streaming state behind "screen/ws": the client list, the picture thread and the buffers, shared
// by every WebSocket client.
void* api_screen_ctx_alloc(void);
bool api_screen_ws(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void* context);

/// "%02lud %02luh %02lum %02lus" of a number of seconds.
void api_format_uptime(unsigned long seconds, char* out, size_t out_len);

/// Packs the back display's 8-bit grey picture to 4 bits per pixel (low nibble first).
void back_buffer_l8_to_l4(const uint8_t* src, size_t pixels, uint8_t* dst);
