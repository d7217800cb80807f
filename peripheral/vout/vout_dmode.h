// The digital output modes: for each output mode number the VOUT set-up of
// a standard digital video format (output clock, control bits, frame size,
// sync, active window, colour conversion and the channel's mode
// information).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vout_dmode {
  uint8_t mode;
  uint32_t control;           // replaces bits 0x1eaf800f of the control register
  uint16_t h_total, v_total;  // clocks per line, lines per frame (field when interlaced)
  uint16_t hs_start, hs_end;
  uint16_t vs0_start, vs0_end;  // clocks from the field start
  uint16_t vs1_start, vs1_end;  // field 1 (interlaced modes only)
  uint16_t act_h_start, act_h_end, act_v_start, act_v_end;
  uint8_t csc_type, csc_row, csc_limit;
  uint16_t width, height, field_height;
  uint8_t rate_code;
  uint8_t format;  // 0: the format argument
  uint8_t clocks_per_pixel;
  uint8_t interlaced;
  uint8_t output_format;  // 1: pattern preset 1, a 0, b 0, c 3, scan 0
  const char *name;
} vout_dmode_t;

#define VOUT_DMODE_CONTROL_MASK 0x1eaf800fu

// The row of an output mode, or null for a mode outside the table.
const vout_dmode_t *vout_digital_mode(uint32_t mode);
// The output clock of a mode in Hz (27 MHz for any other value).
uint32_t vout_mode_clock_hz(int32_t mode);

// Programs the mode's output clock (channel 0: the second video output
// clock; other channels the clock layer's video clock hook); 0.
int vout_set_mode_clock(uint32_t channel, int32_t mode);
// The VOUT set-up of a digital mode; 0, or -1 for a mode outside the table.
// A non-zero skip leaves the hardware alone.
int vout_set_digital_mode(uint32_t channel, int32_t mode, uint32_t format, uint32_t skip, uint32_t reserved);
// Serial-RGB panel format; 0.
int vout_set_lcd_format(uint32_t channel, uint32_t scan, uint32_t reserved);
// The BT.656 form of the panel interface: not supported, -1.
int vout_set_lcd_656_format(uint32_t channel, uint32_t scan);

#ifdef __cplusplus
}
#endif
