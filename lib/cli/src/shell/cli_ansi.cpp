/*
 * Turns terminal input, fed one byte at a time, into key combinations through a small state
 * machine. cli_ansi_parser_feed returns is_done false while a sequence is still open and a
 * finished combination once it closes, resetting the state each time. The forms handled are a
 * plain byte, ESC then a byte (Alt), ESC ESC, ESC [ letter and ESC [ 1 ; digit letter. A lone ESC
 * is reported only through cli_ansi_parser_feed_timeout, so the caller must call it after a pause
 * in input.
 */
#include "cli_ansi.h"

#include <core/check.h>

struct CliAnsiParser {
    CliAnsiParserState state;
    CliModKey modifiers;
};

namespace {

// Resets before returning so the next byte starts a new sequence; the modifiers come in as an
// argument because the stored value is cleared here.
CliAnsiParserResult done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return {true, {modifiers, key}};
}

constexpr CliAnsiParserResult kPending = {false, {CliModKeyNo, CliKeyUnrecognized}};

/// Keys from 128 up (arrows, Home, End) come only from escape sequences: a received byte of that
/// value is part of a UTF-8 character or other 8-bit text, never a key.
bool is_plain_byte_key(char c) {
    return static_cast<unsigned char>(c) < CliKeySpecial;
}

CliKey key_from_letter(char c) {
    switch(c) {
    case 'A': return CliKeyUp;
    case 'B': return CliKeyDown;
    case 'C': return CliKeyRight;
    case 'D': return CliKeyLeft;
    case 'F': return CliKeyEnd;
    case 'H': return CliKeyHome;
    default: return CliKeyUnrecognized;
    }
}

} // namespace

extern "C" {

CliAnsiParser* cli_ansi_parser_alloc(void) {
    return new CliAnsiParser{CliAnsiParserStateInitial, CliModKeyNo};
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    quon_check(parser);
    delete parser;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    quon_check(parser);
    // Converted through unsigned char so bytes from 128 up do not become negative key values.
    const CliKey plain = static_cast<CliKey>(static_cast<unsigned char>(c));
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(c == CliKeyEsc) {
            parser->state = CliAnsiParserStateEscape;
            return kPending;
        }
        return done(parser, CliModKeyNo, is_plain_byte_key(c) ? plain : CliKeyUnrecognized);

    case CliAnsiParserStateEscape:
        // ESC ESC yields Esc at once, and the second ESC does not open a new sequence.
        if(c == CliKeyEsc) return done(parser, CliModKeyNo, CliKeyEsc);
        if(c == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return kPending;
        }
        // Example: ESC then 'b' yields Alt+b.
        return done(parser, CliModKeyAlt, is_plain_byte_key(c) ? plain : CliKeyUnrecognized);

    case CliAnsiParserStateEscapeBrace:
        if(c == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return kPending;
        }
        // Example: ESC [ A yields Up; an unknown letter yields CliKeyUnrecognized, which the shell
        // drops.
        return done(parser, CliModKeyNo, key_from_letter(c));

    case CliAnsiParserStateEscapeBraceOne:
        if(c == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return kPending;
        }
        return done(parser, CliModKeyNo, CliKeyUnrecognized);

    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // The terminal sends 1 + modifier bits; bit 0 is that offset.
        if(c < '0' || c > '9') return done(parser, CliModKeyNo, CliKeyUnrecognized);
        // Only one digit is read. Example: '5' gives 5 & ~1 = 4, CliModKeyCtrl; '3' gives 2,
        // CliModKeyAlt.
        parser->modifiers = static_cast<CliModKey>((c - '0') & ~1);
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
        return kPending;

    // parser->modifiers is passed by value, so done can clear it after the argument has been
    // taken.
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers: return done(parser, parser->modifiers, key_from_letter(c));
    }
    quon_crash("bad ANSI parser state");
}

// Any partial sequence other than a lone ESC, such as ESC [, is dropped and yields no key.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    quon_check(parser);
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    if(lone_escape) return {true, {CliModKeyNo, CliKeyEsc}};
    return kPending;
}

} // extern "C"
