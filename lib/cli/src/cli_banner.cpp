// The session banner: the logo, the welcome text and the firmware version.

#include <cli/cli_banner.h>

#include <core/thread.h>
#include <version/version.h>

namespace {

// The logo is a small bar of lights; the product name is drawn in block letters.
constexpr const char* kLogo = "\033[38;2;255;130;0m"
                              "    .---------------------------------------------------.\r\n"
                              "    |  o o o o o o o o o o o o o o o o o o o o o o o o  |\r\n"
                              "    '---------------------------------------------------'\r\n"
                              "\033[91m"
                              "     _  __ _____ __     __  ___      ____     _     ____  \r\n"
                              "    | |/ /|_   _|\\ \\   / / / _ \\    | __ )   / \\   |  _ \\ \r\n"
                              "    | ' /   | |   \\ \\ / / | | | |   |  _ \\  / _ \\  | |_) |\r\n"
                              "    | . \\   | |    \\ V /  | |_| |   | |_) |/ ___ \\ |  _ < \r\n"
                              "    |_|\\_\\ |___|    \\_/    \\___/    |____//_/   \\_\\|_| \\_\\\r\n"
                              "\033[92m"
                              "                                                     > CLI\r\n"
                              "\r\n";

} // namespace

// Matches CliShellMotd so transports can pass it straight to cli_shell_alloc; in a shell session
// the calling thread's standard output is the session's pipe.
extern "C" void cli_banner_print(void* context) {
    (void)context;
    // The logo is the argument of "%s" rather than the format, so any percent sign in the art is
    // printed as it is.
    quon_printf("%s", kLogo);
    // Colors are switched with ANSI escapes and reset with "\033[0m" at the end, so the prompt
    // that follows is printed in default colors.
    quon_printf("\033[97mWelcome to KIVO Bar \033[93mU5\033[97m Command Line Interface!\r\n"
                "Read the manual: [insert docs link here]\r\n"
                "Run `help` or `?` to list available commands\r\n\r\n\033[0m");
    const Version* version = version_get();
    // The line is left out when no version record is available. Its form is "branch version (hash
    // built on date)", with "-dirty" right after the hash only when the dirty flag is set.
    if(version) {
        quon_printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
                    version_get_version(version), version_get_githash(version),
                    version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}
