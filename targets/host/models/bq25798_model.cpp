#include "bq25798_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace board {

namespace {
// register addresses as in the chip's datasheet
constexpr uint8_t kVreg = 0x01, kIchg = 0x03, kIindpm = 0x06, kPrecharge = 0x08, kTermination = 0x09;
constexpr uint8_t kRecharge = 0x0A, kChargeCtrl0 = 0x0F, kChargeCtrl1 = 0x10, kChargeCtrl2 = 0x11;
constexpr uint8_t kStatus0 = 0x1B, kStatus1 = 0x1C, kStatus2 = 0x1D, kStatus3 = 0x1E;
constexpr uint8_t kFlag0 = 0x22, kFlag3 = 0x25, kMask0 = 0x28, kAdcCtrl = 0x2E;
constexpr uint8_t kIbusAdc = 0x31, kIbatAdc = 0x33, kVbusAdc = 0x35, kVac1Adc = 0x37, kVbatAdc = 0x3B;
constexpr uint8_t kVsysAdc = 0x3D, kTsAdc = 0x3F, kTdieAdc = 0x41, kPartInfo = 0x48;
constexpr uint8_t kRegReset = 0x40, kEnCharge = 0x20, kAdcEnable = 0x80, kAdcOneShot = 0x40;
constexpr uint8_t kBatteryPresent = 0x01, kAdcDone = 0x20;
// flag bits: register 0x22 VBUS present, AC1 present, power good; 0x23 charge state, battery
// present; 0x24 ADC conversion done
constexpr uint8_t kFlagVbus = 0x01 | 0x02 | 0x08, kFlagCharge = 0x80, kFlagBattery = 0x02, kFlagAdcDone = 0x20;

constexpr unsigned kShortMv = 2200; // below: trickle charge
constexpr unsigned kTrickleMa = 100;
constexpr unsigned kTaperWindowMv = 100; // constant-voltage phase: the current falls over the last 100 mV
constexpr unsigned kSystemMinMv = 3700;  // the converter keeps the system at least here
constexpr double kEfficiency = 0.9;

bool read_only(uint8_t reg) {
    return (reg >= kStatus0 && reg <= kFlag3) || (reg >= kIbusAdc && reg <= 0x46) || reg == kPartInfo;
}

uint64_t steady_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
} // namespace

Bq25798Model::Bq25798Model(BoardState& state) : state_(state), clock_(steady_ms) {
    reset_registers();
    Surroundings s = state_.get();
    last_vbus_ = s.usb_plugged;
    last_battery_ = s.battery_present;
    battery_.set_voltage(s.battery_mv);
    battery_reported_mv_ = s.battery_mv;
    last_ms_ = clock_();
}

void Bq25798Model::set_clock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
    last_ms_ = clock_();
}

void Bq25798Model::set_vbus_mv(unsigned mv) {
    std::lock_guard lock(mutex_);
    vbus_mv_ = mv;
}

void Bq25798Model::set16(uint8_t reg, uint16_t value) {
    regs_[reg] = value >> 8;
    regs_[reg + 1] = value & 0xFF;
}

void Bq25798Model::reset_registers() {
    // the status registers show the chip's live state, which a register reset does not change
    std::array<uint8_t, 7> status{};
    std::copy_n(regs_.begin() + kStatus0, status.size(), status.begin());
    regs_.fill(0);
    std::copy(status.begin(), status.end(), regs_.begin() + kStatus0);
    set16(kVreg, 420);          // 4.2 V in 10 mV steps: the one-cell setting of the board
    set16(kIchg, 100);          // 1 A in 10 mA steps
    set16(kIindpm, 300);        // 3 A in 10 mA steps
    regs_[kPrecharge] = 0xC3;   // low-battery threshold 71.4 % of the limit, pre-charge 120 mA
    regs_[kTermination] = 0x05; // termination at 200 mA
    regs_[kRecharge] = 0x23;    // recharge 200 mV below the limit
    regs_[kChargeCtrl0] = 0xA2 | kEnCharge;
    regs_[kChargeCtrl1] = 0x85;
    regs_[kPartInfo] = (3 << 3) | 1; // part number 3 (BQ25798), revision 1
    terminated_ = false;
}

// The charge state (status 1, bits 7..5: 0 idle, 1 trickle, 2 pre-charge, 3 fast, 4 taper,
// 7 done) and the current the charger aims to put into the battery.
unsigned Bq25798Model::charge_state(const Surroundings& s, unsigned vbat, int* target_ma) {
    *target_ma = 0;
    const bool enabled = regs_[kChargeCtrl0] & kEnCharge;
    if(!s.usb_plugged || !s.battery_present || !enabled) {
        terminated_ = false;
        return 0;
    }
    const unsigned vreg = std::max(reg16(kVreg) * 10u, 3000u);
    const unsigned ichg = reg16(kIchg) * 10u;
    const unsigned vrechg = ((regs_[kRecharge] & 0x0F) + 1u) * 50u;
    if(terminated_) {
        if(vbat + vrechg >= vreg) return 7;
        terminated_ = false;
    }
    static const unsigned kLowPermille[] = {150, 622, 667, 714};
    const unsigned lowv = vreg * kLowPermille[regs_[kPrecharge] >> 6] / 1000;
    if(vbat < kShortMv) {
        *target_ma = static_cast<int>(kTrickleMa);
        return 1;
    }
    if(vbat < lowv) {
        *target_ma = static_cast<int>(std::max(1u, regs_[kPrecharge] & 0x3Fu) * 40u);
        return 2;
    }
    if(vbat + kTaperWindowMv < vreg) {
        *target_ma = static_cast<int>(ichg);
        return 3;
    }
    const unsigned iterm = std::max(1u, regs_[kTermination] & 0x1Fu) * 40u;
    const unsigned taper = vbat >= vreg ? 0 : ichg * (vreg - vbat) / kTaperWindowMv;
    if(taper < iterm) {
        terminated_ = true;
        return 7;
    }
    *target_ma = static_cast<int>(taper);
    return 4;
}

void Bq25798Model::refresh() {
    // the battery first: what flowed since the last look, unless someone set a new voltage
    uint64_t now = clock_();
    Surroundings s = state_.get();
    battery_.set_capacity_mah(s.battery_capacity_mah);
    if(s.battery_mv != battery_reported_mv_) {
        battery_.set_voltage(s.battery_mv);
    } else if(s.battery_present && now > last_ms_) {
        battery_.flow(battery_ma_, static_cast<double>(now - last_ms_));
        unsigned mv = static_cast<unsigned>(std::lround(battery_.voltage_mv()));
        if(mv != s.battery_mv && state_.drift_battery_mv(s.battery_mv, mv)) s.battery_mv = mv;
    }
    battery_reported_mv_ = s.battery_mv;
    last_ms_ = now;

    const bool vbus = s.usb_plugged;
    const bool battery = s.battery_present;
    const unsigned vbat = battery ? s.battery_mv : 0;
    const unsigned vsys = vbus ? std::max(vbat, kSystemMinMv) : vbat;
    const unsigned vbus_mv = vbus ? vbus_mv_ : 0;
    const unsigned previous_state = regs_[kStatus1] >> 5;

    int target_ma = 0;
    unsigned state = charge_state(s, vbat, &target_ma);
    int battery_ma = battery ? -s.battery_load_ma : 0;
    unsigned ibus = 0;
    bool input_limited = false;
    if(vbus) {
        // power in milliwatts: what the input may give, what the system takes, what charging wants
        const double input_max = reg16(kIindpm) * 10.0 * vbus_mv / 1000.0 * kEfficiency;
        const double system = s.battery_load_ma * std::max(vsys, 1u) / 1000.0;
        const double charge = target_ma * std::max(vbat, 1u) / 1000.0;
        double drawn = system + charge;
        battery_ma = target_ma;
        if(drawn > input_max) {
            input_limited = true;
            drawn = input_max;
            // what is left after the system charges the battery; short of that the battery helps
            double left = input_max - system;
            battery_ma = battery ? static_cast<int>(std::lround(left * 1000.0 / std::max(vbat, 1u))) : 0;
            if(battery_ma > target_ma) battery_ma = target_ma;
        }
        ibus = static_cast<unsigned>(std::lround(drawn * 1000.0 / kEfficiency / vbus_mv));
    }
    battery_ma_ = battery ? battery_ma : 0;

    regs_[kStatus0] = static_cast<uint8_t>((input_limited ? 0x80 : 0) | (vbus ? 0x01 | 0x02 | 0x08 : 0));
    regs_[kStatus1] = static_cast<uint8_t>(state << 5 | (vbus ? 0x7 << 1 : 0));
    regs_[kStatus2] = battery ? kBatteryPresent : 0;
    if(state != previous_state) raise_flags(1, kFlagCharge);
    if(battery != last_battery_) {
        last_battery_ = battery;
        raise_flags(1, kFlagBattery);
    }
    if(regs_[kAdcCtrl] & kAdcEnable) {
        set16(kIbusAdc, static_cast<uint16_t>(ibus));
        set16(kIbatAdc, static_cast<uint16_t>(static_cast<int16_t>(battery_ma_)));
        set16(kVbusAdc, static_cast<uint16_t>(vbus_mv));
        set16(kVac1Adc, static_cast<uint16_t>(vbus_mv));
        set16(kVbatAdc, static_cast<uint16_t>(vbat));
        set16(kVsysAdc, static_cast<uint16_t>(vsys));
        set16(kTsAdc, 606);  // 59.2 % of the bias: 25 °C on the board's 10 kΩ thermistor
        set16(kTdieAdc, 60); // 30 °C in 0.5 °C steps
        regs_[kStatus3] |= kAdcDone;
        if(regs_[kAdcCtrl] & kAdcOneShot) {
            // one conversion, then the ADC turns itself off and says so
            regs_[kAdcCtrl] &= static_cast<uint8_t>(~kAdcEnable);
            raise_flags(2, kFlagAdcDone);
        }
    } else if(!(regs_[kAdcCtrl] & kAdcOneShot)) {
        regs_[kStatus3] &= static_cast<uint8_t>(~kAdcDone);
    }
}

// Sets flags in register 0x22 + `index`; a flag newly set and not masked pulses INT.
void Bq25798Model::raise_flags(uint8_t index, uint8_t bits) {
    uint8_t fresh = static_cast<uint8_t>(bits & ~regs_[kFlag0 + index]);
    regs_[kFlag0 + index] |= bits;
    if((fresh & ~regs_[kMask0 + index]) && int_handler_) {
        int_handler_(false);
        int_handler_(true);
    }
}

void Bq25798Model::on_state_changed() {
    PowerAction action{};
    bool act = false;
    {
        std::lock_guard lock(mutex_);
        refresh(); // the battery up to the moment of the change
        bool vbus = state_.get().usb_plugged;
        if(vbus != last_vbus_) {
            last_vbus_ = vbus;
            if(!vbus) vbus_mv_ = 5000;                         // the next cable starts at 5 V
            regs_[kFlag0] &= static_cast<uint8_t>(~kFlagVbus); // each change is an edge of its own
            raise_flags(0, kFlagVbus);
            if(!vbus && pending_off_) {
                act = true;
                action = (regs_[kChargeCtrl2] >> 1 & 0x03) == 1 ? PowerAction::Shutdown : PowerAction::ShipMode;
                pending_off_ = false;
            }
        }
        refresh();
    }
    if(act && power_handler_) power_handler_(action);
}

void Bq25798Model::check_power_switch() {
    uint8_t mode = regs_[kChargeCtrl2] >> 1 & 0x03;
    if(mode == 0) return;
    regs_[kChargeCtrl2] &= static_cast<uint8_t>(~0x06); // the switch request self-clears
    if(mode == 3) {
        if(power_handler_) power_handler_(PowerAction::SystemReset);
    } else if(state_.get().usb_plugged) {
        pending_off_ = true; // entered once the adapter is gone
        regs_[kChargeCtrl2] |= static_cast<uint8_t>(mode << 1);
    } else if(power_handler_) {
        power_handler_(mode == 1 ? PowerAction::Shutdown : PowerAction::ShipMode);
    }
}

void Bq25798Model::write_register(uint8_t reg, uint8_t value) {
    if(reg >= regs_.size() || read_only(reg)) return;
    if(reg == kTermination && (value & kRegReset)) {
        reset_registers();
        return;
    }
    regs_[reg] = value;
    if(reg == kChargeCtrl2) {
        pending_off_ = false;
        check_power_switch();
    }
}

bool Bq25798Model::i2c_write(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    pointer_ = data[0];
    if(pointer_ >= regs_.size()) return false;
    for(size_t i = 1; i < size; i++) write_register(pointer_++, data[i]);
    return true;
}

bool Bq25798Model::i2c_read(uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    refresh();
    for(size_t i = 0; i < size; i++) {
        uint8_t reg = pointer_++;
        data[i] = reg < regs_.size() ? regs_[reg] : 0;
        if(reg >= kFlag0 && reg <= kFlag3) regs_[reg] = 0; // flags clear on read
    }
    return true;
}

uint8_t Bq25798Model::peek(uint8_t reg) {
    std::lock_guard lock(mutex_);
    refresh();
    return reg < regs_.size() ? regs_[reg] : 0;
}

bool Bq25798Model::power_off_pending() const {
    std::lock_guard lock(mutex_);
    return pending_off_;
}

unsigned Bq25798Model::vbus_mv() const {
    std::lock_guard lock(mutex_);
    return state_.get().usb_plugged ? vbus_mv_ : 0;
}

bool Bq25798Model::int_line() const {
    return true; // released between pulses
}

} // namespace board
