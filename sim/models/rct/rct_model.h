// Model of the clock and reset controller at 0x70170000.
//
// Registers keep what is written; the reset values give a 216 MHz core,
// a 108 MHz peripheral (APB) clock and a 13.5 MHz UART clock. A PLL whose
// control word is committed (strobe bit) loses its lock bit and regains it
// a little later on the virtual clock; the audio PLL locks a little after
// it is enabled with its coefficients written, and drops the lock when
// disabled. Writes to the DLL registers are traced. A soft reset (0 then 1 written to the reset register) and
// the power-off bit end the boot through the board's reset and power lines. The model is the clock source of
// the timer and UART models.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RCT_MODEL_LOCK_NS 100000ull  // a committed PLL locks after 100 us

// Attaches the model in its reset state and makes it the clock source of the
// timer and UART models: 0 or -1.
int rct_model_attach(void);
// Back to the reset state (pending lock events cancelled).
void rct_model_reset(void);

// Replaces what a soft reset and a power-off do (the board's lines,
// sim/models/board_lines.h, when NULL); they run inside the register write. Kept
// across a reset.
void rct_model_set_hooks(void (*soft_reset)(void), void (*power_off)(void));
unsigned rct_model_soft_reset_count(void);
unsigned rct_model_power_off_count(void);

// Clocks as the registers set them, in Hz.
uint32_t rct_model_core_hz(void);  // 0 while the core PLL has a fraction
uint32_t rct_model_apb_hz(void);   // core / 2
uint32_t rct_model_uart_hz(void);  // reference / UART divider (0 for divider 0)

// Audio MCLK as the audio PLL's registers set it once locked (0 while
// unlocked or bypassed): reference x (integer + fraction / 2^32) /
// (2 x (post + 1) x (scaler + 1)). Source select 1 takes the external clock.
uint32_t rct_model_audio_mclk_hz(void);
void rct_model_set_ext_clk(uint32_t hz);  // 27 MHz until set

// Writes to the audio PLL's registers (0x54-0x60, 0xa4, 0xa8, 0xb4), oldest
// first.
#define RCT_MODEL_APLL_TRACE_MAX 4096
typedef struct rct_model_apll_write {
  uint32_t off;
  uint32_t value;
} rct_model_apll_write_t;
int rct_model_apll_trace_count(void);
int rct_model_apll_trace_get(int i, rct_model_apll_write_t *out);
void rct_model_apll_trace_clear(void);

// Writes to the memory controller's DLL registers (0x90, 0x94, 0xf0, 0xf4),
// oldest first.
#define RCT_MODEL_DLL_TRACE_MAX 256
typedef rct_model_apll_write_t rct_model_dll_write_t;
int rct_model_dll_trace_count(void);
int rct_model_dll_trace_get(int i, rct_model_dll_write_t *out);
void rct_model_dll_trace_clear(void);

// Register word as last written (or its reset value), bypassing the bus.
uint32_t rct_model_peek(uint32_t off);
void rct_model_poke(uint32_t off, uint32_t value);

#ifdef __cplusplus
}
#endif
