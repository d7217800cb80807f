// The VOUT driver: two channel records (only channel 0 has a register
// block), a shadow word for every register it writes, the frame-end stop,
// timing, windows, layers, cursor, colour look-up table, colour-space
// conversion, pattern generator and the TV encoder's parameters.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOUT_NAME_LEN 40

// The output mode that the device drivers fill and the display reads.
typedef struct vout_mode_info {
  uint16_t mode;          // output mode number
  uint16_t extra;         // the device configuration's extra setting
  uint16_t panel_state;   // last value given to the LCD panel's power operation
  uint16_t width;         // active width in pixels
  uint16_t height;        // active lines of the frame
  uint16_t field_height;  // active lines per field (height when progressive)
  uint8_t format;         // format selector given with the mode
  uint8_t rate_code;      // the DSP's frame-rate code
  uint8_t clocks_per_pixel;
  char name[VOUT_NAME_LEN];
} vout_mode_info_t;

typedef struct vout_pattern {
  uint32_t parameter;
  uint32_t enable;  // 1 on, 0 off, other values leave it
  uint32_t select;  // 0 or 1
  uint32_t words[4];
} vout_pattern_t;

// Life cycle.
int vout_init(void);
void vout_hw_stub(void);
int vout_channel_reset(uint32_t channel);
// Stops channel 0 at the end of a frame (wait non-zero and the output
// running) or at once; shadowed writes are queued from then on.
int vout_disable_at_frame_end(uint32_t channel, uint32_t wait);
void vout_frame_end_isr(void *arg);
uint32_t vout_frame_end_count(void);  // qualifying interrupts counted

vout_mode_info_t *vout_get_channel(uint32_t channel);
uint32_t *vout_get_control_shadow(uint32_t channel);
// The shadow word of a register offset, or null for an unshadowed one.
const uint32_t *vout_get_shadow(uint32_t channel, uint32_t offset);
void vout_store_mode_params(uint32_t channel, const vout_mode_info_t *info);
void vout_get_active_size(uint32_t channel, uint32_t *width, uint32_t *height);
void vout_get_format(uint32_t channel, uint32_t *format);
void vout_get_name(uint32_t channel, char *buf);
int vout_control_field_is_3(uint32_t channel);

// Timing and windows.
void vout_set_frame_size(uint32_t channel, uint32_t h_total, uint32_t v_total, uint32_t v_total_2);
void vout_set_field_regs(uint32_t channel, uint32_t which, uint32_t start, uint32_t end);
void vout_set_window_regs(uint32_t channel, uint32_t h_start, uint32_t h_end, uint32_t v_start,
                          uint32_t v_end);
void vout_set_timing(uint32_t channel, uint32_t width, uint32_t height, uint32_t x, uint32_t y);
void vout_set_active_window(uint32_t channel, uint32_t layer, uint32_t width, uint32_t height,
                            uint32_t reserved, uint32_t x, uint32_t y, uint32_t h_zoom, uint32_t v_zoom);
void vout_set_layer_window(uint32_t channel, uint32_t layer, uint32_t width, uint32_t height, uint32_t x,
                           uint32_t y);
void vout_set_layer_zoom(uint32_t channel, uint32_t layer, uint32_t h_zoom, uint32_t v_zoom);
void vout_set_cursor_position(uint32_t channel, uint32_t x, uint32_t y);
void vout_set_cursor_fields(uint32_t channel, uint32_t high, uint32_t low);
// Bit 0 video window, 1 layer 2, 2 layer 4, 3 cursor.
void vout_set_output_enables(uint32_t channel, uint32_t mask);
void vout_set_reg_field_8_11(uint32_t channel, uint32_t layer, uint32_t value);

// Control and format.
void vout_write_control(uint32_t channel, uint32_t on);
void vout_set_control_bit4(uint32_t channel, uint32_t off);
void vout_set_control_bit23(uint32_t channel, uint32_t on);
void vout_set_control_bits_15_16(uint32_t channel, uint32_t flag);
void vout_set_control_fields(uint32_t channel, const uint32_t *word);
void vout_pulse_control_bit29(uint32_t channel);
int vout_set_scan_mode(uint32_t channel, uint32_t mode);
void vout_set_output_format(uint32_t channel, uint32_t pattern, uint32_t a, uint32_t b, uint32_t c,
                            uint32_t scan);
void vout_set_clock_mode(uint32_t channel, uint32_t code);
void vout_set_reg428(uint32_t channel, uint32_t y, uint32_t cb, uint32_t cr);
void vout_set_reg42c(uint32_t channel, uint32_t b3, uint32_t b2, uint32_t b1, uint32_t b0);

// Colour. rgb: triples; blend: one value per entry (null: 15); raw
// non-zero takes the triples as they are (already Y, Cb, Cr).
int vout_load_osd_palette(uint32_t channel, const uint8_t *rgb, const uint8_t *blend, uint32_t raw);
int vout_set_palette_entry(uint32_t channel, uint32_t index, const uint8_t *rgb, const uint8_t *blend,
                           uint32_t raw);
void vout_load_cursor_bitmap(uint32_t channel, const uint8_t *pixels);
void vout_load_cursor_palette(uint32_t channel, const uint8_t *rgb, const uint8_t *blend, uint32_t raw);
uint32_t vout_rgb_to_ycbcr(const uint8_t *rgb, uint32_t blend, uint32_t raw);
void vout_set_csc_preset(uint32_t channel, uint32_t type, uint32_t matrix_index, uint32_t limit_index);
// Types 0 and 1 share matrix A, type 2 (HDMI) has matrix B; a null part is
// skipped; other types write nothing.
void vout_set_csc_matrix(uint32_t channel, uint32_t type, const uint32_t *coefficients,
                         const uint32_t *limits);

// Pattern generator and TV encoder.
int vout_set_pattern(uint32_t channel, const vout_pattern_t *pattern);
void vout_pattern_preset(uint32_t channel, uint32_t kind);
int vout_set_tve_regs(uint32_t channel, uint32_t mode, uint32_t format, uint32_t extra);
void vout_set_regs_660(uint32_t channel, uint32_t flag, uint32_t a, uint32_t b, uint32_t c);

#ifdef __cplusplus
}
#endif
