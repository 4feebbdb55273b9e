/*
 * Guards a single Surroundings value with a mutex: readers get a copy, updates edit it under the
 * lock and then notify listeners.
 */
#include "board_state.h"

namespace board {

Surroundings BoardState::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void BoardState::update(Change change, const std::function<void(Surroundings&)>& edit) {
    {
        std::lock_guard lock(mutex_);
        edit(state_);
    }
    // Listeners run after the lock is released, so they can call get() without deadlocking.
    for(auto& listener : listeners_) listener(change);
}

bool BoardState::drift_battery_mv(unsigned expected, unsigned mv) {
    std::lock_guard lock(mutex_);
    if(state_.battery_mv != expected) return false;
    state_.battery_mv = mv;
    return true;
}

void BoardState::add_listener(Listener listener) {
    listeners_.push_back(std::move(listener));
}

} // namespace board
