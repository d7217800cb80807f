// Model of a two-axis rate gyro wired to the ADC's channels 4 (X) and 5 (Y).
//
// Each output sits at the zero-rate level and moves by a fixed number of
// counts per degree a second of angular rate. The rate follows a shake: a
// sine of the amplitude per axis (degrees a second) at a frequency, in the
// board's virtual time; both axes share the phase. The ADC model asks for
// the level at each conversion, so a sampler sees the sine at its own
// sample times. Without the gyro fitted (the board's default) both channels
// read 0. Fitting it is a host setting that survives a board reset; the
// shake does too (it is the hand holding the camera).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The zero-rate output: 1350 mV of the converter's 2500 mV range.
#define GYRO_MODEL_ZERO_COUNTS 553
// Output counts per degree a second (the sensitivity bytes of the board's
// gyro settings: 8 in Q8 is 2048); the outputs saturate beyond some 60.
#define GYRO_MODEL_COUNTS_PER_DPS 8

void gyro_model_set_fitted(int fitted);
int gyro_model_fitted(void);
// A gyro switched by two lines (a host setting; it fits the gyro): the
// board's strap GPIO_STRAP_GYRO_LINES reads high, the outputs read 0 until
// the power line GPIO_GYRO_POWER is driven high, and sit at the zero-rate
// level (no rate) while the enable line GPIO_GYRO_ENABLE is low. The strap is
// an outside level: a board reset keeps it.
void gyro_model_set_lines(int lines);
int gyro_model_lines(void);
// A shake of the given amplitudes (degrees a second, at most 200) at hz
// (0.1 to 50): 0, or -1 for values outside these ranges (the shake kept).
int gyro_model_shake(double dps_x, double dps_y, double hz);
// The camera held still: both outputs at the zero-rate level.
void gyro_model_still(void);
// The angular rate of an axis (0 X, 1 Y) in degrees a second at virtual
// time t_ns, and the output in counts the ADC converts then.
double gyro_model_rate(int axis, uint64_t t_ns);
uint32_t gyro_model_counts(int axis, uint64_t t_ns);
// The camera's turn about an axis at t_ns in degrees: the rate's integral
// from the shake's phase 0 (0 while still, never negative for a positive
// amplitude). The DSP's scene moves by it.
double gyro_model_angle(int axis, uint64_t t_ns);

#ifdef __cplusplus
}
#endif
