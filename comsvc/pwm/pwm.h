// PWM channels 0-4 and the pattern unit.
//
// Channel 0 has its own block; channels 1 and 2 (and 3 and 4) are pairs
// that share one period and one control register, so enabling or disabling
// one of a pair affects both. The driver state is shared with the duty
// level operations of the peripheral drivers, under the same CPU lock.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"
#include "chip/pwm.h"

#ifdef __cplusplus
extern "C" {
#endif

// Configuration of one channel (20 bytes).
typedef struct pwm_config {
  uint16_t reserved;
  uint16_t on_ticks;      // on phase in PWM clock ticks
  uint16_t off_ticks;     // off phase (1..1024 on channels 1-4)
  uint16_t total_levels;  // duty levels, kept for the level operations
  uint32_t clk_div;       // PWM clock divider; 0 is taken as 1 (written back)
  uint32_t pulse_div;     // channel 0: pulse divider; 0 is taken as 1 (written back)
  uint8_t sync_vin;       // channel 0: OR-ed into its control register
  uint8_t unused;
  uint16_t inverted;  // channels 1-4: 1 = the partner pin outputs the inverted signal
} pwm_config_t;
static_assert(sizeof(pwm_config_t) == 20, "pwm_config_t is 20 bytes");

// Driver state shared with the level operations: the initialised flag and
// the 124-byte record that pwm_init clears.
typedef struct pwm_channel_state {
  pwm_config_t cfg;
  uint16_t total_levels;
  uint16_t unused;
} pwm_channel_state_t;

typedef struct pwm_state {
  uint16_t sem_id;
  uint16_t unused;
  pwm_channel_state_t ch[PWM_CHANNELS];
} pwm_state_t;
static_assert(sizeof(pwm_state_t) == 124, "the PWM driver state is 124 bytes");

extern uint32_t pwm_initialised;
extern pwm_state_t pwm_state;

// One-time set-up: flag, cleared state, semaphore (count 1, maximum 1).
void pwm_init(void);

// Programs the channel from cfg (clock and pulse dividers of 0 are written
// back as 1). 0; -1 before pwm_init, for a channel above 4, a clock divider
// above the sensor clock (a PWM clock of 0 Hz) or, on channels 1-4, off
// ticks outside 1..1024 (each printed; nothing is changed).
int pwm_config(int ch, pwm_config_t *cfg);
// Copies the stored configuration: 0, or -1 for a channel above 4.
int pwm_get_config(int ch, pwm_config_t *cfg);
// The stored configuration with the given fields replaced, through pwm_config.
int pwm_config_levels(int ch, uint16_t on_ticks, uint16_t off_ticks, uint16_t total_levels);
int pwm_config_clocks(int ch, uint32_t clk_div, uint32_t pulse_div, uint8_t sync_vin, uint16_t inverted);
// 0, or -1 before pwm_init or for a channel above 4 (printed).
int pwm_enable(int ch);
int pwm_disable(int ch);

// ---- Pattern unit ------------------------------------------------------------
#define PGEN_CLK_HZ 13183u  // reference / 2048

// Pattern configuration record: mode, then ten pattern words from byte 4.
typedef struct pgen_pattern {
  uint8_t mode;
  uint8_t unused[3];
  uint32_t words[PGEN_WORDS];
} pgen_pattern_t;
static_assert(sizeof(pgen_pattern_t) == 44, "pattern record is 44 bytes");

// Creates the unit's semaphore and sets its clock (once, at start-up):
// 0 or -1.
int pgen_init(void);
// Step divider, mode, pattern words and the parameters kept for pgen_start.
// 0; -1 for a channel above 2, a null pattern, a rate of 0 or before
// pgen_init (printed).
int pgen_config(int ch, const pgen_pattern_t *pattern, uint32_t rate_hz, int flag, uint8_t param_a,
                uint8_t param_b);
// Plays count steps / stops the channel: 0 or -1.
int pgen_start(int ch, uint16_t count);
int pgen_stop(int ch);

#ifdef __cplusplus
}
#endif
