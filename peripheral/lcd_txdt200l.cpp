// The TXDT200L panel driver: its descriptor, the VOUT channel set-up, the
// panel's initialisation words and its power word.
#include "peripheral/lcd_txdt200l.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/spi/spi.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_dmode.h"
#include "platform/kernel/itron.h"

namespace {

// Brings up one LCD panel along two paths: 16-bit words over SPI set the panel itself, and vout
// calls program the display channel from the TXDT200L descriptor. Registration hands out the init
// and power hooks in an lcd_dev_t. Init checks the mode, sets the pixel clock and the channel,
// records the mode parameters and then sends the panel its words; the power hook later sends a
// single word. Both hooks send through word(), which drops the SPI result, so their 0 says nothing
// about the transfers.
constexpr int SPI_BUS = 0, SPI_CS = 1, SPI_MODE = 0, SPI_FRAME_16 = 15, SPI_HZ = 500000;
constexpr uint32_t PIXEL_CLOCK_STEP = 0x800007cdu;
constexpr uint16_t POWER_ON = 0x4003, POWER_OFF = 0x4000;

constexpr lcd_panel_desc_t TXDT200L = {
    0,   0,   0,    0,    1716, 262, 262, 0,   1,        0, 0, 1715, 1715, 0, 0, 0, 0,
    253, 253, 1692, 1692, 13,   13,  252, 252, 0x108080, 2, 0, 0,    5,    0, 0, 0,
};

constexpr uint32_t BACKGROUNDS[] = {0x29f06e, 0x515af0, 0x6acade, 0x913622, 0xaaa610, 0xd21092, 0xeb8080};

void word(uint16_t w) { (void)lcd_spi_write(&w, 1); }

}  // namespace

const lcd_panel_desc_t *lcd_txdt200l_desc(void) { return &TXDT200L; }

int lcd_vout_config(uint32_t ch, const lcd_panel_desc_t *d)
{
  if (!d)
    return -1;
  vout_set_control_bits_15_16(ch, d->sync_flag & 1);
  if (!d->bt656) {
    if (d->interface == 0)
      (void)vout_set_lcd_format(ch, d->scan, 0);
    else
      (void)vout_set_lcd_656_format(ch, d->scan);
  } else if (d->scan == 0 || d->scan == 1) {
    (void)vout_set_digital_mode(ch, d->scan == 0 ? 5 : 6, 0, d->interface, 0);
  } else {
    printk("The format %d is not supported", int(d->scan));
    return -1;
  }
  vout_set_frame_size(ch, d->h_total, d->v_total, d->v_total_2);
  vout_set_field_regs(ch, 0, d->hsync_start, d->hsync_end);
  // A vertical sync edge is one clock number, line * h_total + clock. With TXDT200L the pulse of
  // field 0 runs from 0 to 1715 + 1716 * 0 = 1715, one full line.
  vout_set_field_regs(ch, 1, d->vsync0_start_clk + d->h_total * d->vsync0_start_line,
                      d->vsync0_end_clk + d->h_total * d->vsync0_end_line);
  if (d->scan != 2)
    vout_set_field_regs(ch, 2, d->vsync1_start_clk + d->h_total * d->vsync1_start_line,
                        d->vsync1_end_clk + d->h_total * d->vsync1_end_line);
  if (!d->bt656)
    vout_set_output_format(ch, d->pattern & 0xff, d->fmt_a & 0xff, d->fmt_b & 0xff, d->fmt_c & 0xff,
                           d->fmt_scan & 0xff);
  vout_set_window_regs(ch, d->act_h_start, d->act_h_end, d->act_v_start, d->act_v_end);
  // Only a colour listed in BACKGROUNDS is used as given; any other falls back to 0x108080,
  // written as 0x10, 0x80 and 0x80.
  uint32_t bg = 0x108080;
  for (uint32_t c : BACKGROUNDS)
    if (d->background == c)
      bg = c;
  vout_set_reg428(ch, bg >> 16, (bg >> 8) & 0xff, bg & 0xff);
  return 0;
}

// Configures the bus before each transfer, so settings left by another user of it do not matter.
// The result is that of the write alone.
int lcd_spi_write(const uint16_t *words, int count)
{
  (void)spi_config(SPI_BUS, SPI_CS, SPI_MODE, SPI_FRAME_16, SPI_HZ);
  return spi_write(SPI_BUS, SPI_CS, words, count);
}

int lcd_spi_test(uint16_t w)
{
  int rc = lcd_spi_write(&w, 1);
  printk(">>>Test lcd. Data:0x%X", unsigned(w));
  return rc;
}

// Bad arguments are refused before any hardware is touched. The delays suspend the caller, so this
// must run in a task.
int lcd_txdt200l_init(lcd_dev_t *d, uint32_t mode, uint32_t format)
{
  if (!d || (mode != LCD_MODE_320X240 && mode != LCD_MODE_360X240))
    return -1;
  uint32_t ch = d->channel;
  vout_mode_info_t *mi = vout_get_channel(ch);
  if (!mi)
    return -1;
  bool narrow = mode == LCD_MODE_320X240;
  (void)rct_set_vout_freq(PIXEL_CLOCK_STEP);
  (void)lcd_vout_config(ch, &TXDT200L);
  // A copy of the channel's record: fields not set here keep their values through both stores.
  vout_mode_info_t m = *mi;
  m.width = narrow ? 320 : 360;
  m.height = 240;
  m.field_height = 240;
  m.rate_code = 1;
  m.format = 1;
  m.clocks_per_pixel = 4;
  memset(m.name, 0, sizeof m.name);
  strcpy(m.name, "TOPPOLY_TD025THEB5");
  vout_store_mode_params(ch, &m);
  printk(">>>>>>>>>>>>>> Initing TXDT200L_OTA5182A %s.........................",
         narrow ? "320x240" : "360x240");
  word(0x000f), word(0x0005), (void)dly_tsk(50);
  word(0x000f), word(0x0005), (void)dly_tsk(50);
  word(0x000f), (void)dly_tsk(100);
  word(0x5000), (void)dly_tsk(10);
  word(0x6001), (void)dly_tsk(10);
  // Only two words depend on the width. 0x4000 is the POWER_OFF word, in step with the panel_state
  // of 0 stored below.
  const uint16_t tail[] = {uint16_t(narrow ? 0x6001 : 0x6002), 0x4000, 0x300a,
                           uint16_t(narrow ? 0x703a : 0x7035), 0xc005, 0xe013};
  for (uint16_t w : tail)
    word(w);
  m.mode = uint16_t(mode);
  m.format = uint8_t(format);
  m.panel_state = 0;
  m.extra = 0;
  vout_store_mode_params(ch, &m);
  return 0;
}

int lcd_txdt200l_set_power(lcd_dev_t *d, uint32_t on)
{
  if (!d)
    return -1;
  // Without a channel record only the bookkeeping is skipped; the power word still goes out.
  if (vout_mode_info_t *mi = vout_get_channel(d->channel))
    mi->panel_state = uint16_t(on);
  word(on ? POWER_ON : POWER_OFF);
  return 0;
}

namespace {

int nothing(lcd_dev_t *, uint32_t) { return 0; }
int nothing_start(lcd_dev_t *) { return 0; }

}  // namespace

int lcd_txdt200l_register(void)
{
  lcd_dev_t d{};
  strcpy(d.name, "TXDT200L-5182A-31A31");
  d.channel = 0;
  d.config = lcd_txdt200l_init;
  d.adjust_a = d.adjust_b = d.adjust_c = nothing;
  d.start = nothing_start;
  d.set_panel_reg = lcd_txdt200l_set_power;
  return lcd_register_device(0, &d);
}

int lcd_board_register(void) { return lcd_txdt200l_register(); }
