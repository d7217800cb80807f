// The application task's loop: start-up, then one event word at a time to
// the current application and what no application took.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct app_main_private {
  uint8_t usb_waiting;    // waiting for the USB cable to come back
  uint8_t usb_wait_left;  // seconds left of that wait
  uint8_t batt_blink;
  uint32_t charge_step;
  uint32_t blink_count;
  uint32_t power_off;     // power-off in progress
  uint32_t power_repost;  // power key re-posted while busy
  uint32_t mute_press_ms;
} app_main_private_t;
extern app_main_private_t app_main_private;

#define APP_MUTE_LONG_MS 3000u
#define APP_EV_MUTE_LONG 0xfffe0066u
#define APP_EV_USER_STOP 0xfffe0100u

// Task entry: start-up, then the loop; never returns.
void app_main_loop(void);
// One received word through the loop's steps (the loop's body).
void app_main_handle(uint32_t word);
void app_idle_start(void);
void app_idle_reset(void);
void app_idle_stop(void);
void app_wait_usb_insert(int why);
void app_usb_lost(void);

#ifdef __cplusplus
}
#endif
