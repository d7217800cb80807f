// The built-in serial-RGB LCD panel (OTA5182A controller, 16-bit words over
// SPI bus 0, chip select 1) and the generic LCD configuration of a VOUT
// channel from a panel descriptor.
#pragma once

#include <stdint.h>

#include "peripheral/vout/vout_reg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LCD_MODE_320X240 0x26
#define LCD_MODE_360X240 0x24

typedef struct lcd_panel_desc {
  uint32_t interface;  // 0 serial RGB; the skip argument of a BT.656 set-up
  uint32_t bt656;      // non-zero: start from digital mode 5 (scan 0) or 6 (scan 1)
  uint32_t sync_flag;  // bit 0: control bits 15-16
  uint32_t reserved0;
  uint32_t h_total, v_total, v_total_2;
  uint32_t hsync_start, hsync_end;
  uint32_t vsync0_start_clk, vsync1_start_clk;
  uint32_t vsync0_end_clk, vsync1_end_clk;
  uint32_t vsync0_start_line, vsync1_start_line;
  uint32_t vsync0_end_line, vsync1_end_line;
  uint32_t act_h_start, act_h_start_1;
  uint32_t act_h_end, act_h_end_1;
  uint32_t act_v_start, act_v_start_1;
  uint32_t act_v_end, act_v_end_1;
  uint32_t background;  // 0xYYCbCr
  uint32_t scan;        // 0, 1 or 2 (progressive: no field 1)
  uint32_t reserved1;
  uint32_t pattern, fmt_a, fmt_b, fmt_c, fmt_scan;
} lcd_panel_desc_t;

// Programs the channel from a descriptor: 0, or -1 for a BT.656 descriptor
// with a scan other than 0 or 1.
int lcd_vout_config(uint32_t channel, const lcd_panel_desc_t *d);
const lcd_panel_desc_t *lcd_txdt200l_desc(void);

int lcd_board_register(void);
int lcd_txdt200l_register(void);
int lcd_txdt200l_init(lcd_dev_t *d, uint32_t mode, uint32_t format);
int lcd_txdt200l_set_power(lcd_dev_t *d, uint32_t on);
int lcd_spi_write(const uint16_t *words, int count);
int lcd_spi_test(uint16_t word);

#ifdef __cplusplus
}
#endif
