#pragma once

// Key/value property output: keys built from parts joined with a separator.

#include <stdbool.h>

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    QuonString* key;
    QuonString* value;
    PropertyValueCallback out;
    char sep;
    bool last;
    void* context;
} PropertyValueContext;

/// Joins the first `nparts` string arguments into the key with `sep`; the value is the rest
/// formatted with `fmt`, or (without `fmt`) the next string argument. Then calls `ctx->out`.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...);

#ifdef __cplusplus
}
#endif
