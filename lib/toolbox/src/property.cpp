/*
 * Builds a key from string parts and a value from a format or one more string, in the context's
 * reused strings. It then hands both to the context's callback together with its last flag.
 */
#include <toolbox/property.h>

#include <core/check.h>

#include <stdarg.h>

extern "C" void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...) {
    quon_check(ctx && ctx->key && ctx->value && ctx->out);
    va_list args;
    va_start(args, nparts);
    quon_string_reset(ctx->key);
    for(unsigned i = 0; i < nparts; i++) {
        const char* part = va_arg(args, const char*);
        if(i > 0) quon_string_push_back(ctx->key, ctx->sep);
        quon_string_cat_str(ctx->key, part);
    }
    if(fmt) {
        // The arguments left after the key parts feed the format, so exactly nparts strings must
        // come first.
        quon_string_vprintf(ctx->value, fmt, args);
    } else {
        const char* value = va_arg(args, const char*);
        quon_string_set_str(ctx->value, value);
    }
    va_end(args);
    ctx->out(quon_string_get_cstr(ctx->key), quon_string_get_cstr(ctx->value), ctx->last, ctx->context);
}
