// Device services of the applications: the A/V and HDMI plugs' choice of
// the display output, the LCD screen saver and the charger's charge-complete
// input.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Chooses the display output from the output flags of sys_status (HDMI,
// then component or composite, then the LCD), switches the display to it
// (the requested display mode) and prints the choice.
void av_jack_event_handler(void);
// The codec's outputs for the display output: the loudspeaker for the LCD,
// the line pair for a TV, none for HDMI (kept as the speaker route).
void app_audio_route_apply(void);

// The screen saver: preference 0x9f seconds without a key switch the LCD's
// backlight off (0: never). wake returns 1 when it switched the backlight on
// again for the LCD output (the key that woke it does nothing else).
void app_screensaver_start(void);
int app_screensaver_wake(void);
void app_screensaver_stop(void);
void app_screensaver_tick(int why);

// The panel-flip preference (0x90) to the key layout (the direction keys
// swapped) and to the sensor (turned round); the panel itself keeps its
// orientation.
void app_apply_flip(void);

// Motion detection by the sensitivity preference (0xa9): 0 off, 1-8 on
// with that level (1 the smallest change).
void app_motion_detect_apply(void);

// The status LEDs A (GPIO 53) and B (GPIO 44). Modes 0 and 7: A on, B with
// the GPS indicator, blinking stopped; 5 and 6: B on and off; 1-4: a
// blinking pattern on timer group 3 (a running one is saved and replaced).
// The tick (why 1) steps the pattern by its count; its removal (why 2)
// resets the count.
typedef struct app_led_state {
  uint8_t blinking;
  uint32_t ticks;
  int8_t pattern;  // -1 none
  int8_t saved;
} app_led_state_t;
extern app_led_state_t app_led_state;
void app_led_set_mode(int mode);
void app_led_stop(void);
void app_led_tick(int why);

// The loudspeaker's volume 0-10 (clamped) as the DAC's attenuation
// 4 + 6 x (10 - v), at most 64 (silent); the microphone's input gain 0 or 1
// (1 mutes it; other values are ignored), kept in sys_status; a beep of
// kind played to its end.
void app_set_volume(int v);
void app_mic_gain_set(int g);
void app_beep_wait(int kind);

// The video light (GPIO 46) and its mode, kept as preference 0x5d: off,
// automatic (every 250 ms on timer group 3: lit while the scene's
// brightness is below 250, 300 in recording mode 12, the light enabled and
// not locked) or on (unless locked). enable stores on unless locked and
// lights it only in mode on; lock puts it out for good. 0.
enum { APP_LIGHT_OFF = 0, APP_LIGHT_AUTO = 1, APP_LIGHT_ON = 2 };
int app_light_set_mode(int mode);
void app_light_auto_tick(int why);
void app_light_enable(int on);
int app_light_is_enabled(void);
void app_light_lock(void);

// 1 while the charger reports the battery full (GPIO 36), else 0.
int app_batt_charge_done(void);

// The battery indicator, graphics object 13: the USB picture while USB
// powers the camcorder (now or at start-up), else the picture of the
// battery level of the key and battery poll (0-4). Level 1 blinks it on
// timer group 3 (250 ms): shown while bit 1 of the tick count is set,
// and past four ticks the power-off request; a USB cable in ends the
// blinking. The state keeps the picture set last.
#define APP_OBJ_BATTERY 13
#define APP_BMP_BATTERY_FULL 0x53
typedef struct app_batt_state {
  uint8_t blinking;
  uint32_t count;
  int32_t bitmap;
  uint32_t low_countdown;  // low readings left before the power-off, 0 when not counting
  uint8_t low_counting;
} app_batt_state_t;
extern app_batt_state_t app_batt_state;
void app_batt_icon_update(void);
// The battery level of ADC channel 3, the highest level 0..4 whose range
// holds the reading ({0..500}, {501..516}, {517..532}, {533..548},
// {549..1020}; a reading above them keeps the level), kept as preference
// 0x5a. A reading below 479 counts the low-battery countdown down, showing
// object 0x1a at (1, 15) on odd counts and hiding it on even ones, and at
// 0 asks for the power-off once; a reading at 479 or more starts the
// countdown afresh. The level, or -1 when the reading held none.
#define APP_BATT_LOW_READING 479
#define APP_BATT_LOW_TICKS 10  // low readings before the power-off
#define APP_OBJ_BATTERY_LOW 0x1a
int app_batt_level_update(void);
// The battery tick of timer group 1 (a charger in state 2 at start-up).
void app_batt_level_tick(int why);
void app_batt_low_blink(int why);

#ifdef __cplusplus
}
#endif
