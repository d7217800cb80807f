// Lens calibration: for each calibration zoom position of a motor lens the
// focus position of best focus on a test chart, found by a coarse and then
// a fine search over the AF statistics, and the zoom and focus offsets that
// follow from them. Reached from the calibration manager's "af" site.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The calibration descriptor: the size and address of a site's data area.
typedef struct __attribute__((packed)) calib_desc {
  uint16_t size;
  uint32_t addr;
} calib_desc_t;
static_assert(sizeof(calib_desc_t) == 6, "the calibration descriptor is 6 bytes");

// Result codes in the data area's first byte (where the af site reads them;
// the descriptor keeps its address).
#define LENS_CAL_OK 0
#define LENS_CAL_FAILED 1
#define LENS_CAL_UNSUPPORTED 2

#define LENS_CAL_ZOOMS 2  // calibration zoom positions: the wide and the tele end

// The af site's data area: the script's two parameters, then the record.
typedef struct __attribute__((packed)) lens_cal_point {
  uint32_t zoom, focus, fv;
  int32_t zoom_offset, focus_offset;
  int32_t zcal[3];
} lens_cal_point_t;
typedef struct __attribute__((packed)) lens_cal_record {
  uint16_t param[2];  // byte 0 is the result code after a run
  uint16_t agc_init, fno;
  uint8_t count;
  lens_cal_point_t point[LENS_CAL_ZOOMS];
} lens_cal_record_t;

// Operation 1: the lens calibration of the lens kind (6, 8, 9, 10, 11);
// operation 3 on kinds 9, 10, 11: the mechanical-shutter calibration on the
// area (its codes 0, -1, -2, -3; a lens without a mechanical shutter gives
// -1). 0, or -1 with the result code in the area.
int lens_cal_dispatch(int op, const calib_desc_t *desc);
// The average focus value per AF tile of the last statistics.
uint32_t cal_focus_value(void);

#ifdef __cplusplus
}
#endif
