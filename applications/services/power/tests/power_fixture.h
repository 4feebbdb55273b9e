#pragma once

// One virtual board and one running power service for the whole test program: the service never
// stops, as on the device, so its tests share it (LeaveRunning ends the program). Each program
// chooses the world the board starts in with power_test_surroundings(). The service's events
// and the log are collected for the tests to look at.

#include <board_fixture.h>
#include <board_pins.h>

#include <power.h>

#include <core/record.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

/// The cable and battery the board has when the power service starts (defined by each program).
void power_test_surroundings(board::Surroundings& s);

class PowerBoard {
public:
    static PowerBoard& get() {
        static PowerBoard* fixture = new PowerBoard();
        return *fixture;
    }

    void change(const std::function<void(board::Surroundings&)>& edit) {
        board->state.update(board::Change::Power, edit);
    }

    std::vector<PowerEventType> events() {
        std::lock_guard lock(mutex);
        return seen;
    }
    void clear_events() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    std::vector<std::pair<unsigned, bool>> pins() {
        std::lock_guard lock(mutex);
        return pin_changes;
    }
    std::vector<board::Bq25798Model::PowerAction> actions() {
        std::lock_guard lock(mutex);
        return power_actions;
    }
    void clear_pins_and_actions() {
        std::lock_guard lock(mutex);
        pin_changes.clear();
        power_actions.clear();
    }
    std::string log() {
        std::lock_guard lock(mutex);
        return log_text;
    }
    size_t log_count(const std::string& text) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for(size_t at = log_text.find(text); at != std::string::npos; at = log_text.find(text, at + 1)) n++;
        return n;
    }
    uint16_t charger_reg16(uint8_t reg) {
        return static_cast<uint16_t>(board->charger.peek(reg) << 8 | board->charger.peek(reg + 1));
    }
    PowerInfo info() {
        PowerInfo i;
        power_get_info(power, &i);
        return i;
    }
    PowerPdInfo pd_info() {
        PowerPdInfo i;
        power_get_pd_info(power, &i);
        return i;
    }

    Power* power = nullptr;
    board::VirtualBoard* board = nullptr;
    std::filesystem::path dir;
    static inline bool created = false;

private:
    PowerBoard() {
        created = true;
        quon_test::runtime_start();
        board = fresh_board_power_on("kivo-power", {"--no-coproc"}, &dir);
        if(board == nullptr) std::abort();
        quon_log_init();
        quon_hal_init_early();
        quon_hal_init();
        quon_log_set_level(QuonLogLevelDebug);
        quon_log_add_handler(QuonLogHandler{on_log, this});
        change(power_test_surroundings);
        // the co-processor's reset and boot-select lines, as the reboot modes drive them
        for(unsigned pin : {board::pins::coproc_reset, board::pins::coproc_boot_select}) {
            board->gpio.add_listener(pin, [this](unsigned p, bool level) {
                std::lock_guard lock(mutex);
                pin_changes.push_back({p, level});
            });
        }
        // power-path switch requests are recorded instead of switching the test program off
        board->charger.set_power_action_handler([this](board::Bq25798Model::PowerAction a) {
            std::lock_guard lock(mutex);
            power_actions.push_back(a);
        });

        QuonThread* service = quon_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
        quon_thread_start(service);
        power = static_cast<Power*>(quon_record_open(RECORD_POWER));
        quon_pubsub_subscribe(power_get_pubsub(power), on_event, this);
    }

    static void on_log(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<PowerBoard*>(context);
        std::lock_guard lock(self->mutex);
        self->log_text.append(reinterpret_cast<const char*>(data), size);
    }
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<PowerBoard*>(context);
        std::lock_guard lock(self->mutex);
        self->seen.push_back(static_cast<PowerEventType>(static_cast<const PowerEvent*>(message)->type));
    }

    std::mutex mutex;
    std::vector<PowerEventType> seen;
    std::vector<std::pair<unsigned, bool>> pin_changes;
    std::vector<board::Bq25798Model::PowerAction> power_actions;
    std::string log_text;
};

/// The battery-state events among `events`, in order.
inline std::vector<PowerEventType> battery_state_events(const std::vector<PowerEventType>& events) {
    std::vector<PowerEventType> out;
    for(auto e : events)
        if(e <= PowerEventBatteryCriticalStop) out.push_back(e);
    return out;
}

// Ends the program once the tests ran, without tearing down the board under the running service.
class LeaveRunning : public ::testing::Environment {
public:
    void TearDown() override {
        const bool passed = ::testing::UnitTest::GetInstance()->Passed();
        if(PowerBoard::created) std::filesystem::remove_all(PowerBoard::get().dir);
        std::printf("[  %s  ] (leaving with the power service running)\n", passed ? "PASSED" : "FAILED");
        std::fflush(stdout);
        std::_Exit(passed ? 0 : 1);
    }
};

inline const auto* const kLeaveRunning = ::testing::AddGlobalTestEnvironment(new LeaveRunning);
