// The VOUT channel functions: reset, enables, scan mode, timing, the OSD
// window, the colour look-up table and the colour-space matrix of the two
// video outputs, and the channel record that the device drivers fill.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What a device driver set the channel up for.
typedef struct vout_chan {
  uint32_t mode;          // the device's mode number
  uint32_t extra;         // the configuration's extra word
  uint16_t width;         // full width in pixels
  uint16_t height;        // full frame height in lines
  uint16_t frame_height;  // lines per frame
  uint16_t field_height;  // lines per field (equal to frame_height when progressive)
  uint8_t osd_format;     // primary OSD format byte
  uint8_t pixel_factor;   // horizontal pixel factor (bytes of line width per pixel)
  uint8_t frame_rate;     // the DSP's frame-rate code
  uint8_t configured;     // 1 once a device programmed the channel
} vout_chan_t;

// OSD window as the controller shows it.
typedef struct vout_osd_win {
  uint32_t addr;  // shown buffer plus the buffer offset
  uint16_t width, height;
  uint16_t stride;    // bytes from one shown line to the next
  int16_t left, top;  // offsets on the output
  uint8_t hzoom, vzoom;
} vout_osd_win_t;

int vout_channel_reset(uint32_t vout);
int vout_disable_at_frame_end(uint32_t vout, uint32_t arg);
void vout_write_control(uint32_t vout, uint32_t value);
void vout_set_reg428(uint32_t vout, uint32_t a, uint32_t b, uint32_t c);
void vout_set_output_enables(uint32_t vout, uint32_t mask);
void vout_set_reg_field_8_11(uint32_t vout, uint32_t reg, uint32_t value);
int vout_set_scan_mode(uint32_t vout, uint32_t sel);
void vout_set_timing(uint32_t vout, uint32_t line_width, uint32_t height, uint32_t x, uint32_t y);
void vout_set_active_window(uint32_t vout, const vout_osd_win_t *win);
vout_chan_t *vout_get_channel(uint32_t vout);
// table: 256 Y, Cb, Cr triplets; values: 256 blend values (null: all 15);
// wait: poll the table's ready bit first.
int vout_load_osd_palette(uint32_t vout, const uint8_t *table, const uint8_t *values, uint32_t wait);
void vout_set_csc_matrix(uint32_t vout, uint32_t kind, const uint32_t *matrix, const uint32_t *clamp);
void vout_set_control_bit4(uint32_t vout, uint32_t on);

#ifdef __cplusplus
}
#endif
