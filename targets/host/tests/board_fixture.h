#pragma once

// A powered virtual board in a fresh temporary state folder, with the core runtime started
// once per test program. No firmware runs on it: tests act as the drivers would.

#include <board.h>
#include <quon_hal.h>
#include <virtual_board.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

/// Polls `condition` for up to `seconds`; the condition's result.
inline bool eventually(const std::function<bool()>& condition, double seconds = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while(std::chrono::steady_clock::now() < end) {
        if(condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

/// Configures the board with `options` on a new state folder /tmp/`name`-XXXXXX (set in `dir`,
/// the log going to log.txt there) and powers it on; the powered board, or null when no folder
/// could be made.
inline board::VirtualBoard* fresh_board_power_on(const std::string& name, const std::vector<std::string>& options,
                                                 std::filesystem::path* dir) {
    std::string folder = "/tmp/" + name + "-XXXXXX";
    if(mkdtemp(folder.data()) == nullptr) return nullptr;
    *dir = folder;
    std::vector<std::string> args = {"kivo-sim", "--state", dir->string(), "--log-file", (*dir / "log.txt").string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for(auto& a : args) argv.push_back(a.data());
    board_configure(static_cast<int>(argv.size()), argv.data());
    board_power_on();
    return board::powered_board();
}

class PoweredBoard : public ::testing::Test {
protected:
    virtual std::vector<std::string> extra_options() { return {"--no-coproc"}; }

    void SetUp() override {
        quon_test::runtime_start();
        b = fresh_board_power_on("kivo-board", extra_options(), &dir);
        ASSERT_NE(b, nullptr);
        quon_log_init();
        quon_hal_init_early();
        quon_hal_init();
    }

    void TearDown() override {
        board_power_off();
        std::filesystem::remove_all(dir);
    }

    std::string log_text() const {
        std::ifstream in(dir / "log.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    board::VirtualBoard* b = nullptr;
};
