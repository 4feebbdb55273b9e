// Copying a pipe's input up to a terminator text (used to cut a remote prompt out of a stream).

#include <containers/pipe.h>

#include <core/check.h>

#include <cstring>

extern "C" bool pipe_copy_until(PipeSide* source, PipeSide* dest, const char* terminator) {
    quon_check(source);
    quon_check(terminator);
    const size_t terminator_length = strlen(terminator);
    quon_check(terminator_length > 0);

    // Terminator characters matched so far; they are held back until the match fails.
    size_t matched = 0;
    while(matched < terminator_length) {
        char byte;
        if(pipe_receive(source, &byte, 1) != 1) return false;

        if(byte == terminator[matched]) {
            matched++;
            continue;
        }

        if(dest && matched > 0) {
            if(pipe_send(dest, terminator, matched) != matched) return false;
        }
        if(byte == terminator[0]) {
            matched = 1;
        } else {
            matched = 0;
            if(dest && pipe_send(dest, &byte, 1) != 1) return false;
        }
    }
    return true;
}
