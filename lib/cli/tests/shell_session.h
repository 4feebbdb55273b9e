#pragma once

// A shell driven over a pipe the way a terminal drives it: the test writes key bytes into one
// side and reads back exactly what the shell wrote.

#include <cli/cli.h>
#include <cli/cli_shell.h>
#include <containers/pipe.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <string>

class ShellSession {
public:
    ShellSession(CliRegistry* registry, const char* motd_text = "MOTD") : motd_text_(motd_text) {
        PipeSideBundle bundle = pipe_alloc(4096, 1);
        terminal_ = bundle.alices_side;
        shell_ = cli_shell_alloc(motd, this, bundle.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell_);
        cli_shell_start(shell_);
    }

    ~ShellSession() {
        if(terminal_) pipe_free(terminal_);
        cli_shell_join(shell_);
        cli_shell_free(shell_);
    }

    void type(const std::string& bytes) { ASSERT_EQ(pipe_send(terminal_, bytes.data(), bytes.size()), bytes.size()); }

    /// Reads until at least `expected`'s length arrived (or 3 s passed), then a little longer to
    /// catch anything extra; returns everything read.
    std::string read_like(const std::string& expected) {
        std::string out;
        const uint32_t start = quon_get_tick();
        while(out.size() < expected.size() && quon_get_tick() - start < 3000) read_available(out);
        const uint32_t settle = quon_get_tick();
        while(quon_get_tick() - settle < 30) read_available(out);
        return out;
    }

    void expect(const std::string& expected) { EXPECT_EQ(escape(read_like(expected)), escape(expected)); }

    /// Frees the terminal's side, as a closed connection does, and waits for the shell to end.
    void hang_up() {
        pipe_free(terminal_);
        terminal_ = nullptr;
        cli_shell_join(shell_);
    }

    void wait_for_end() { cli_shell_join(shell_); }
    PipeSide* terminal() { return terminal_; }

    /// Control characters made visible, so a failing comparison is readable.
    static std::string escape(const std::string& text) {
        std::string out;
        for(unsigned char c : text) {
            if(c == 0x1b) {
                out += "\\e";
            } else if(c < 0x20 || c == 0x7f) {
                char buffer[8];
                snprintf(buffer, sizeof(buffer), "\\x%02x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

private:
    static void motd(void* context) { quon_printf("%s", static_cast<ShellSession*>(context)->motd_text_); }

    void read_available(std::string& out) {
        const size_t available = pipe_bytes_available(terminal_);
        if(available == 0) {
            quon_delay_ms(1);
            return;
        }
        std::string chunk(available, '\0');
        chunk.resize(pipe_receive(terminal_, chunk.data(), available));
        out += chunk;
    }

    const char* motd_text_;
    PipeSide* terminal_ = nullptr;
    CliShell* shell_ = nullptr;
};
