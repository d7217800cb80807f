// Model of the watchdog timer at 0x7000c000: a down-counter at the APB
// clock, reloaded by the restart value. At expiry it sets its status bit;
// running in mode 0 (control 3) it then resets the board, in mode 1
// (control 5) it reloads and counts on.
//
// Stopping is synchronised to the counter: after control 0 is written the
// register reads its old value for WDT_MODEL_STOP_NS of virtual time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WDT_MODEL_STOP_NS 500u

// Attaches the model in its power-on state (stopped, all registers 0): 0 or -1.
int wdt_model_attach(void);
// Back to the power-on state; a pending expiry is cancelled.
void wdt_model_reset(void);

// Source of the APB clock in Hz; NULL restores the default, the clock
// controller model's APB clock (108 MHz at reset). Kept across a reset.
void wdt_model_set_clock(uint32_t (*apb_hz)(void));

// The APB clock has changed: a running counter goes on from its count at
// the new rate (called by the clock controller model).
void wdt_model_clock_changed(void);

// What an expiry in mode 0 does (hardware context); NULL restores the
// default, the board's soft reset line (sim/models/board_lines.h). Kept across a reset.
void wdt_model_set_reset_hook(void (*fn)(void));

// Expiries since power-on, and the control value in force (not the lagging
// read-back).
int wdt_model_expiries(void);
uint32_t wdt_model_control(void);

#ifdef __cplusplus
}
#endif
