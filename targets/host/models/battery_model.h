#pragma once

// The board's one-cell lithium battery as the charger sees it: a store of charge whose voltage
// follows a discharge curve (2.0 V empty, 4.2 V full; voltages set above 4.2 V count as an
// overcharged cell). Charge flows in and out with the current the charger reports; no internal
// resistance, so the voltage read is the voltage set.

#include <cstdint>

namespace board {

class BatteryModel {
public:
    /// Makes the cell hold as much charge as a cell at `mv` (an override from outside).
    void set_voltage(unsigned mv);
    double voltage_mv() const;
    void set_capacity_mah(unsigned mah) { capacity_mah_ = mah == 0 ? 1 : mah; }
    /// Moves `current_ma` (positive charges) for `ms` milliseconds.
    void flow(double current_ma, double ms);

private:
    double percent_ = 60; // state of charge, 0..105
    unsigned capacity_mah_ = 2000;
};

} // namespace board
