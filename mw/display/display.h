// The display implementation as the middleware registers it.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

extern const mw_display_ops_t display_ops;

// The palette conversion: 256 R, G, B triplets to 256 Y, Cb, Cr triplets
// (Y 16-235, Cb and Cr 16-240).
void display_rgb_to_ycbcr(const uint8_t *rgb, uint8_t *ycc);
// Colour-space selection of an output (the shell's "csc" command):
// source << 16 | target, 0 limited and 1 full range.
int d1_select_csc(uint32_t vout, uint32_t packed);
// The same for display channel channel, as the applications ask for it.
int d1_set_layer_param(uint32_t channel, uint32_t value);
