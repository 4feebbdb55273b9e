// Line editor: the key set of the input line, history and the prompt.

#include "cli_shell_i.h"

#include <core/check.h>

#include <algorithm>
#include <cstring>

namespace {

// Three classes decide where word jumps and Ctrl+W stop. Letters, digits and '_' form words, a
// blank is a class of its own, and every other byte counts as punctuation.
enum CharClass { CharClassWord, CharClassSpace, CharClassOther };

CharClass char_class(char c) {
    if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return CharClassWord;
    if(c == ' ') return CharClassSpace;
    return CharClassOther;
}

/// Start of the run of one character class that ends at `position` (looking left).
size_t run_start(const std::string& text, size_t position) {
    // At position 0 there is nothing to the left. The class comes from the character just before
    // the cursor. So "ab cd" with the cursor at 5 stops at 3, and "ab  " with the cursor at 4
    // skips only the blanks, back to 2.
    if(position == 0) return 0;
    const CharClass cls = char_class(text[position - 1]);
    while(position > 0 && char_class(text[position - 1]) == cls) position--;
    return position;
}

/// End of the run that starts at `position` (looking right).
size_t run_end(const std::string& text, size_t position) {
    // At or past the end, the size is returned. In "abc def", the run starting at 0 ends at 3, the
    // blank.
    if(position >= text.size()) return text.size();
    const CharClass cls = char_class(text[position]);
    while(position < text.size() && char_class(text[position]) == cls) position++;
    return position;
}

CliShellLine* as_line(void* component) {
    return static_cast<CliShellLine*>(component);
}

// Gives the 1-based terminal column of the cursor. With no prompt, ">: " takes 3 columns, so
// position 0 is column 4 and the end of "abc" is column 7.
size_t cursor_column(CliShellLine* line) {
    return cli_shell_prompt_length(line->shell) + line->line_position + 1;
}

bool on_etx(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // Only entry 0 is cleared, so a shown earlier entry stays in history. Resetting
    // history_position returns to the emptied line.
    line->history[0].clear();
    line->line_position = 0;
    line->history_position = 0;
    quon_printf("^C");
    cli_shell_print_prompt(line->shell);
    return true;
}

bool on_eot(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // Marks the line as ending before "exit" runs. Unlike on_cr, this path never prints a prompt
    // afterwards.
    line->about_to_exit = true;
    quon_printf("^D");
    cli_shell_execute_command(line->shell, "exit");
    return true;
}

bool on_cr(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    std::string& shown = cli_shell_line_shown(line);
    // A line of only blanks is neither run nor stored. The shown entry is emptied and a fresh
    // prompt is drawn.
    const size_t first = shown.find_first_not_of(" \t\r\n");
    if(first == std::string::npos) {
        shown.clear();
        line->line_position = 0;
        cli_shell_print_prompt(line->shell);
        return true;
    }
    // Trims the shown entry in place. The copy in command keeps the text through the history moves
    // below.
    shown = shown.substr(first, shown.find_last_not_of(" \t\r\n") - first + 1);
    const std::string command = shown;

    // A retyped command that is already stored gets its slot here, so it takes the same path as a
    // recalled entry.
    if(line->history_position == 0) {
        for(size_t i = 1; i < line->history_entries; i++) {
            if(line->history[i] == command) {
                line->history_position = i;
                break;
            }
        }
    }
    // Example: entries 4 are ["", "echo c", "echo b", "echo a"] and "echo b" is run from slot 2.
    // The removal gives ["echo b", "echo c", "echo a"] with 3 entries. The shift below then makes
    // ["", "echo b", "echo c", "echo a"].
    if(line->history_position > 0) {
        // A repeated command moves to the front instead of being stored twice.
        for(size_t i = line->history_position; i + 1 < line->history_entries; i++) {
            line->history[i] = std::move(line->history[i + 1]);
        }
        line->history_entries--;
        line->history[line->history_entries].clear();
        line->history[0] = command;
    }
    // When the history is full, one slot is given up so the shift drops the oldest command. This
    // leaves entry 0 plus at most nine commands.
    if(line->history_entries == CLI_SHELL_HISTORY_SIZE) line->history_entries--;
    for(size_t i = line->history_entries; i > 0; i--) {
        line->history[i] = std::move(line->history[i - 1]);
    }
    // After the shift the command sits in entry 1, and entry 0 becomes the new empty line.
    line->history[0].clear();
    line->history_entries++;

    line->line_position = 0;
    line->history_position = 0;
    quon_printf("\r\n");
    cli_shell_execute_command(line->shell, command.c_str());
    // No prompt is drawn once the command marked the line as about to exit.
    if(!line->about_to_exit) cli_shell_print_prompt(line->shell);
    return true;
}

bool on_history(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    size_t position = line->history_position;
    // Up moves to older entries and stops at the last stored one. Down moves back toward entry 0,
    // the line being typed. A move that changes nothing prints nothing.
    if(combo.key == CliKeyUp) {
        if(position + 1 < line->history_entries) position++;
    } else if(position > 0) {
        position--;
    }
    if(position == line->history_position) return true;
    line->history_position = position;
    const std::string& shown = cli_shell_line_shown(line);
    line->line_position = shown.size();
    // Redraws from column 1: the prompt, then the entry, then \033[0K to erase what is left of a
    // longer earlier line. The cursor ends after the entry.
    quon_printf("\033[1G%s>: %s\033[0K", line->shell->prompt ? line->shell->prompt : "", shown.c_str());
    return true;
}

bool on_left_right(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    // Left and Right stop silently at column 0 and at the end of the shown text.
    const size_t length = cli_shell_line_shown(line).size();
    if(combo.key == CliKeyLeft && line->line_position > 0) {
        line->line_position--;
        quon_printf("\033[1D");
    } else if(combo.key == CliKeyRight && line->line_position < length) {
        line->line_position++;
        quon_printf("\033[1C");
    }
    return true;
}

bool on_home(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = 0;
    quon_printf("\033[%zuG", cursor_column(line));
    return true;
}

bool on_end(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = cli_shell_line_shown(line).size();
    quon_printf("\033[%zuG", cursor_column(line));
    return true;
}

bool on_backspace(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // At column 0 only the bell is sent, and the line is left as it is.
    if(line->line_position == 0) {
        quon_putchar(CliKeyBell);
        return true;
    }
    cli_shell_line_prepare_edit(line);
    std::string& text = line->history[0];
    line->line_position--;
    text.erase(line->line_position, 1);
    // Reprints the text after the cursor, clears the leftover cell, then steps back by its length.
    // For "abc" with the cursor at 2, this writes "\033[1Dc\033[0K\033[1D".
    const std::string rest = text.substr(line->line_position);
    quon_printf("\033[1D%s\033[0K", rest.c_str());
    if(!rest.empty()) quon_printf("\033[%zuD", rest.size());
    return true;
}

bool on_form_feed(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // Clears the screen and the scrollback, homes the cursor, and redraws the prompt and the line
    // at the same cursor column.
    quon_printf("\033[2J\033[3J\033[1;1H%s>: %s\033[%zuG", line->shell->prompt ? line->shell->prompt : "",
                cli_shell_line_shown(line).c_str(), cursor_column(line));
    return true;
}

bool on_word_jump(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    const std::string& text = cli_shell_line_shown(line);
    size_t position = line->line_position;
    if(combo.key == CliKeyLeft) {
        // Nothing moves at column 0 or on an empty line.
        if(position == 0 || text.empty()) return true;
        position = run_start(text, position);
    } else {
        // Nothing moves at the end of the line.
        if(position >= text.size()) return true;
        position = run_end(text, position);
    }
    line->line_position = position;
    quon_printf("\033[%zuG", cursor_column(line));
    return true;
}

bool on_delete_word(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    if(line->line_position == 0) return true;
    cli_shell_line_prepare_edit(line);
    std::string& text = line->history[0];
    const size_t start = run_start(text, line->line_position);
    text.erase(start, line->line_position - start);
    line->line_position = start;
    // For "abc def" with the cursor at 7, start is 4 and the text becomes "abc ". It rewrites from
    // column 8, clears the rest, and returns to column 8.
    quon_printf("\033[%zuG%s\033[0K\033[%zuG", cursor_column(line), text.substr(start).c_str(), cursor_column(line));
    return true;
}

bool insert_printable(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    // Keys with a modifier, or outside printable ASCII, are left unhandled by returning false. So
    // Alt+letter and bytes 0x80 and up are never typed.
    if(combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    const char c = static_cast<char>(combo.key);
    // The size is checked before prepare_edit copies that same text into entry 0, so the limit
    // holds at every cursor position.
    if(cli_shell_line_shown(line).size() >= CLI_SHELL_LINE_MAX) {
        // A line without end from a client must not grow the heap: refuse, as a full line would.
        quon_putchar(CliKeyBell);
        return true;
    }
    cli_shell_line_prepare_edit(line);
    std::string& text = line->history[0];
    if(line->line_position == text.size()) {
        text.push_back(c);
        quon_putchar(c);
    } else {
        text.insert(line->line_position, 1, c);
        // ANSI insert mode (\033[4h, then \033[4l) makes the terminal shift the rest of the line
        // right instead of overwriting it.
        quon_printf("\033[4h%c\033[4l", c);
    }
    line->line_position++;
    return true;
}

// ETB is Ctrl+W and FF is Ctrl+L. Backspace and DEL share one handler. Ctrl is bound only with
// Left and Right.
constexpr CliShellKeyComboRecord kLineRecords[] = {
    {{CliModKeyNo, CliKeyETX}, on_etx},
    {{CliModKeyNo, CliKeyEOT}, on_eot},
    {{CliModKeyNo, CliKeyCR}, on_cr},
    {{CliModKeyNo, CliKeyUp}, on_history},
    {{CliModKeyNo, CliKeyDown}, on_history},
    {{CliModKeyNo, CliKeyLeft}, on_left_right},
    {{CliModKeyNo, CliKeyRight}, on_left_right},
    {{CliModKeyNo, CliKeyHome}, on_home},
    {{CliModKeyNo, CliKeyEnd}, on_end},
    {{CliModKeyNo, CliKeyBackspace}, on_backspace},
    {{CliModKeyNo, CliKeyDEL}, on_backspace},
    {{CliModKeyNo, CliKeyFF}, on_form_feed},
    {{CliModKeyCtrl, CliKeyLeft}, on_word_jump},
    {{CliModKeyCtrl, CliKeyRight}, on_word_jump},
    {{CliModKeyNo, CliKeyETB}, on_delete_word},
};

} // namespace

// Keys missing from the table fall to insert_printable. The count follows the table's size.
const CliShellKeyComboSet cli_shell_line_key_set = {
    insert_printable,
    sizeof(kLineRecords) / sizeof(kLineRecords[0]),
    kLineRecords,
};

size_t cli_shell_prompt_length(CliShell* shell) {
    // The 3 is strlen(">: "), the separator printed after the prompt.
    return (shell->prompt ? strlen(shell->prompt) : 0) + strlen(">: ");
}

void cli_shell_print_prompt(CliShell* shell) {
    quon_printf("\r\n%s>: ", shell->prompt ? shell->prompt : "");
}

std::string& cli_shell_line_shown(CliShellLine* line) {
    // The index stays valid because on_history keeps history_position below history_entries.
    return line->history[line->history_position];
}

void cli_shell_line_prepare_edit(CliShellLine* line) {
    if(line->history_position == 0) return;
    // The entry is copied, so later edits change only entry 0 and the stored command stays as it
    // was.
    line->history[0] = line->history[line->history_position];
    line->history_position = 0;
}
