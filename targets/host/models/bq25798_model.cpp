#include "bq25798_model.h"

#include <algorithm>

namespace board {

namespace {
// register addresses as in the chip's datasheet
constexpr uint8_t kVreg = 0x01, kIchg = 0x03, kIindpm = 0x06, kTermination = 0x09, kChargeCtrl0 = 0x0F;
constexpr uint8_t kChargeCtrl1 = 0x10, kChargeCtrl2 = 0x11;
constexpr uint8_t kStatus0 = 0x1B, kStatus1 = 0x1C, kStatus2 = 0x1D, kStatus3 = 0x1E;
constexpr uint8_t kFlag0 = 0x22, kFlag3 = 0x25, kMask0 = 0x28, kAdcCtrl = 0x2E;
constexpr uint8_t kIbusAdc = 0x31, kIbatAdc = 0x33, kVbusAdc = 0x35, kVac1Adc = 0x37, kVbatAdc = 0x3B;
constexpr uint8_t kVsysAdc = 0x3D, kTsAdc = 0x3F, kTdieAdc = 0x41, kPartInfo = 0x48;
constexpr uint8_t kRegReset = 0x40, kEnCharge = 0x20, kAdcEnable = 0x80, kVbusPresent = 0x01;
constexpr uint8_t kBatteryPresent = 0x01, kAdcDone = 0x20;

bool read_only(uint8_t reg) {
    return (reg >= kStatus0 && reg <= kFlag3) || (reg >= kIbusAdc && reg <= 0x46) || reg == kPartInfo;
}
} // namespace

Bq25798Model::Bq25798Model(const BoardState& state) : state_(state) {
    reset_registers();
    last_vbus_ = state_.get().usb_plugged;
}

void Bq25798Model::set16(uint8_t reg, uint16_t value) {
    regs_[reg] = value >> 8;
    regs_[reg + 1] = value & 0xFF;
}

void Bq25798Model::reset_registers() {
    regs_.fill(0);
    set16(kVreg, 1680);  // 16.8 V in 10 mV steps (power-on default of a 4-cell setting)
    set16(kIchg, 100);   // 1 A in 10 mA steps
    set16(kIindpm, 300); // 3 A in 10 mA steps
    regs_[kChargeCtrl0] = 0xA2 | kEnCharge;
    regs_[kChargeCtrl1] = 0x85;
    regs_[kPartInfo] = (3 << 3) | 1; // part number 3 (BQ25798), revision 1
    int_low_ = false;
}

void Bq25798Model::refresh() {
    Surroundings s = state_.get();
    const bool vbus = s.usb_plugged;
    const bool battery = s.battery_present;
    const unsigned vreg_mv = reg16(kVreg) * 10;
    const unsigned ichg_ma = reg16(kIchg) * 10;
    const unsigned iindpm_ma = reg16(kIindpm) * 10;
    const bool enabled = regs_[kChargeCtrl0] & kEnCharge;

    // charge state (status 1, bits 7..5): 0 idle, 2 pre-charge, 3 fast, 4 taper, 7 done
    unsigned charge_state = 0;
    int battery_ma = battery ? -s.battery_load_ma : 0;
    if(vbus && battery && enabled) {
        if(s.battery_mv < 3000) {
            charge_state = 2;
            battery_ma = static_cast<int>(std::min(ichg_ma, 300u));
        } else if(s.battery_mv + 100 < vreg_mv) {
            charge_state = 3;
            battery_ma = static_cast<int>(ichg_ma);
        } else if(s.battery_mv < vreg_mv) {
            charge_state = 4;
            battery_ma = static_cast<int>(ichg_ma / 4);
        } else {
            charge_state = 7;
            battery_ma = 0;
        }
    } else if(vbus) {
        battery_ma = 0; // the adapter carries the system
    }
    const unsigned vbat = battery ? s.battery_mv : 0;
    const unsigned vsys = vbus ? std::max(vbat, 3700u) : vbat;
    unsigned ibus = 0;
    if(vbus) {
        unsigned charge_power = battery_ma > 0 ? static_cast<unsigned>(battery_ma) * std::max(vbat, 1u) : 0;
        ibus = std::min(iindpm_ma, (charge_power / 5000u) + static_cast<unsigned>(s.battery_load_ma));
    }

    regs_[kStatus0] = static_cast<uint8_t>((vbus ? kVbusPresent | 0x02 | 0x08 : 0)); // VBUS, AC1, power good
    regs_[kStatus1] = static_cast<uint8_t>(charge_state << 5 | (vbus ? 0x7 << 1 : 0));
    regs_[kStatus2] = battery ? kBatteryPresent : 0;
    regs_[kStatus3] = regs_[kAdcCtrl] & kAdcEnable ? kAdcDone : 0;
    if(regs_[kAdcCtrl] & kAdcEnable) {
        set16(kIbusAdc, static_cast<uint16_t>(ibus));
        set16(kIbatAdc, static_cast<uint16_t>(static_cast<int16_t>(battery_ma)));
        set16(kVbusAdc, vbus ? 5000 : 0);
        set16(kVac1Adc, vbus ? 5000 : 0);
        set16(kVbatAdc, static_cast<uint16_t>(vbat));
        set16(kVsysAdc, static_cast<uint16_t>(vsys));
        set16(kTsAdc, 606);  // 59.2 % of the bias: 25 °C on the board's 10 kΩ thermistor
        set16(kTdieAdc, 60); // 30 °C in 0.5 °C steps
    }
}

void Bq25798Model::update_int_line() {
    bool low = false;
    for(uint8_t i = 0; i < 4; i++) low = low || (regs_[kFlag0 + i] & ~regs_[kMask0 + i]);
    if(low != int_low_) {
        int_low_ = low;
        if(int_handler_) int_handler_(!low);
    }
}

void Bq25798Model::on_state_changed() {
    PowerAction action{};
    bool act = false;
    {
        std::lock_guard lock(mutex_);
        bool vbus = state_.get().usb_plugged;
        if(vbus != last_vbus_) {
            last_vbus_ = vbus;
            regs_[kFlag0] |= kVbusPresent;
            update_int_line();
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
    if(reg >= kMask0 && reg <= kMask0 + 3) update_int_line();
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
    bool flags_read = false;
    for(size_t i = 0; i < size; i++) {
        uint8_t reg = pointer_++;
        data[i] = reg < regs_.size() ? regs_[reg] : 0;
        if(reg >= kFlag0 && reg <= kFlag3) {
            regs_[reg] = 0; // flags clear on read
            flags_read = true;
        }
    }
    if(flags_read) update_int_line();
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

bool Bq25798Model::int_line() const {
    std::lock_guard lock(mutex_);
    return !int_low_;
}

} // namespace board
