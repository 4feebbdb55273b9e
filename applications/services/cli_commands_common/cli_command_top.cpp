// "top [interval_ms]": the thread table with stack, heap and CPU figures, refreshed until the
// session ends or Ctrl+C arrives.

#include "cli_commands_common_i.h"

#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/thread.h>
#include <core/thread_list.h>

namespace {

void print_table(QuonThreadList* list, bool home) {
    // The cursor goes to the top-left corner, and each line ends by erasing the rest of that line,
    // so each refresh draws over the old table without clearing the screen.
    if(home) quon_printf("\033[1;1H");
    // The tick count is divided by the tick frequency to give whole seconds: 3725 s prints as
    // 1h2m5s.
    const unsigned long uptime = quon_get_tick() / quon_kernel_get_tick_frequency();
    // The ISR time is multiplied by 100 to print it as a percentage.
    quon_printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n", quon_thread_list_size(list),
                static_cast<double>(quon_thread_list_get_isr_time(list)) * 100.0, uptime / 3600, (uptime / 60) % 60,
                uptime % 60);
    quon_printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
                memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
    quon_printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio",
                "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < quon_thread_list_size(list); i++) {
        const QuonThreadListItem* item = quon_thread_list_get_at(list, i);
        // A thread with no state string gets an empty column.
        quon_printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id, item->name,
                    item->state ? item->state : "", static_cast<int>(item->priority),
                    static_cast<unsigned long>(item->stack_address), static_cast<unsigned long>(item->stack_size),
                    static_cast<unsigned long>(item->stack_min_free), item->heap, static_cast<double>(item->cpu));
    }
    // The rest of the screen is erased, so rows left over from a longer earlier list disappear.
    quon_printf("\033[0J");
    quon_thread_stdout_flush();
}

} // namespace

extern "C" void cli_command_top(PipeSide* pipe, QuonString* args, void* context) {
    (void)context;
    int interval = 1000;
    int parsed = 0;
    // A parsed value replaces the default even when it is 0 or negative; such a value prints the
    // table once, without moving the cursor home, and then returns.
    if(args_read_int_and_trim(args, &parsed)) interval = parsed;

    QuonThreadList* list = quon_thread_list_alloc();
    // This check runs before the first print, so a session that has already ended gets no output.
    bool stop = cli_is_pipe_broken_or_is_etx_next_char(pipe);
    while(!stop) {
        quon_thread_enumerate(list);
        print_table(list, interval > 0);
        if(interval <= 0) break;
        // Wait in small steps so Ctrl+C is honoured quickly even with a long interval.
        for(int waited = 0; waited < interval && !stop; waited += 10) {
            // The wait is counted in 10 ms steps, so an interval of 25 waits 30 ms (steps at 0, 10
            // and 20).
            quon_delay_ms(10);
            stop = cli_is_pipe_broken_or_is_etx_next_char(pipe);
        }
    }
    // The list is freed on every exit: a one-shot run, Ctrl+C or a broken session.
    quon_thread_list_free(list);
}
