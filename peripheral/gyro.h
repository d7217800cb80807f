// Gyro parameters for the image stabiliser: the configuration defaults, the
// check of a calibration record and the resulting parameter record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gyro_config {
  uint16_t option;  // bits 0, 1: drive the power and enable lines; bits 8-10, 12-14: the X and Y channels
  uint8_t enable;   // 0 disables the parameter set-up; the stabiliser kind (0xff none, 0 DIS, 1 gyro)
  uint8_t settle;   // the gyro's settle time after power-up, in 10 ms
  uint8_t power_pin, enable_pin;
  uint8_t period_ms;  // ADC sample period (0: 1 ms)
  uint8_t sense[2];   // sensitivity bytes
  uint8_t gain;
  uint8_t divisor;
  uint16_t zero_upper;  // zero-rate window, mV of the 2500 mV converter range
  uint16_t zero_lower;
  uint8_t noise_limit;  // in 0.25 mV steps of the converter range
} gyro_config_t;

// Word 0 the number n of data words (at most 6), words 1-4 mean X, mean Y,
// noise X, noise Y, word 7 the 32-bit sum of words 1 to n.
#define GYRO_CAL_WORDS 8
#define GYRO_CAL_MAX_DATA 6
typedef struct gyro_cal {
  uint32_t w[GYRO_CAL_WORDS];
} gyro_cal_t;

typedef struct gyro_params {
  uint32_t first;
  uint32_t mean_x, mean_y;
  uint32_t std_x, std_y;
  uint32_t sense_x, sense_y;
  uint32_t last;
} gyro_params_t;

#define GYRO_OPT_POWER 0x1u
#define GYRO_OPT_ENABLE 0x2u
#define GYRO_OPT_CH_X(opt) (((opt) >> 8) & 7u)
#define GYRO_OPT_CH_Y(opt) (((opt) >> 12) & 7u)
#define GYRO_KIND_NONE 0xffu
#define GYRO_KIND_GYRO 1u
#define GYRO_KIND_DIS 0u

#define GYRO_MODE_SENSE 0
#define GYRO_MODE_MEAN 1

// The board's gyro settings: without a gyro the defaults (option 0, kind
// 0xff, or 0 on a board built for the DSP's motion stabiliser; gain and
// divisor 1, the other fields as they were); with one fitted the whole
// record, kind 1.
void gyro_default_config(gyro_config_t *cfg);
// Whether the board has the gyro fitted (gyro_probe finds it at start-up).
void gyro_set_fitted(int fitted);
// Whether the board is built for the DSP's motion stabiliser (its strap):
// without a gyro the settings then name kind 0.
void gyro_set_dis(int dis);
// Whether the fitted gyro is switched by its power and enable lines (the
// board's strap): the settings then carry option bits 0 and 1 and the pins.
void gyro_set_lines(int lines);
// Looks for the gyro's outputs on the ADC (they read 0 without one) and
// records the answer; a board whose strap names the gyro's lines has it
// fitted (its outputs read 0 until the lines run it).
void gyro_probe(void);
// Drives the fitted gyro's lines of the settings' option bits: power
// (bit 0) and enable (bit 1) high with on, the enable line low without.
void gyro_drive_lines(const gyro_config_t *cfg, int on);
// 0, or -1 (the parameters unchanged) without a record, for a record whose
// count is above 6 or whose checksum is wrong.
int init_gyro_params(int mode, const gyro_cal_t *cal);
void gyro_get_params(gyro_params_t *out);

#ifdef __cplusplus
}
#endif
