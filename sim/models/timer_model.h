// Model of the timer block at 0x7000b000: three 32-bit down-counters at the
// peripheral clock, each reloaded at underflow and pulsing its interrupt
// line (12, 13, 14) when its overflow interrupt is enabled.
//
// Counters run on the virtual timeline: a read computes the count from
// virtual time, and one event per period marks the underflow. The board
// feeds the peripheral clock to the external clock input too, so the clock
// select bit changes nothing; the match registers are kept but raise no
// interrupt. A reload of 0 leaves the counter at 0 after its underflow.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TIMER_MODEL_APB_HZ_DEFAULT 108000000u

// Attaches the model in its power-on state (all registers 0, stopped): 0 or -1.
int timer_model_attach(void);
// Back to the power-on state; pending underflow events are cancelled.
void timer_model_reset(void);

// Source of the peripheral clock frequency in Hz (the clock controller's
// model); NULL restores the default of 108 MHz. Kept across a reset.
void timer_model_set_clock(uint32_t (*apb_hz)(void));
// The peripheral clock changed: running counters go on from their current
// count at the new rate.
void timer_model_clock_changed(void);

#ifdef __cplusplus
}
#endif
