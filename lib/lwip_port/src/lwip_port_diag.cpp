// The stack's debug text and assertions, routed to the core runtime's log and crash report.

#include <lwip_port/lwip_port.h>

#include <core/check.h>
#include <core/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#define TAG "LwipGlue"

extern "C" void lwip_port_diag(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    size_t length = strlen(line);
    while(length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if(length == 0) return;
    QUON_LOG_D(TAG, "%s", line);
}

extern "C" void lwip_port_assert(const char* message, const char* file, int line) {
    QUON_LOG_E(TAG, "assertion \"%s\" failed at %s:%d", message, file, line);
    quon_crash(message);
}
