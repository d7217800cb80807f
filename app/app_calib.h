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

#ifdef __cplusplus
}
#endif
