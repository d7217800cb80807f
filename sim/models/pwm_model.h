// Model of the PWM outputs: channel 0 at 0x70008000, channels 1-4 and the
// pattern unit at 0x70004000.
//
// Registers keep what is written. Channel 0 takes a new period only at the
// end of the cycle it is running (its period register reads the period in
// force until then), so a driver that changes a running channel writes the
// period until it reads back. The pattern unit is kept as its registers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PWM_MODEL_SENSOR_HZ 27000000u  // the sensor clock as the board starts

// Attaches both blocks in their power-on state (all registers 0): 0 or -1.
int pwm_model_attach(void);
void pwm_model_reset(void);

// Source of the PWM clock in Hz; NULL restores the default: the sensor
// clock over the clock controller model's PWM divider (0 taken as 1).
// Kept across a reset.
void pwm_model_set_clock(uint32_t (*hz)(void));

// What a channel (0-4) outputs: 0, or -1 for another channel.
typedef struct pwm_model_output {
  int enabled;
  uint32_t on_ticks;
  uint32_t off_ticks;
  int partner_inverted;  // channels 1-4: the pair's partner pin is inverted
} pwm_model_output_t;
int pwm_model_output(int ch, pwm_model_output_t *out);

// Writes to channel 0's period register since power-on.
int pwm_model_period0_writes(void);

#ifdef __cplusplus
}
#endif
