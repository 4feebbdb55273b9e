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
    for(auto& listener : listeners_) listener(change);
}

void BoardState::add_listener(Listener listener) {
    listeners_.push_back(std::move(listener));
}

} // namespace board
