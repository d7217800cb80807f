// The calibration sites' measuring procedures: each takes the script's
// parameters and the site's result record (its stored status first), fills
// the site's data area and the record, and answers 0 or -1.
#pragma once

#include <stdint.h>

#include "mw/img/calib_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the procedures beyond the manager's first four.
enum {
  CALIB_ERR_NO_GYRO = 4,
  CALIB_ERR_DARK_1X = 5,    // dark pixels above the limit, 1x, 2x, 4x binning
  CALIB_ERR_BRIGHT_1X = 8,  // bright pixels, 1x, 2x, 4x binning
  CALIB_ERR_BPC_COMPRESS = 11,
  CALIB_ERR_ZOOM_STEPS = 12,
  CALIB_ERR_LIGHT = 13,
  CALIB_ERR_VIGNETTE_GAIN = 14,
  CALIB_ERR_WB = 15,
  CALIB_ERR_BLC = 16,
  CALIB_ERR_MSHUTTER_DELAY = 18,
  CALIB_ERR_GRAY_STILL = 17,
  CALIB_ERR_MSHUTTER_LIGHT = 19,
};

#define CAL_VIG_STEPS_MAX 5
// The vignette area: the enable byte and the number of tables, then one
// output record (table) a step.
#define CAL_VIG_HEADER 2

// The bad-pixel site: p0 mode (0, 1, 2, 8 or 9), p1 dark and p2 bright
// thresholds (at most 1000; mode 8: p1 at most 50), p3 the gain in dB (at
// most 100), p4 0 averages the frames, 1 ORs their detections, p5 frames
// 1..30, p6 saves the frames and maps (above 1 counts as 1), mode 9: p7, p8
// the block size (p8 at least 24). Modes 0, 1 and 2 are the dark
// detection's bound (above the block mean by p1 per mille of it; p1 per
// mille of the headroom either way; above p1 per mille of the headroom),
// mode 8 the second with p1 at most 50, mode 9 the first over p7 x p8
// blocks. The video pass detects dark-frame and bright-frame defects, the
// still pass the gray ones (both bounds); the binned passes have no readout
// on this board. The map is saved and applied after each pass.
int cal_bad_pixel(const int16_t *param, calib_result_t *r);
// The wb site: p0 kind (1 low, 2 high colour temperature, other a test
// run), p1 and p2 the reference R and B, p3 and p4 their tolerances, p5 the
// mains frequency. A measurement within the tolerances is kept in the wb
// area; else the previous values come back (code 15).
int cal_wb(const int16_t *param, calib_result_t *r);
// The iris site: p0, p1 into the af area's first words, then the lens
// layer's iris calibration; any failure is "Not supported" (code 3).
int cal_iris(const int16_t *param, calib_result_t *r);
// The mechanical-shutter site: p0, p1 (16 bits) and p2 (8 bits) at the
// start of its area, then the lens layer's calibration: -1 code 3, -2 code
// 18 and -3 code 19 (these two with the area's words at 4 and 8).
int cal_mshutter(const int16_t *param, calib_result_t *r);
// The gyro site: p0 mode (0 sensitivity on a shaker, 1 the zero-rate
// levels at rest, which needs the sensitivity done: status bit 0x02), p1
// the axis (0 both, else the one of the area's byte 48: 0 X), p2..p4 the
// duration, the shaker's frequency and amplitude (bytes 52, 56, 60 of the
// area). Status bits: 0x02 sensitivity, 0x04 levels, 0x08 and 0x10 the
// single axes, 0x01 both done. Without a gyro code 4.
int cal_gyro(const int16_t *param, calib_result_t *r);
// The blc site: p0 the tolerance. The black-level sweep over five gains of
// the video and the still set against the black levels of the adjustment
// tables' first five noise entries; within the tolerance the twenty levels
// (the five measured of each set spread to the other entries) go into the
// tables, the blc area and the calibrated offsets; else code 16 with the
// gain step and its difference.
int cal_blc(const int16_t *param, calib_result_t *r);
// The ff site: the 3A off, the AF statistics on over the capture window,
// then once a second "Fixed lens value: %d", the mean focus value of the
// AF tiles, for the operator adjusting the fixed lens. It never returns.
int cal_fixed_lens(const int16_t *param, calib_result_t *r);
// lsc and iso: "Not supported".
int cal_not_supported(const int16_t *param, calib_result_t *r);
// The vignette site: p0 AE target, p1 shading-ratio threshold, p2 lookup
// shift, p3 dump flags, p4 compensation ratio, p5 steps (at most 5), p6..
// the zoom step of each, not decreasing.
int cal_vignette(const int16_t *param, calib_result_t *r);

#ifdef __cplusplus
}
#endif
