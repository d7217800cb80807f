// VOUT channel functions over the controller's registers. Each output has
// its own channel block; the channel record keeps what the device driver
// set the output up for.
#include "peripheral/vout/vout_chan.h"

#include "peripheral/vout/vout_ctrl.h"

#include "chip/vout.h"
#include "comsvc/print/printk.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int RESET_POLLS = 2000;
constexpr int FRAME_END_MS = 1000;

vout_chan_t chan[2];

uint32_t reg(uint32_t vout, uint32_t off) { return VOUT_CHAN(vout) + off; }

bool bad(uint32_t vout) { return vout > 1; }

}  // namespace

int vout_channel_reset(uint32_t vout)
{
  if (bad(vout))
    return -1;
  writel(reg(vout, VOUT_REG_CTRL), VOUT_CTRL_RESET);
  int i = 0;
  while (!(readl(reg(vout, VOUT_REG_CTRL)) & VOUT_CTRL_RESET_DONE) && ++i < RESET_POLLS) {
  }
  writel(reg(vout, VOUT_REG_CTRL), 0);
  if (i >= RESET_POLLS) {
    printk("VOUT%d init failed", int(vout));
    return -1;
  }
  writel(reg(vout, VOUT_REG_OUT_EN), 0);
  vout_set_deferred(vout, 0);
  return 0;
}

// The end of a frame shows as a change of the field parity that the scan
// toggles at every tick; a scan that does not run ends the wait after
// 1000 ms and the enables are cleared all the same.
int vout_disable_at_frame_end(uint32_t vout, uint32_t arg)
{
  if (bad(vout))
    return -1;
  uint32_t p0 = readl(reg(vout, VOUT_REG_STATUS)) & VOUT_STATUS_PARITY;
  int waited = 0;
  int ticks = arg ? 2 : 1;  // interlaced clock modes wait for the second field
  for (; waited < FRAME_END_MS && ticks > 0; waited++) {
    (void)dly_tsk(1);
    uint32_t p = readl(reg(vout, VOUT_REG_STATUS)) & VOUT_STATUS_PARITY;
    if (p != p0) {
      p0 = p;
      ticks--;
    }
  }
  clrbitsl(reg(vout, VOUT_REG_CTRL), VOUT_CTRL_ENABLE);
  writel(reg(vout, VOUT_REG_OUT_EN), 0);
  // Shadowed writes wait for the DSP interface from here on.
  vout_set_deferred(vout, 1);
  return ticks > 0 ? -1 : 0;
}

void vout_write_control(uint32_t vout, uint32_t value)
{
  if (!bad(vout))
    writel(reg(vout, VOUT_REG_CTRL), value);
}

void vout_set_reg428(uint32_t vout, uint32_t a, uint32_t b, uint32_t c)
{
  if (!bad(vout))
    writel(reg(vout, VOUT_REG_428), (a & 0xff) << 16 | (b & 0xff) << 8 | (c & 0xff));
}

void vout_set_output_enables(uint32_t vout, uint32_t mask)
{
  if (bad(vout))
    return;
  writel(reg(vout, VOUT_REG_OUT_EN), mask & 0xf);
  if (mask & 0xf)
    setbitsl(reg(vout, VOUT_REG_CTRL), VOUT_CTRL_ENABLE);
}

// reg counts the words after register 0x428: 2 is the blend register.
void vout_set_reg_field_8_11(uint32_t vout, uint32_t r, uint32_t value)
{
  if (bad(vout) || r > 7)
    return;
  uint32_t a = reg(vout, VOUT_REG_428 + 4 * r);
  writel(a, (readl(a) & ~0xf00u) | (value & 0xf) << 8);
}

int vout_set_scan_mode(uint32_t vout, uint32_t sel)
{
  if (bad(vout))
    return -1;
  if (sel == 1 || sel == 2)
    setbitsl(reg(vout, VOUT_REG_SCAN), 1);
  else if (sel == 0)
    clrbitsl(reg(vout, VOUT_REG_SCAN), 1);
  else {
    printk("unsupport mode!");
    return -1;
  }
  return 0;
}

void vout_set_timing(uint32_t vout, uint32_t line_width, uint32_t height, uint32_t x, uint32_t y)
{
  if (bad(vout))
    return;
  writel(reg(vout, VOUT_REG_TIMING_SIZE), (line_width & 0xffff) << 16 | (height & 0xffff));
  writel(reg(vout, VOUT_REG_TIMING_START), (x & 0xffff) << 16 | (y & 0xffff));
}

void vout_set_active_window(uint32_t vout, const vout_osd_win_t *w)
{
  if (bad(vout) || !w)
    return;
  writel(reg(vout, VOUT_REG_OSD_ADDR), w->addr);
  writel(reg(vout, VOUT_REG_OSD_SIZE), uint32_t(w->width) << 16 | w->height);
  writel(reg(vout, VOUT_REG_OSD_STRIDE), w->stride);
  writel(reg(vout, VOUT_REG_OSD_OFFSET), uint32_t(uint16_t(w->left)) << 16 | uint16_t(w->top));
  writel(reg(vout, VOUT_REG_OSD_ZOOM), uint32_t(w->hzoom) << 16 | w->vzoom);
}

vout_chan_t *vout_get_channel(uint32_t vout) { return bad(vout) ? nullptr : &chan[vout]; }

int vout_load_osd_palette(uint32_t vout, const uint8_t *table, const uint8_t *values, uint32_t wait)
{
  if (bad(vout) || !table)
    return -1;
  if (wait) {
    int i = 0;
    while (!(readl(reg(vout, VOUT_REG_STATUS)) & 0x20u) && ++i < RESET_POLLS) {
    }
  }
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t v = values ? values[i] : 15u;
    writel(VOUT_CLUT(vout) + 4 * i, VOUT_CLUT_ENTRY(v, table[3 * i], table[3 * i + 1], table[3 * i + 2]));
  }
  return 0;
}

// Kinds 0 (LCD) and 1 (TV encoder) share one register set, the HDMI kind 2
// has its own; any other kind writes nothing.
void vout_set_csc_matrix(uint32_t vout, uint32_t kind, const uint32_t *matrix, const uint32_t *clamp)
{
  if (bad(vout) || kind > 2)
    return;
  uint32_t base = reg(vout, kind == 2 ? VOUT_REG_CSC_HDMI : VOUT_REG_CSC);
  if (matrix)
    for (uint32_t i = 0; i < 6; i++)
      writel(base + 4 * i, matrix[i]);
  if (clamp)
    for (uint32_t i = 0; i < 3; i++)
      writel(base + 24 + 4 * i, clamp[i]);
}

void vout_set_control_bit4(uint32_t vout, uint32_t on)
{
  if (bad(vout))
    return;
  if (on)
    setbitsl(reg(vout, VOUT_REG_CTRL), VOUT_CTRL_BIT4);
  else
    clrbitsl(reg(vout, VOUT_REG_CTRL), VOUT_CTRL_BIT4);
}
