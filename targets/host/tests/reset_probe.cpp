// Test program for the system reset: powers the board on, and
//  - in its first (cold) run sets the debug flag and boot mode Update, then resets;
//  - in the run after the reset (boot mode Update) prints the block and exits.
// With --print it only prints (what a cold start leaves in the block).

#include <board.h>
#include <quon_hal.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    bool print_only = false;
    std::vector<char*> board_args;
    for(int i = 0; i < argc; i++) {
        if(std::strcmp(argv[i], "--print") == 0)
            print_only = true;
        else
            board_args.push_back(argv[i]);
    }
    // the reset re-executes with the original arguments, --print included
    board_configure(static_cast<int>(board_args.size()), board_args.data());
    board_power_on();
    quon_thread_init();
    quon_log_init();
    quon_hal_init_early();
    if(print_only || quon_hal_nvm_get_boot_mode() == QuonHalNvmBootModeUpdate) {
        std::printf("boot_mode=%d debug=%d magic=%08x\n", quon_hal_nvm_get_boot_mode(),
                    quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug) ? 1 : 0,
                    static_cast<unsigned>(quon_hal_nvm_get_register(QuonHalNvmRegisterMagic)));
        std::fflush(stdout);
        board_power_off();
        return 0;
    }
    quon_hal_nvm_set_flag(QuonHalNvmFlagDebug);
    quon_hal_nvm_set_boot_mode(QuonHalNvmBootModeUpdate);
    quon_hal_power_reset();
}
