#pragma once

// The static tables that fix, at build time, which services, applications, start hooks and shell
// commands exist. Nothing is started by discovery: the loader, the shell registry and start-up
// read these tables.

#include <stddef.h>
#include <stdint.h>

#include <cli/cli_command.h>
#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KorvaneInternalApplicationFlagDefault = 0,
    KorvaneInternalApplicationFlagInsomniaSafe = 1,
} KorvaneInternalApplicationFlag;

/// One row of the service and application tables.
typedef struct {
    QuonThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    KorvaneInternalApplicationFlag flags;
} KorvaneInternalApplication;

typedef void (*KorvaneInternalOnStartHook)(void);

/// One row of the shell command table.
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;
    CliCommandFlag flags;
} KorvaneInternalCommandApplication;

extern const KorvaneInternalApplication KORVANE_SERVICES[];
extern const size_t KORVANE_SERVICES_COUNT;

extern const KorvaneInternalApplication KORVANE_APPS[];
extern const size_t KORVANE_APPS_COUNT;

extern const KorvaneInternalApplication KORVANE_SYSTEM_APPS[];
extern const size_t KORVANE_SYSTEM_APPS_COUNT;

extern const KorvaneInternalApplication KORVANE_SETTINGS_APPS[];
extern const size_t KORVANE_SETTINGS_APPS_COUNT;

extern const KorvaneInternalApplication KORVANE_DEBUG_APPS[];
extern const size_t KORVANE_DEBUG_APPS_COUNT;

extern const KorvaneInternalOnStartHook KORVANE_ON_SYSTEM_START[];
extern const size_t KORVANE_ON_SYSTEM_START_COUNT;

extern const KorvaneInternalCommandApplication KORVANE_CLI_COMMANDS[];
extern const size_t KORVANE_CLI_COMMANDS_COUNT;

/// Name of the application the loader starts on its own; empty: none.
extern const char* const KORVANE_AUTORUN_APP_NAME;

#ifdef __cplusplus
}
#endif
