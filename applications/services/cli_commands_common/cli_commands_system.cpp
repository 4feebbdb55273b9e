// System information commands: echo, uptime, free, free_blocks.

#include "cli_commands_common_i.h"

#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/thread.h>

extern "C" {

void cli_command_echo(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    // Args are printed as one string, so runs of spaces between words survive ("hello  world"
    // stays as typed).
    quon_printf("%s\r\n", quon_string_get_cstr(args));
}

void cli_commands_format_uptime(QuonString* out, unsigned long seconds) {
    // Days are not capped, so 100 days prints "100d". Example: 90061 seconds gives 1 day, 90061 /
    // 3600 % 24 = 1 hour, 1501 % 60 = 1 minute, 1 second.
    quon_string_printf(out, "Uptime: %02lud %02luh %02lum %02lus", seconds / 86400, (seconds / 3600) % 24,
                       (seconds / 60) % 60, seconds % 60);
}

void cli_command_uptime(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    QuonString* text = quon_string_alloc();
    // Integer division truncates ticks to whole seconds since start.
    cli_commands_format_uptime(text, quon_get_tick() / quon_kernel_get_tick_frequency());
    quon_printf("%s", quon_string_get_cstr(text));
    quon_string_free(text);
}

void cli_command_free(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // Reports the memory manager's figures as it gives them, in order: free, total and lowest-ever
    // free heap, largest free heap block, then pool free space and largest pool block.
    quon_printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    quon_printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    quon_printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    quon_printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    quon_printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    quon_printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // Output comes straight from the memory manager's own block listing.
    memmgr_heap_printf_free_blocks();
}

} // extern "C"
