// Model of the video input block at 0x60009000.
//
// The registers keep what is written, with the widths the block gives them
// (0x4c-0x58 hold 15 bits). A write of the reset bit clears the block: the
// control word then reads with its done bit (bit 30) set and the reset bit
// clear. The status word shows the state of the control word (idle, or run
// while enabled) and the field id and vertical sync of the pictures, which
// the DSP's model reports; the DSP's model also hears of every control
// write (it stops and starts its pictures with the enable bit).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Attaches the model in its reset state: 0 or -1.
int vin_model_attach(void);
// Back to the reset state (no reset done yet; the hooks are kept).
void vin_model_reset(void);

// What the DSP's model adds: called after every control write with the new
// word, and asked for the status bits of the pictures (VIN_STATUS_FIELD,
// VIN_STATUS_VSYNC). NULL: none.
void vin_model_set_hooks(void (*ctrl_written)(uint32_t ctrl), uint32_t (*picture_status)(void));

// A register word as the block holds it (offset from the base), bypassing
// the bus; 0 outside the block.
uint32_t vin_model_peek(uint32_t off);

// The capture window as a part of the whole view, for the DSP's model: the
// window written first after a reset is the mode's whole view (the sensor's
// set-up writes it); a later window is a crop of it (the digital zoom),
// which the DSP scales to its pictures. Start and size in 1/65536 of the
// whole view; 0 while no window was written (the whole view is given).
typedef struct vin_model_view {
  uint32_t x, y, w, h;
} vin_model_view_t;
int vin_model_get_view(vin_model_view_t *out);
// The whole view's size in readout pixels (the first window after a
// reset); 0 and 0 while no window was written.
void vin_model_get_whole(uint32_t *w, uint32_t *h);

#ifdef __cplusplus
}
#endif
