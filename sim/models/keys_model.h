// The board's user inputs as the outside world drives them: the ten keys
// (eight on the two ADC ladders, power and mute on GPIO lines), the battery
// voltage on ADC channel 1, the panel switch, and the USB cable (VBUS in the
// controller's status word and the USB-power line).
//
// Board lines: GPIO 38 power key (high pressed), 52 mute key (low pressed),
// 37 USB power (low present), 41 panel switch (low closed). A ladder key
// puts the middle of its window on its channel; a second key on the same
// ladder replaces the first. Timed releases run on the virtual timeline.
// Everything here runs in hardware context or before the kernel boots.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEYS_GPIO_POWER 38
#define KEYS_GPIO_MUTE 52
#define KEYS_GPIO_USB_POWER 37
#define KEYS_GPIO_PANEL 41
#define KEYS_ADC_BATTERY 1
#define KEYS_BATTERY_FULL 800u  // counts of a charged battery at power-on

// Attaches the USB status word and puts every input in its resting state:
// keys up, battery full, panel open, no cable. 0 or -1.
int keys_model_attach(void);

// Key by name: "power", "mute", "record", "set", "up", "down", "left",
// "right", "mode", "menu". 0, or -1 for an unknown name.
int keys_model_press(const char *name);
int keys_model_release(const char *name);
// Press now, release after ms of virtual time (0: the key's tap length, its
// debounce plus 100 ms: 1600 ms for power, 200 ms for the others).
int keys_model_hold(const char *name, uint32_t ms);
// Non-zero when name is a key of this table.
int keys_model_known(const char *name);

void keys_model_battery(uint32_t counts);
void keys_model_panel(int closed);
void keys_model_usb(int plugged);
int keys_model_usb_plugged(void);

#ifdef __cplusplus
}
#endif
