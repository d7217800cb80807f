// The calibration of the camera module at start-up: the application's table
// of the calibration sites in use, then the calibration manager's stored
// table, data sections and sites.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_CALIB_SITES 13  // sites 0..12
#define APP_CALIB_LAST_MARKED 10

// One site record (16 bytes): a flag (site 1 the lens information's byte 3,
// sites 5-7 the sensor status's byte 1, the others 0), the kind (1, site 10
// 2) and the enable byte.
typedef struct app_calib_site {
  uint8_t flag, kind, reserved, enable;
  uint8_t pad[12];
} app_calib_site_t;
static_assert(sizeof(app_calib_site_t) == 16, "a calibration site record is 16 bytes");
extern app_calib_site_t app_calib_sites[APP_CALIB_SITES];

// Marks sites 1..10, loads the stored site table, erases the stored fifth
// section when it holds data, rebuilds the sections of calibration ids 2, 3
// and 4 and initialises every enabled site. 0, or -1 when the stored table
// could not be taken or written.
int app_calib_startup(void);

// The calibration script on a card: "X:\calib.txt" of the drive letter.
// Missing or empty: "NO Cal.txt EXISTS !!!" and -1. Present: with set_mode
// the calibration mode is switched on and the idle power-off stopped; the
// script's first command line is parsed (a bad one runs nothing) and, once
// parsed, the countdown is subscribed to timer group 1. 0 with the
// countdown subscribed, -1 otherwise.
int app_calib_script_check(char letter, int set_mode);
// The countdown of a parsed calibration command (timer group 1, one tick a
// second, from 7): the screen steps at 6, 5, 3 and 1, and at 0 the command
// runs, its result is shown and the callback leaves the group. why 2
// (removed) does nothing.
void calib_timer_handler(int why);

#ifdef __cplusplus
}
#endif
