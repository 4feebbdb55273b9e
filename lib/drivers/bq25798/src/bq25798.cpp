/*
 * Drives the BQ25798 charger with byte and 16-bit register writes, read-modify-write updates and
 * block reads; no function here acquires or releases the bus, so the caller must hold it around
 * every call. Each call returns the transfer result, and multi-step calls such as configure stop
 * at the first failed transfer. ADC values are decoded big-endian, the four interrupt flag bytes
 * are assembled little-endian, and the status helpers only test bits of an already read
 * Bq25798Status.
 */
#include <bq25798/bq25798.h>

#include <core/check.h>
#include <core/log.h>

#define TAG "bq25798"

namespace {

// register addresses as in the chip's datasheet
constexpr uint8_t kRegChargeVoltage = 0x01;
constexpr uint8_t kRegChargeCurrent = 0x03;
constexpr uint8_t kRegInputCurrent = 0x06;
constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegChargeCtrl0 = 0x0F;
constexpr uint8_t kRegChargeCtrl1 = 0x10;
constexpr uint8_t kRegChargeCtrl2 = 0x11;
constexpr uint8_t kRegChargeCtrl3 = 0x12;
constexpr uint8_t kRegChargeCtrl5 = 0x14;
constexpr uint8_t kRegNtcCtrl0 = 0x17;
constexpr uint8_t kRegNtcCtrl1 = 0x18;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegAdcCtrl = 0x2E;
constexpr uint8_t kRegAdcInput = 0x31;   // IBUS, IBAT, VBUS
constexpr uint8_t kRegAdcBattery = 0x3B; // VBAT, VSYS, TS, TDIE
constexpr uint8_t kRegPartInfo = 0x48;

// Expected in bits 5..3 of the part information register.
constexpr uint8_t kPartNumber = 3;
// The byte bq25798_reset writes to register 0x09.
constexpr uint8_t kRegisterReset = 0x40;
constexpr uint8_t kChargeEnable = 1 << 5;
constexpr uint8_t kAdcContinuous = 0x80;
// Thermistor scale: raw 512 gives 512 × 0.0976563 ≈ 50.0 %.
constexpr float kThermistorPercentPerLsb = 0.0976563f;
constexpr float kDieCelsiusPerLsb = 0.5f;

bool read8(QuonHalI2cBusHandle* h, uint8_t reg, uint8_t* value) {
    return quon_hal_i2c_read_reg_8(h, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool write8(QuonHalI2cBusHandle* h, uint8_t reg, uint8_t value) {
    return quon_hal_i2c_write_reg_8(h, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool write16(QuonHalI2cBusHandle* h, uint8_t reg, uint16_t value) {
    return quon_hal_i2c_write_reg_16(h, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

// Read-modify-write: clears the `clear` bits, then sets `set`; e.g. 0x27 with clear 0x07 and set
// 0x08 becomes 0x28. A failed read skips the write.
bool update8(QuonHalI2cBusHandle* h, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    if(!read8(h, reg, &value)) return false;
    return write8(h, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// High byte first: {0x01, 0xF4} gives 500.
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

} // namespace

extern "C" {

bool bq25798_probe(QuonHalI2cBusHandle* handle) {
    quon_check(handle != nullptr);
    uint8_t info = 0;
    bool ret = read8(handle, kRegPartInfo, &info);
    // E.g. info 0x19 gives pn 3 and rev 1; after a failed read info stays 0, so pn is 0 and the
    // probe fails.
    unsigned pn = info >> 3 & 0x7;
    unsigned rev = info & 0x7;
    QUON_LOG_I(TAG, "ret: %u pn: %u rev: %u", ret ? 1u : 0u, pn, rev);
    return ret && pn == kPartNumber;
}

bool bq25798_reset(QuonHalI2cBusHandle* handle) {
    quon_check(handle != nullptr);
    return write8(handle, kRegTermination, kRegisterReset);
}

bool bq25798_configure(QuonHalI2cBusHandle* handle) {
    quon_check(handle != nullptr);
    // watchdog: reset it (bit 3) and switch it off (bits 2..0), the service polls instead
    return update8(handle, kRegChargeCtrl1, 0x07, 0x08) &&
           // only VBUS-present raises the interrupt line
           write8(handle, kRegMask0, 0xFE) && write8(handle, kRegMask0 + 1, 0xFF) &&
           write8(handle, kRegMask0 + 2, 0xFF) && write8(handle, kRegMask0 + 3, 0xFF) &&
           write8(handle, kRegAdcCtrl, kAdcContinuous) && write8(handle, kRegChargeCtrl2, 0x00) &&
           update8(handle, kRegChargeCtrl3, 0x00, 0x10) && update8(handle, kRegChargeCtrl5, 0x02, 0xA0) &&
           write8(handle, kRegNtcCtrl0, 0x72) && write8(handle, kRegNtcCtrl1, 0x34) &&
           bq25798_set_input_current_limit(handle, BQ25798_INPUT_CURRENT_DEFAULT_MA);
}

bool bq25798_set_input_current_limit(QuonHalI2cBusHandle* handle, uint32_t current_ma) {
    quon_check(handle != nullptr && current_ma <= BQ25798_INPUT_CURRENT_MAX_MA);
    // The register counts in units of 10 mA: 500 mA is written as 50, and the division truncates,
    // so 15 mA becomes 1.
    return write16(handle, kRegInputCurrent, static_cast<uint16_t>(current_ma / 10));
}

bool bq25798_set_charge_current_limit(QuonHalI2cBusHandle* handle, uint32_t current_ma) {
    quon_check(handle != nullptr && current_ma <= BQ25798_CHARGE_CURRENT_MAX_MA);
    return write16(handle, kRegChargeCurrent, static_cast<uint16_t>(current_ma / 10));
}

bool bq25798_set_charge_voltage_limit(QuonHalI2cBusHandle* handle, uint32_t voltage_mv) {
    quon_check(handle != nullptr && voltage_mv <= BQ25798_CHARGE_VOLTAGE_MAX_MV);
    // 10 mV units: 4200 mV is written as 420.
    return write16(handle, kRegChargeVoltage, static_cast<uint16_t>(voltage_mv / 10));
}

bool bq25798_charge_enable(QuonHalI2cBusHandle* handle, bool enable) {
    quon_check(handle != nullptr);
    // Only bit 5 changes; other charge control bits keep their values.
    return update8(handle, kRegChargeCtrl0, kChargeEnable, enable ? kChargeEnable : 0);
}

bool bq25798_adc_enable(QuonHalI2cBusHandle* handle, bool enable) {
    quon_check(handle != nullptr);
    // Writes the whole register, so disabling clears every bit, not only the continuous-mode bit.
    return write8(handle, kRegAdcCtrl, enable ? kAdcContinuous : 0x00);
}

bool bq25798_set_power(QuonHalI2cBusHandle* handle, Bq25798Power mode) {
    // E.g. Bq25798PowerOff (2) clears bits 2..0 and sets 0x05.
    quon_check(handle != nullptr && mode >= Bq25798PowerIdle && mode <= Bq25798PowerReset);
    // bits 2..1 choose the action, bit 0 is kept set alongside it
    return update8(handle, kRegChargeCtrl2, 0x07, static_cast<uint8_t>(mode << 1 | 0x01));
}

bool bq25798_read_status(QuonHalI2cBusHandle* handle, Bq25798Status* status) {
    quon_check(handle != nullptr && status != nullptr);
    uint8_t raw[7];
    // One 7-byte block read from 0x1B covers status 0x1B..0x1F and fault 0x20..0x21.
    if(!quon_hal_i2c_read_mem(handle, BQ25798_ADDRESS, kRegStatus0, raw, sizeof(raw), BQ25798_TIMEOUT_MS)) return false;
    for(int i = 0; i < 5; i++) status->status[i] = raw[i];
    status->fault[0] = raw[5];
    status->fault[1] = raw[6];
    return true;
}

bool bq25798_read_adc(QuonHalI2cBusHandle* handle, Bq25798Adc* adc) {
    quon_check(handle != nullptr && adc != nullptr);
    uint8_t input[6];
    uint8_t battery[8];
    // Six bytes from 0x31 and eight from 0x3B; if either read fails, false is returned and *adc is
    // left unchanged.
    if(!quon_hal_i2c_read_mem(handle, BQ25798_ADDRESS, kRegAdcInput, input, sizeof(input), BQ25798_TIMEOUT_MS) ||
       !quon_hal_i2c_read_mem(handle, BQ25798_ADDRESS, kRegAdcBattery, battery, sizeof(battery), BQ25798_TIMEOUT_MS)) {
        return false;
    }
    adc->usb_current_ma = be16(&input[0]);
    // Signed, so 0xFF 0x9C reads as -100 mA, current out of the battery.
    adc->battery_current_ma = static_cast<int16_t>(be16(&input[2]));
    adc->usb_voltage_mv = be16(&input[4]);
    adc->battery_voltage_mv = be16(&battery[0]);
    adc->system_voltage_mv = be16(&battery[2]);
    adc->thermistor_percent = be16(&battery[4]) * kThermistorPercentPerLsb;
    // the die temperature is a two's complement value (below 0 °C it goes negative)
    adc->die_temperature_c = static_cast<int16_t>(be16(&battery[6])) * kDieCelsiusPerLsb;
    return true;
}

bool bq25798_read_interrupt_flags(QuonHalI2cBusHandle* handle, uint32_t* flags) {
    quon_check(handle != nullptr && flags != nullptr);
    uint8_t raw[4];
    if(!quon_hal_i2c_read_mem(handle, BQ25798_ADDRESS, kRegFlag0, raw, sizeof(raw), BQ25798_TIMEOUT_MS)) return false;
    *flags = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 | static_cast<uint32_t>(raw[2]) << 16 |
             static_cast<uint32_t>(raw[3]) << 24;
    return true;
}

bool bq25798_status_vbus_present(const Bq25798Status* status) {
    quon_check(status != nullptr);
    // Bit 0 of register 0x1B.
    return status->status[0] & 0x01;
}

bool bq25798_status_battery_present(const Bq25798Status* status) {
    quon_check(status != nullptr);
    // Bit 0 of register 0x1D.
    return status->status[2] & 0x01;
}

Bq25798ChargeState bq25798_status_charge_state(const Bq25798Status* status) {
    quon_check(status != nullptr);
    // Bits 7..5 of register 0x1C; e.g. 0x60 gives 3, Bq25798ChargeStateFast.
    return static_cast<Bq25798ChargeState>(status->status[1] >> 5 & 0x07);
}

} // extern "C"
