// Tab completion of command names: the list drawn under the input line in a three-column grid
// and moving the highlight through it.

#include "cli_shell_i.h"

#include <core/check.h>

namespace {

constexpr size_t kColumns = CLI_SHELL_COMPLETION_COLUMNS;
constexpr size_t kWidth = CLI_SHELL_COMPLETION_COLUMN_WIDTH;

CliShellCompletions* as_completions(void* component) {
    return static_cast<CliShellCompletions*>(component);
}

// 1-based column for the CSI G escape; example: a prompt of length 2 and position 3 give column 6.
size_t cursor_column(CliShellCompletions* completions) {
    return cli_shell_prompt_length(completions->shell) + completions->line->line_position + 1;
}

// Only text left of the cursor counts. Leading blanks are skipped; a blank after the first word
// means the cursor is in the arguments, and nothing is completed. Example: "  he" at position 4
// gives start 2, length 2; an empty line gives length 0, which matches every command.
CliShellCompletionSegment find_segment(CliShellCompletions* completions) {
    const std::string& text = cli_shell_line_shown(completions->line);
    const std::string typed = text.substr(0, completions->line->line_position);
    size_t start = typed.find_first_not_of(' ');
    if(start == std::string::npos) start = typed.size();
    const size_t blank = typed.find(' ', start);
    if(blank != std::string::npos) return {CliShellCompletionSegmentTypeArguments, 0, 0};
    return {CliShellCompletionSegmentTypeCommand, start, typed.size() - start};
}

struct VariantSearch {
    std::vector<std::string>* variants;
    std::string prefix;
};

bool collect_variant(const char* name, const CliRegistryCommand*, void* context) {
    auto* search = static_cast<VariantSearch*>(context);
    // An empty prefix matches every name.
    if(std::string(name).starts_with(search->prefix)) search->variants->emplace_back(name);
    return true;
}

// The selection is reset on every search. Variants come from the caller's registry first, then the
// built-ins, each in name order, so a name in both appears twice.
void compute_variants(CliShellCompletions* completions) {
    completions->variants.clear();
    completions->selected = 0;
    const CliShellCompletionSegment segment = find_segment(completions);
    if(segment.type != CliShellCompletionSegmentTypeCommand) return;
    VariantSearch search{&completions->variants,
                         cli_shell_line_shown(completions->line).substr(segment.start, segment.length)};
    for(CliRegistry* registry : completions->registries) {
        cli_registry_lock(registry);
        cli_registry_get_commands(registry, collect_variant, &search);
        cli_registry_unlock(registry);
    }
}

// Draws the grid from one line below the input, clears what is left below it, then moves up count
// / kColumns + 1 rows back to the input line. Example: 4 names in 3 columns end on the second grid
// row, and 2 rows up reach the input line; with 3 names the break after the third also leaves the
// cursor 2 rows down. Zero names show "no completions", and the list still counts as open.
void draw_list(CliShellCompletions* completions) {
    const size_t count = completions->variants.size();
    quon_printf("\n\r");
    if(count == 0) {
        quon_printf("\033[31mno completions\033[0m");
    }
    for(size_t i = 0; i < count; i++) {
        const char* name = completions->variants[i].c_str();
        if(i == completions->selected) {
            quon_printf("\033[7m%-30s\033[0m", name);
        } else {
            quon_printf("%-30s", name);
        }
        if((i + 1) % kColumns == 0) quon_printf("\r\n");
    }
    quon_printf("\033[0J\033[%zuA\033[%zuG", count / kColumns + 1, cursor_column(completions));
    completions->is_displaying = true;
}

// Goes to the end of the shown line, clears everything after it, which erases the list, and puts
// the cursor back.
void close_list(CliShellCompletions* completions) {
    const size_t line_end =
        cli_shell_prompt_length(completions->shell) + cli_shell_line_shown(completions->line).size() + 1;
    quon_printf("\033[%zuG\033[0J\033[%zuG", line_end, cursor_column(completions));
    completions->is_displaying = false;
}

// Example: "he" with the variant "help" becomes "help" at position 4. If the result would exceed
// CLI_SHELL_LINE_MAX only the bell sounds. The edit goes to history[0] after
// cli_shell_line_prepare_edit, and the whole line is redrawn after the prompt.
void insert_selected(CliShellCompletions* completions) {
    if(completions->selected >= completions->variants.size()) return;
    const CliShellCompletionSegment segment = find_segment(completions);
    if(segment.type != CliShellCompletionSegmentTypeCommand) return;
    const std::string& name = completions->variants[completions->selected];
    if(cli_shell_line_shown(completions->line).size() - segment.length + name.size() > CLI_SHELL_LINE_MAX) {
        quon_putchar(CliKeyBell);
        return;
    }
    cli_shell_line_prepare_edit(completions->line);
    std::string& text = completions->line->history[0];
    text.replace(segment.start, segment.length, name);
    quon_printf("\033[%zuG%s\033[0K", cli_shell_prompt_length(completions->shell) + 1, text.c_str());
    completions->line->line_position = segment.start + name.size();
}

/// Draws one cell of the list (y rows below the input line) and comes back to the input line.
void draw_cell(CliShellCompletions* completions, size_t index, bool highlighted) {
    // Grid row 0 is one line below the input. Example: index 4 in 3 columns of width 30 lies 2
    // rows down at column 31.
    const size_t down = index / kColumns + 1;
    const size_t column = kWidth * (index % kColumns) + 1;
    quon_printf("\033[%zuB\033[%zuG", down, column);
    if(highlighted) {
        quon_printf("\033[7m%-30s\033[0m", completions->variants[index].c_str());
    } else {
        quon_printf("%-30s", completions->variants[index].c_str());
    }
    // Ends at column 1; callers restore the cursor column.
    quon_printf("\033[%zuA\033[1G", down);
}

// Example: 7 names give 3 rows in column 0 and 2 rows in columns 1 and 2.
size_t rows_in_column(size_t count, size_t column) {
    return count / kColumns + (column < count % kColumns ? 1 : 0);
}

// Left and Right step through the list in order and wrap. Up from the top row goes to the bottom
// of the previous column, Down from the bottom to the top of the next, both wrapping over the
// columns in use. Example with 7 names: Down from 6 gives 1, Up from 1 gives 6. count must not be
// 0.
size_t move_selection(size_t count, size_t index, CliKey key) {
    const size_t x = index % kColumns;
    const size_t y = index / kColumns;
    const size_t columns_in_use = count < kColumns ? count : kColumns;
    switch(key) {
    case CliKeyLeft: return index == 0 ? count - 1 : index - 1;
    case CliKeyRight: return index + 1 >= count ? 0 : index + 1;
    case CliKeyUp: {
        if(y > 0) return index - kColumns;
        const size_t previous = x == 0 ? columns_in_use - 1 : x - 1;
        return (rows_in_column(count, previous) - 1) * kColumns + previous;
    }
    case CliKeyDown: {
        if(y + 1 < rows_in_column(count, x)) return index + kColumns;
        return x + 1 < columns_in_use ? x + 1 : 0;
    }
    default: return index;
    }
}

// Redraws only the old and new cells, then returns the cursor to its column; an empty list or an
// unchanged index draws nothing.
void select(CliShellCompletions* completions, CliKey direction) {
    const size_t count = completions->variants.size();
    if(count == 0) return;
    const size_t old_index = completions->selected;
    const size_t new_index = move_selection(count, old_index, direction);
    if(new_index == old_index) return;
    completions->selected = new_index;
    draw_cell(completions, old_index, false);
    draw_cell(completions, new_index, true);
    quon_printf("\033[%zuG", cursor_column(completions));
}

// A single match is inserted at once and no list opens.
void open(CliShellCompletions* completions) {
    compute_variants(completions);
    if(completions->variants.size() == 1) {
        insert_selected(completions);
        return;
    }
    draw_list(completions);
}

// With the list open, Enter takes the highlighted name and is consumed, so the line is not run;
// with it closed, false passes Enter to the line.
bool on_cr(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(!completions->is_displaying) return false;
    insert_selected(completions);
    close_list(completions);
    return true;
}

bool on_move(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(!completions->is_displaying) return false;
    select(completions, combo.key);
    return true;
}

// Always consumed: the first Tab opens the list or completes, further Tabs move right through it.
bool on_tab(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(completions->is_displaying) {
        select(completions, CliKeyRight);
    } else {
        open(completions);
    }
    return true;
}

bool on_escape(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(!completions->is_displaying) return false;
    close_list(completions);
    return true;
}

// Fallback for every other key: closes an open list and returns false so the line editor still
// gets the key.
bool close_and_pass(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(completions->is_displaying) close_list(completions);
    return false;
}

// Only unmodified keys match; arrows with Ctrl or Alt reach the fallback.
constexpr CliShellKeyComboRecord kCompletionRecords[] = {
    {{CliModKeyNo, CliKeyCR}, on_cr},      {{CliModKeyNo, CliKeyUp}, on_move},    {{CliModKeyNo, CliKeyDown}, on_move},
    {{CliModKeyNo, CliKeyLeft}, on_move},  {{CliModKeyNo, CliKeyRight}, on_move}, {{CliModKeyNo, CliKeyTab}, on_tab},
    {{CliModKeyNo, CliKeyEsc}, on_escape},
};

} // namespace

const CliShellKeyComboSet cli_shell_completions_key_set = {
    close_and_pass,
    sizeof(kCompletionRecords) / sizeof(kCompletionRecords[0]),
    kCompletionRecords,
};
