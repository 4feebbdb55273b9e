#pragma once

// One input for the settings loader: parse it; when it is accepted, its formatted text must
// parse back to the same settings and format to the same text. A broken property aborts.

#include <stddef.h>
#include <stdint.h>

void wifi_settings_fuzz_one(const uint8_t* data, size_t size);
