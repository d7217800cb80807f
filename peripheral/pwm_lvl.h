// Duty levels of the five PWM channels, on top of the PWM configuration
// layer (its total level count per channel).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Level L of total T: (L - 1) in the upper field, (T - L - 1) in the lower.
void pwm_set_lvl(int ch, uint32_t level);
// Channel 0's level minus one; 0 before pwm_init, 0xffff for a channel
// above 4 ("Unknow PWM ID").
uint32_t pwm_get_lvl(int ch);

#ifdef __cplusplus
}
#endif
