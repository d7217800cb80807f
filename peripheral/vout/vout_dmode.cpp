// The digital output mode table. Modes 18, 20 and 21 are the 8-bit BT.656
// forms of 480p, 576p and 480i (control bit 25 set); mode 22 is 576i. The
// 480p window ends at line 515: 480 active lines from line 36.
#include "peripheral/vout/vout_dmode.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "peripheral/vout/vout_chan.h"

namespace {

// Window ends are inclusive: mode 5 has 857 - 138 + 1 = 720 pixels and 261 - 22 + 1 = 240 lines,
// its field height. Its vertical sync values count clocks, so 2590 is three 858-clock lines plus
// the 16 of hs_start, and 3019 is half a line (429) later. Control words must stay inside
// VOUT_DMODE_CONTROL_MASK, since a bit outside it would be set but not cleared by the next mode.
constexpr vout_dmode_t ROWS[] = {
    {12,   0x040e000d, 2200, 1125, 0,    1,    0,    2199, 0, 0, 280, 2199, 41,
     1120, 0,          4,    2,    1920, 1080, 1080, 30,   2, 1, 0,   0,    "Digital HDTV 1080P30"},
    {11,   0x040e000c, 2640, 1125, 0,    1,    0,    2639, 0, 0, 720, 2639, 41,
     1120, 0,          4,    2,    1920, 1080, 1080, 25,   2, 1, 0,   0,    "Digital HDTV 1080P25"},
    {3,   0x042e0006, 2200, 563, 0,    1,    0,   2199, 0, 2199, 234, 2153, 21,
     560, 0,          4,    2,   1920, 1080, 540, 0,    2, 1,    1,   0,    "Digital HDTV 1080I"},
    {8,   0x042e0007, 2640, 563, 0,    1,    0,   2639, 1320, 3959, 234, 2153, 21,
     560, 0,          4,    2,   1920, 1080, 540, 25,   2,    1,    1,   0,    "Digital HDTV 1080I"},
    {1,   0x040e0004, 1650, 750, 0,    1,   0,   1649, 0, 0, 300, 1579, 25,
     744, 0,          4,    2,   1280, 720, 720, 1,    2, 1, 0,   0,    "Digital HDTV 720P"},
    {7,   0x040e0005, 1980, 750, 0,    1,   0,   1979, 0, 0, 300, 1579, 25,
     744, 0,          4,    2,   1280, 720, 720, 50,   2, 1, 0,   0,    "Digital HDTV 720P"},
    {2,   0x040e0001, 858, 525, 0,   1,   0,   857, 0, 0, 122, 841, 36,
     515, 0,          4,   2,   720, 480, 480, 1,   0, 1, 0,   0,   "Digital TV 480P"},
    {18,  0x060e0001, 858, 525, 0,   1,   0,   857, 0, 0, 122, 841, 36,
     515, 0,          4,   2,   720, 480, 480, 1,   0, 1, 0,   0,   "Digital TV 480P"},
    {4,   0x040e0003, 864, 625, 0,   1,   0,   863, 0, 0, 132, 851, 44,
     619, 0,          4,   2,   720, 576, 576, 50,  0, 1, 0,   0,   "Digital TV 576P"},
    {20,  0x060e0003, 864, 625, 0,   1,   0,   863, 0, 0, 132, 851, 44,
     619, 0,          4,   2,   720, 576, 576, 50,  0, 1, 0,   0,   "Digital TV 576P"},
    {5,   0x04ae0000, 858, 263, 16,  17,  2590, 2594, 3019, 3023, 138, 857, 22,
     261, 0,          1,   3,   720, 480, 240,  0,    1,    1,    1,   1,   "Digital TV 525I"},
    {21,  0x06ae0000, 858, 263, 16,  17,  2590, 2594, 3019, 3023, 138, 857, 22,
     261, 0,          1,   3,   720, 480, 240,  0,    1,    1,    1,   1,   "Digital TV 525I"},
    {6,   0x04ae0002, 864, 313, 12,  13,  2604, 2608, 3036, 3040, 144, 863, 22,
     309, 0,          1,   3,   720, 576, 288,  25,   1,    1,    1,   1,   "Digital TV 625I"},
    {22,  0x04ae0002, 864, 313, 12,  13,  2604, 2608, 3036, 3040, 144, 863, 22,
     309, 0,          1,   3,   720, 576, 288,  25,   1,    1,    1,   1,   "Digital TV 625I"},
};

}  // namespace

const vout_dmode_t *vout_digital_mode(uint32_t mode)
{
  // The table's mode is widened for the comparison, so 257 does not match mode 1.
  for (const vout_dmode_t &r : ROWS)
    if (r.mode == mode)
      return &r;
  return nullptr;
}

// The argument is signed so that vout_set_lcd_format can pass -1 and get the default 27 MHz.
// 74175824 is 74250000 * 1000 / 1001, the clock of the 1/1.001 frame rates.
uint32_t vout_mode_clock_hz(int32_t mode)
{
  switch (mode) {
  case 0: return 148351648;
  case 1:
  case 3:
  case 12: return 74175824;
  case 7:
  case 8:
  case 11: return 74250000;
  case 9:
  case 10:
  case 13: return 148500000;
  default: return 27000000;
  }
}

// The clock calls' results are dropped, so the return value does not tell whether the clock was
// set.
int vout_set_mode_clock(uint32_t channel, int32_t mode)
{
  uint32_t hz = vout_mode_clock_hz(mode);
  if (channel == 0)
    (void)rct_set_vout2_freq(hz);
  else
    (void)rct_hook_vout_clk(hz);
  return 0;
}

// Modes 0, 9, 10, 13 and 14 have no VOUT set-up of their own.
int vout_set_digital_mode(uint32_t channel, int32_t mode, uint32_t format, uint32_t skip, uint32_t)
{
  // These modes have no row, so without this test they would end as unsupported. The 0 lets
  // hdmi_vout_config go on to the transmitter's own configuration.
  if (mode == 0 || mode == 9 || mode == 10 || mode == 13 || mode == 14)
    return 0;
  const vout_dmode_t *m = mode < 0 ? nullptr : vout_digital_mode(uint32_t(mode));
  if (!m) {
    printk("Format %d is not supported", int(mode));
    return -1;
  }
  // Tested after the lookup, so an unknown mode fails even with skip set.
  if (skip) {
    if (mode == 18)
      printk("Not available for 480p bt656 8bits mode");
    else if (mode == 20)
      printk("Not available for 576p bt656 8bits mode");
    return 0;
  }
  uint32_t *ctrl = vout_get_control_shadow(channel);
  vout_mode_info_t *info = vout_get_channel(channel);
  if (!ctrl || !info)
    return -1;
  (void)vout_set_mode_clock(channel, mode);
  // Bits outside the mask survive: a shadow of 0x80000005 with mode 5's 0x04ae0000 gives
  // 0x84ae0000. The mask clears bits 15 and 16 and no row sets them, so hdmi_vout_config sets them
  // after this call.
  uint32_t word = (*ctrl & ~VOUT_DMODE_CONTROL_MASK) | m->control;
  if (mode == 12 || mode == 11)
    *ctrl = word;  // reaches the hardware with the next control write
  else
    vout_set_control_fields(channel, &word);
  vout_set_frame_size(channel, m->h_total, m->v_total, m->v_total);
  vout_set_field_regs(channel, 0, m->hs_start, m->hs_end);
  vout_set_field_regs(channel, 1, m->vs0_start, m->vs0_end);
  // Progressive rows hold zeros here, and the second field's registers keep their earlier
  // contents.
  if (m->interlaced)
    vout_set_field_regs(channel, 2, m->vs1_start, m->vs1_end);
  vout_set_window_regs(channel, m->act_h_start, m->act_h_end, m->act_v_start, m->act_v_end);
  if (m->output_format)
    vout_set_output_format(channel, 1, 0, 0, 3, 0);
  vout_set_csc_preset(channel, m->csc_type, m->csc_row, m->csc_limit);
  // Starting from a copy keeps mode, extra and panel_state as they were; hdmi_vout_config fills
  // them in later.
  vout_mode_info_t mi = *info;
  mi.width = m->width;
  mi.height = m->height;
  mi.field_height = m->field_height;
  mi.rate_code = m->rate_code;
  mi.format = m->format ? m->format : uint8_t(format);
  mi.clocks_per_pixel = m->clocks_per_pixel;
  memset(mi.name, 0, sizeof mi.name);
  // At most 39 characters are copied, so the cleared last byte always ends the string.
  strncpy(mi.name, m->name, sizeof mi.name - 1);
  vout_store_mode_params(channel, &mi);
  return 0;
}

int vout_set_lcd_format(uint32_t channel, uint32_t scan, uint32_t)
{
  uint32_t *ctrl = vout_get_control_shadow(channel);
  if (!ctrl)
    return 0;
  (void)vout_set_mode_clock(channel, -1);
  // Bit 21 is not cleared here, so scan 2 leaves it as the shadow has it. From 0x04ae0000, scan 0
  // gives 0x002e0000 and scan 1 gives 0x002e0002.
  uint32_t w = *ctrl & ~(1u << 23 | 0xfu << 25 | 3u << 15 | 0xfu);
  if (scan != 2)
    w |= 1u << 21;
  w |= 3u << 18;
  if (scan != 0 && scan != 2)
    w |= 2;
  vout_set_control_fields(channel, &w);
  vout_set_csc_preset(channel, 0, 2, 3);
  return 0;
}

int vout_set_lcd_656_format(uint32_t, uint32_t)
{
  printk("The 656 format is not supported");
  return -1;
}
