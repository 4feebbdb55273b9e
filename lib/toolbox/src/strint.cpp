// Both widths run through one 64-bit parser given the type's limits.

#include <toolbox/strint.h>

#include <core/check.h>

namespace {

// Space plus tab through carriage return, the same set as C isspace in the default locale.
bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int digit_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'z') return c - 'a' + 10;
    if(c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above every allowed base, so any other character ends the digit loop.
    return 99;
}

// `max_negative` is the magnitude of the most negative value (0 for unsigned types).
StrintParseError parse(const char* str, char** end, int64_t* out, uint64_t max_positive, uint64_t max_negative,
                       uint8_t base) {
    quon_check(str && out);
    quon_check(base == 0 || (base >= 2 && base <= 36));
    const char* p = str;
    if(end) *end = const_cast<char*>(str);
    while(is_blank(*p)) p++;

    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
        // Unsigned types pass max_negative 0, so a '-' is refused for them.
        if(negative && max_negative == 0) return StrintParseSignError;
    }

    bool lone_zero_allowed = false;
    if(base == 0) {
        if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
            base = 2;
            p += 2;
        } else if(p[0] == '0') {
            base = 8;
            p += 1;
            // A lone leading "0" is itself a valid octal zero, so end moves past it even if no
            // octal digit follows: "0" parses as 0 with end after it, while "0x" with no hex digit
            // returns absent with end still at str.
            lone_zero_allowed = true;
            if(end) *end = const_cast<char*>(p);
        } else {
            base = 10;
        }
    }

    const uint64_t limit = negative ? max_negative : max_positive;
    uint64_t value = 0;
    bool any_digit = false;
    bool overflow = false;
    while(digit_value(*p) < base) {
        const uint64_t digit = uint64_t(digit_value(*p));
        // Tests value * base + digit > limit without overflow. E.g. int32, base 10, value
        // 214748364, digit 8: (2147483647 - 8) / 10 = 214748363 < value, so it overflows. Digits
        // are still consumed so end lands after the whole number.
        if(!overflow && value > (limit - digit) / base) overflow = true;
        if(!overflow) value = value * base + digit;
        any_digit = true;
        p++;
    }
    if(any_digit && end) *end = const_cast<char*>(p);
    if(overflow) return StrintParseOverflowError;
    if(!any_digit) {
        if(!lone_zero_allowed) return StrintParseAbsentError;
        *out = 0;
        return StrintParseNoError;
    }
    *out = negative ? -int64_t(value) : int64_t(value);
    return StrintParseNoError;
}

} // namespace

extern "C" StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    int64_t value = 0;
    const StrintParseError error = parse(str, end, &value, INT32_MAX, uint64_t(INT32_MAX) + 1, base);
    if(error == StrintParseNoError) *out = int32_t(value);
    return error;
}

extern "C" StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    int64_t value = 0;
    const StrintParseError error = parse(str, end, &value, UINT32_MAX, 0, base);
    if(error == StrintParseNoError) *out = uint32_t(value);
    return error;
}
