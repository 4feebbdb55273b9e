/*
 * Ends or restarts the process the way the board would. A system reset and a power cycle run the
 * program again from the flash file with the board's saved arguments, and differ only in whether
 * the warm-reset environment marker is set. The SRAM jump writes the stage program held in board
 * memory into an anonymous file and runs that instead. Every path runs the before-exit hook first,
 * and an exec that fails reports the error and exits with status 1.
 */
#include "board_reset.h"

#include "virtual_board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace board {

namespace {

// Empty until set_before_exit_hook is called; every path that replaces or ends the process checks
// it first.
std::function<void()> g_before_exit;

void report(const char* text) {
    VirtualBoard* b = current();
    std::string line = std::string("\r\n[board] ") + text + "\r\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    // Also written to the console, but only when that is a descriptor other than standard output
    // or standard error.
    if(b != nullptr && b->console_fd != STDOUT_FILENO && b->console_fd != STDERR_FILENO)
        ignored = ::write(b->console_fd, line.data(), line.size());
    (void)ignored;
}

[[noreturn]] void run_again(bool warm) {
    if(g_before_exit) g_before_exit();
    VirtualBoard* b = current();
    // Without a board, or with no saved arguments, argv holds only /proc/self/exe.
    std::vector<std::string> args = b != nullptr ? b->options.argv : std::vector<std::string>{};
    if(args.empty()) args.push_back("/proc/self/exe");
    std::vector<char*> argv;
    for(auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if(warm)
        setenv(kWarmResetVariable, "1", 1);
    else
        unsetenv(kWarmResetVariable);
    // The board boots what its flash holds (the program itself while the flash is blank).
    const std::string flash = flash_image_path();
    // Falls back to the running executable when there is no board, or the flash file is missing or
    // not executable.
    const char* image = !flash.empty() && ::access(flash.c_str(), X_OK) == 0 ? flash.c_str() : "/proc/self/exe";
    // Returns only on failure; the new image inherits the environment, so the warm marker set
    // above reaches it.
    execv(image, argv.data());
    report((std::string("reset failed: cannot run the program again: ") + std::strerror(errno)).c_str());
    _exit(1);
}

bool copy_file(const char* from, const std::string& to, std::string* error) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    const std::string temporary = to + ".new";
    // The copy goes to a side file with mode 0755, so the flash image stays executable for
    // run_again's X_OK check.
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool ok = in >= 0 && out >= 0;
    char buffer[65536];
    while(ok) {
        const ssize_t got = ::read(in, buffer, sizeof(buffer));
        if(got <= 0) {
            // A read of 0 bytes is end of file and counts as success; a negative result counts as
            // failure.
            ok = got == 0;
            break;
        }
        // A short write counts as failure.
        ok = ::write(out, buffer, size_t(got)) == got;
    }
    if(ok && ::fsync(out) != 0) ok = false;
    if(!ok && error) *error = std::string("cannot program the flash: ") + std::strerror(errno);
    if(in >= 0) ::close(in);
    if(out >= 0) ::close(out);
    // Renamed only when complete, so an interrupted copy never leaves a partial image to boot.
    if(ok && ::rename(temporary.c_str(), to.c_str()) != 0) {
        if(error) *error = std::string("cannot program the flash: ") + std::strerror(errno);
        ok = false;
    }
    // Removes the side file both after a failed copy and after a failed rename.
    if(!ok) ::unlink(temporary.c_str());
    return ok;
}

// For example, the bytes 10 27 00 00 give 0x2710, which is 10000.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::string flash_image_path() {
    VirtualBoard* b = current();
    return b != nullptr ? b->state_path("flash.bin") : std::string();
}

bool flash_program_if_blank(std::string* error) {
    const std::string flash = flash_image_path();
    // Copies nothing when there is no board or a flash file already exists.
    if(flash.empty() || ::access(flash.c_str(), F_OK) == 0) return true;
    return copy_file("/proc/self/exe", flash, error);
}

void sram_jump(const uint8_t* sram, size_t size) {
    if(size < kStageHeaderSize || std::memcmp(sram, kStageMagic, sizeof(kStageMagic)) != 0)
        end_program("SRAM jump: no image at the start of SRAM (hard fault)", 1);
    const uint32_t program_size = read_le32(sram + sizeof(kStageMagic));
    // The program must fit after the 16-byte header, so 4096 bytes of SRAM allow at most 4080. The
    // subtraction cannot wrap, because the check above ensures size is at least 16.
    if(program_size == 0 || program_size > size - kStageHeaderSize)
        end_program("SRAM jump: image larger than SRAM (hard fault)", 1);
    VirtualBoard* b = current();
    if(b == nullptr) end_program("SRAM jump without a board", 1);

    // The image runs from memory: an anonymous file holding the program, executed in place of
    // the firmware. It gets what it needs of the board: the card, the flash, a result file and
    // the arguments to run the firmware with again.
    const int fd = memfd_create("kivo-update-stage", MFD_CLOEXEC);
    if(fd < 0 || ::write(fd, sram + kStageHeaderSize, program_size) != ssize_t(program_size))
        end_program("SRAM jump: cannot place the image", 1);
    std::vector<std::string> args = {"kivo-update-stage",
                                     "--card",
                                     b->state_path("sd.img"),
                                     "--flash",
                                     flash_image_path(),
                                     "--result",
                                     b->state_path("update_result.txt"),
                                     "--"};
    // The firmware's own arguments follow "--".
    for(const auto& arg : b->options.argv) args.push_back(arg);
    std::vector<char*> argv;
    for(auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    report("SRAM jump");
    if(g_before_exit) g_before_exit();
    // The stage restarts the board into the new firmware: that is a reset, the backup registers
    // survive it.
    setenv(kWarmResetVariable, "1", 1);
    // Returns only on failure.
    fexecve(fd, argv.data(), environ);
    report((std::string("SRAM jump failed: ") + std::strerror(errno)).c_str());
    _exit(1);
}

void set_before_exit_hook(std::function<void()> hook) {
    g_before_exit = std::move(hook);
}

void system_reset() {
    report("system reset");
    run_again(true);
}

void power_cycle() {
    report("power cycle");
    run_again(false);
}

void end_program(const char* reason, int status) {
    report(reason);
    if(g_before_exit) g_before_exit();
    // _exit skips atexit handlers and static destructors, so the hook above is the only cleanup.
    _exit(status);
}

} // namespace board
