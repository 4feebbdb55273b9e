#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A pin: port (0 = A .. 7 = H) and pin number 0..15.
typedef struct {
    uint8_t port;
    uint8_t number;
} QuonHalGpioPin;

typedef enum {
    QuonHalGpioModeInput,
    QuonHalGpioModeOutputPushPull,
    QuonHalGpioModeOutputOpenDrain,
    QuonHalGpioModeAltFunctionPushPull,
    QuonHalGpioModeAltFunctionOpenDrain,
    QuonHalGpioModeAnalog,
    QuonHalGpioModeInterruptRise,
    QuonHalGpioModeInterruptFall,
    QuonHalGpioModeInterruptRiseFall,
    QuonHalGpioModeEventRise,
    QuonHalGpioModeEventFall,
    QuonHalGpioModeEventRiseFall,
} QuonHalGpioMode;

typedef enum { QuonHalGpioPullNo, QuonHalGpioPullUp, QuonHalGpioPullDown } QuonHalGpioPull;
typedef enum {
    QuonHalGpioSpeedLow,
    QuonHalGpioSpeedMedium,
    QuonHalGpioSpeedHigh,
    QuonHalGpioSpeedVeryHigh
} QuonHalGpioSpeed;
typedef uint8_t QuonHalGpioAltFn;
#define QuonHalGpioAltFnUnused ((QuonHalGpioAltFn)16)

typedef void (*QuonHalGpioIntCallback)(void* context);

/// The board's lines.
extern const QuonHalGpioPin gpio_917_irq;         // co-processor request line (open drain)
extern const QuonHalGpioPin gpio_917_reset;       // co-processor reset, active low
extern const QuonHalGpioPin gpio_917_boot_select; // held low during reset: co-processor boot loader
extern const QuonHalGpioPin gpio_display_power;   // front display power enable (open drain)
extern const QuonHalGpioPin gpio_oled_dc;         // OLED data (high) / command (low)
extern const QuonHalGpioPin gpio_oled_cs;
extern const QuonHalGpioPin gpio_oled_reset;
extern const QuonHalGpioPin gpio_oled_vcc_en; // OLED panel supply enable
extern const QuonHalGpioPin gpio_oled_fr;     // OLED tearing signal
extern const QuonHalGpioPin gpio_charger_int; // charger INT, active low
extern const QuonHalGpioPin gpio_amp_enable;  // NS4168 CTRL
extern const QuonHalGpioPin gpio_sd_detect;   // low while a card is inserted

void quon_hal_gpio_init(const QuonHalGpioPin* pin, QuonHalGpioMode mode, QuonHalGpioPull pull, QuonHalGpioSpeed speed);
void quon_hal_gpio_init_ex(const QuonHalGpioPin* pin, QuonHalGpioMode mode, QuonHalGpioPull pull,
                           QuonHalGpioSpeed speed, QuonHalGpioAltFn alt_fn);
void quon_hal_gpio_init_simple(const QuonHalGpioPin* pin, QuonHalGpioMode mode);
void quon_hal_gpio_write(const QuonHalGpioPin* pin, bool state);
bool quon_hal_gpio_read(const QuonHalGpioPin* pin);
/// One callback per pin number (interrupt line); a second one on the same line is a check
/// failure. Callbacks run in interrupt context.
void quon_hal_gpio_add_int_callback(const QuonHalGpioPin* pin, QuonHalGpioIntCallback callback, void* context);
void quon_hal_gpio_enable_int_callback(const QuonHalGpioPin* pin);
void quon_hal_gpio_disable_int_callback(const QuonHalGpioPin* pin);
void quon_hal_gpio_remove_int_callback(const QuonHalGpioPin* pin);

/// Front display power line: open-drain output with pull-up, read back, interrupt on both edges.
void quon_hal_display_power_pin_init(void);
void quon_hal_display_power_enable(void);
void quon_hal_display_power_disable(void);
bool quon_hal_display_power_pin_read(void);
void quon_hal_display_power_pin_attach_callback(QuonHalGpioIntCallback callback, void* context);
void quon_hal_display_power_pin_interrupt_enable(void);
void quon_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
