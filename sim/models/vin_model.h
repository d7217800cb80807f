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

#ifdef __cplusplus
}
#endif
