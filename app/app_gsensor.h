// The G-sensor: the CMA3000D01 accelerometer sampled ten times a second by
// the task "GSensor detect"; a sample beyond the user's sensitivity posts
// the shock event, which makes REC protect recordings.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_EV_SHOCK 0xfffe0067u
#define GSENSOR_HOLDOFF 50  // samples (5 s) without a second shock event
#define GSENSOR_X_REST_MG 833

// Creates the task "GSensor detect" (priority 14) and its flag: 0 or -1.
int gsensor_init(void);
// Resets and identifies the sensor and sets its configuration (printed). 0.
int cma3000_init(void);
// The acceleration in mg of an 8-bit output value: bit 7 set is negative in
// two's complement; the magnitude is the sum of the weights of bits 0..6.
int32_t gsensor_mg(uint8_t v);
// The threshold in mg of a sensitivity (0 off, 1..10); 0 for other values.
int32_t gsensor_threshold(uint32_t sensitivity);
// One sample's shock check against the three sensitivity preferences: 1
// when it triggers (Y outside -t1..t1, Z outside -t2..t2, X outside
// 833-t3..833+t3; a bound itself does not trigger).
int gsensor_triggers(int32_t x, int32_t y, int32_t z);

// Sampling on and off (REC's preview and stop).
void app_log_enable(void);
void app_log_disable(void);

// The sampling state (for tests).
typedef struct gsensor_state {
  uint8_t sampling;  // sampling enabled
  uint8_t logging;   // data log running
  int32_t holdoff;   // samples left without a shock event
  uint32_t samples;  // since the last GPS line
  int32_t x, y, z;   // the last accepted values in mg
  uint32_t shocks;   // shock events posted
} gsensor_state_t;
extern gsensor_state_t gsensor_state;
// One pass of the task's loop body on read raw values: conversion, range
// check, shock check with the hold-off. 1 when a shock event was posted.
int gsensor_sample(uint8_t raw_x, uint8_t raw_y, uint8_t raw_z);

#ifdef __cplusplus
}
#endif
