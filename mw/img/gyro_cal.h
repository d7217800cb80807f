// The gyro's calibration: at rest its zero-rate levels and noise, on a
// shaker table its sensitivity, measured from the ADC samples of both axes
// into the gyro site's area (the gyro parameters' record: word 0 the count
// of data words, words 1-6 mean X, mean Y, noise X, noise Y, sensitivity X
// and Y, word 7 their sum). The user's duration, shaker frequency and
// amplitude are the area's bytes 52, 56 and 60.
#pragma once

#include <stdint.h>

#include "mw/img/lens_cal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GYRO_CAL_AREA 256
#define GYRO_CAL_AXIS 48      // byte: the axis of a one-axis run (0 X)
#define GYRO_CAL_DURATION 52  // byte: seconds (10 when 0)
#define GYRO_CAL_FREQ 56      // byte: the shaker's frequency in Hz
#define GYRO_CAL_AMP 60       // byte: the shaker's amplitude in degrees a second
#define GYRO_CAL_SHAKER 0     // mode: sensitivity
#define GYRO_CAL_REST 1       // mode: zero-rate levels and noise

// Mode 0 or 1: gyro_cal_measure; another mode -1.
int gyro_cal(int mode, const calib_desc_t *desc);
// 0, or -1 with the message of the failure and the result code 1 in the
// area's first byte (a null descriptor or a short area: -1 alone). A
// success leaves the record whole: its count and sum follow the values.
int gyro_cal_measure(const calib_desc_t *desc, int mode);

#ifdef __cplusplus
}
#endif
