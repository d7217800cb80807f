// Model of the video output controller at 0x60008000: registers keep what
// is written; a reset (bit 31 of the control register) reads bit 30 as done
// and restores the background and register 0x42c; the status register shows
// the colour look-up table ready (bit 5) and the field parity that the scan
// (the DSP) sets (bit 4).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int vout_model_attach(void);
void vout_model_reset(void);

// Field parity of the scan: bit 4 of the status register.
void vout_model_set_parity(int odd);
// Register word as last written, bypassing the bus (offset from the base).
uint32_t vout_model_peek(uint32_t off);
// Look-up table entry i (0-255): bits 28-31 blend value, 16-23 Y, 8-15 Cb, 0-7 Cr.
uint32_t vout_model_clut(int i);

#ifdef __cplusplus
}
#endif
