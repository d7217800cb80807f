// RCT PLL programming: the sensor, video and auxiliary PLLs from their fixed
// tables, the video PLL's lock wait and retries, and the fractional steps of
// the frame-rate monitors.
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/rct/rct_state.h"
#include "platform/bus/io.h"

namespace {

struct sensor_row {
  uint32_t freq, ctrl, frac, div_04c, div_030;
};

struct vout_row {
  uint32_t freq, ctrl, frac, div_01c, div_0a0, spare;
};

// A video PLL row behind the external reference it applies to.
struct vout_ext_row {
  uint32_t ref;
  vout_row row;
};

struct aux_row {
  uint32_t freq_a, freq_b, ctrl, frac, div_1b4, div_1b0;
};

constexpr uint32_t D = 0x00010001u;  // the 0x04c word of every sensor row

// Looked up by exact frequency, first match; the row of frequency 0 ends the
// table and is the default.
constexpr sensor_row sensor_table[] = {
    {27000000, 0x0f110100, 0, D, 0x00010008},
    {9990009, 0x13111108, 0xfae296e3, D, 0x00010036},
    {10000000, 0x13111100, 0, D, 0x00010036},
    {13000000, 0x16020108, 0x1c71c71d, D, 0x00010010},
    {13486513, 0x0f131108, 0xfbe878b8, D, 0x00010010},
    {13500000, 0x0f131100, 0, D, 0x00010010},
    {17975544, 0x0a131108, 0xa6f4e854, D, 0x00010008},
    {17975154, 0x0a131108, 0xa6e5c6cd, D, 0x00010008},
    {17982018, 0x0a131108, 0xa7f0507a, D, 0x00010008},
    {22500000, 0x09153100, 0, D, 0x00010008},
    {23967392, 0x0d131108, 0x33f12fbb, D, 0x00010008},
    {23971444, 0x0d131108, 0x348e8cef, D, 0x00010008},
    {23976024, 0x0d131108, 0x35406b4d, D, 0x00010008},
    {23996483, 0x0d131108, 0x385af805, D, 0x00010008},
    {24000000, 0x1f110100, 0, D, 0x00010012},
    {24300000, 0x0d131108, 0x66666667, D, 0x00010008},
    {25000000, 0x0e131108, 0xd097b425, D, 0x00010008},
    {26973027, 0x0f131108, 0xfbe878b6, D, 0x00010008},
    {26982318, 0x0f131108, 0xfd514c0f, D, 0x00010008},
    {27027000, 0x0f131108, 0x04189375, D, 0x00010008},
    {27179210, 0x0f131108, 0x1b2fd84e, D, 0x00010008},
    {35964036, 0x14131108, 0x4fe0a0f3, D, 0x00010008},
    {36000000, 0x0b122100, 0, D, 0x00010009},
    {37087912, 0x0b122108, 0x5cd5cd5d, D, 0x00010009},
    {37125000, 0x0a152100, 0, D, 0x00010004},
    {47952048, 0x1f110108, 0xf7d0f16c, D, 0x00010009},
    {48000000, 0x1f110100, 0, D, 0x00010009},
    {48600000, 0x1f110108, 0x66666667, D, 0x00010009},
    {49450549, 0x20110108, 0xf78f78f7, D, 0x00010009},
    {49500000, 0x20110100, 0, D, 0x00010009},
    {54000000, 0x0f111100, 0, D, 0x00010008},
    {54054000, 0x0f111108, 0x04189375, D, 0x00010008},
    {60000000, 0x09113100, 0, D, 0x00010009},
    {60060000, 0x09113108, 0x028f5c29, D, 0x00010009},
    {63936064, 0x0a113108, 0xa7f05079, D, 0x00010009},
    {64000000, 0x0a113108, 0xaaaaaaaa, D, 0x00010009},
    {74175824, 0x0a133108, 0xfd2fd2fd, D, 0x00010004},
    {74250000, 0x0a133100, 0, D, 0x00010004},
    {89910090, 0x09122108, 0xfd714b71, D, 0x00010003},
    {90000000, 0x09122100, 0, D, 0x00010003},
    {90525314, 0x09122108, 0x0ef13846, D, 0x00010003},
    {90615840, 0x09122108, 0x118468f8, D, 0x00010003},
    {90596763, 0x09122108, 0x10f97edd, D, 0x00010003},
    {90687360, 0x09122108, 0x138d33e9, D, 0x00010003},
    {95904096, 0x1f100108, 0xf7d0f16c, D, 0x00010009},
    {96000000, 0x1f100100, 0, D, 0x00010009},
    {99081439, 0x0a122108, 0x0251054d, D, 0x00010003},
    {99180720, 0x0a122108, 0x0523f680, D, 0x00010003},
    {108000000, 0x0b122100, 0, D, 0x00010003},
    {148351648, 0x20100108, 0xf78f78f7, D, 0x00010006},
    {148500000, 0x20100100, 0, D, 0x00010006},
    {216000000, 0x0b122108, 0, D, 0x00010002},
    {0, 0x17100104, 0, D, 0x00010018},
};

// 27 MHz reference; ended by the default row of frequency 0.
constexpr vout_row vout_table[] = {
    {27000000, 0x09111100, 0, 0x00010001, 0x0001000a, D},
    {13486513, 0x0e110108, 0xfbe878b7, 0x00010001, 0x00010010, D},
    {13500000, 0x0b111100, 0, 0x00010001, 0x00010018, D},
    {24545430, 0x0e131108, 0x8ba1f4b2, 0x00010001, 0x00010008, D},
    {26973027, 0x09111108, 0xfbe878b7, 0x00010001, 0x0001000a, D},
    {27027000, 0x09111108, 0x04189375, 0x00010001, 0x0001000a, D},
    {54000000, 0x17100100, 0, 0x00010001, 0x0001000c, 0x00010002},
    {74175824, 0x0d113108, 0xbc7bc7bc, 0x00010001, 0x0001000a, D},
    {74250000, 0x0d113108, 0xc0000000, 0x00010001, 0x0001000a, D},
    {108000000, 0x17100100, 0, 0x00010001, 0x00010006, D},
    {148351648, 0x14110108, 0xfa5fa5fb, 0x00010001, 0x00010002, D},
    {148500000, 0x15110100, 0, 0x00010001, 0x00010002, D},
    {0, 0x17100100, 0, 0x00010001, 0x00010018, D},
};

// External reference (slot 1) and target; ended by an all-zero row.
constexpr vout_ext_row vout_ext_table[] = {
    {24000000, 26973027, 0x08100108, 0xfdb2c3e6, 0x00010001, 0x00010008, D},
    {24000000, 27000000, 0x08100102, 0, 0x00010001, 0x00010008, D},
    {24000000, 27027000, 0x08100108, 0x024dd2f2, 0x00010001, 0x00010008, D},
    {24000000, 74175824, 0x20102100, 0, 0x00010008, 0x00010004, D},
    {24000000, 74250000, 0x20102108, 0xf78f78f7, 0x00010008, 0x00010004, D},
    {95904096, 26973027, 0x08111100, 0, 0x00010004, 0x00010008, D},
    {95904096, 27000000, 0x0811110a, 0x024dd2f2, 0x00010004, 0x00010008, D},
    {95904096, 27027000, 0x08111108, 0x049c3ce3, 0x00010004, 0x00010008, D},
    {95904096, 74175824, 0x20132108, 0x0872b021, 0x00010008, 0x00010004, D},
    {95904096, 74250000, 0x20132108, 0, 0x00010008, 0x00010004, D},
    {96000000, 26973027, 0x08111108, 0xfdb2c3e6, 0x00010004, 0x00010008, D},
    {96000000, 27000000, 0x08111102, 0, 0x00010004, 0x00010008, D},
    {96000000, 27027000, 0x08111108, 0x024dd2f2, 0x00010004, 0x00010008, D},
    {96000000, 74175824, 0x20132100, 0, 0x00010008, 0x00010004, D},
    {96000000, 74250000, 0x20132108, 0xf78f78f7, 0x00010008, 0x00010004, D},
    {0, 0, 0, 0, 0, 0, 0},
};

constexpr aux_row aux_table[] = {
    {240000000, 320000000, 0x0f017100, 0, 0x00010030, 0x00010001},
    {240000000, 384000000, 0x0f01f100, 0, 0x00010050, 0x00010001},
    {0, 0, 0, 0, 0, 0},
};

constexpr int kVoutRows = int(sizeof(vout_table) / sizeof(vout_table[0]));
constexpr int kVoutExtRows = int(sizeof(vout_ext_table) / sizeof(vout_ext_table[0])) - 1;
constexpr int kVoutAttempts = 10;

// Video clock state.
uint32_t vout_step;  // last step given to rct_set_vout_freq
uint32_t vout_src;   // clock-source mode
uint32_t hdmi_src;   // HDMI clock source last set
int sensor_row_idx;  // sensor table row last programmed
int vout_row_idx;    // video table row last programmed (27 MHz or external table)

// Index of the first row of a table with frequency freq; the last row (the
// default, of frequency 0) when there is none.
template <typename Row, size_t N>
int find_row(const Row (&table)[N], uint32_t freq)
{
  for (size_t i = 0; i + 1 < N; i++)
    if (table[i].freq == freq)
      return int(i);
  return int(N - 1);
}

int find_vout_ext_row(uint32_t ref, uint32_t freq)
{
  for (int i = 0; i < kVoutExtRows; i++)
    if (vout_ext_table[i].ref == ref && vout_ext_table[i].row.freq == freq)
      return i;
  return -1;
}

void wr(uint32_t off, uint32_t value) { writel(rct_reg(off), value); }
uint32_t rd(uint32_t off) { return readl(rct_reg(off)); }

// Switches a PLL between integer and fractional mode when the row's mode
// differs from the running one: the running word with the row's mode, once
// plain and once with the mode-switch bit, then 1 ms to settle.
void switch_mode(uint32_t ctrl_off, uint32_t row_ctrl, uint32_t row_frac)
{
  uint32_t cur = rd(ctrl_off);
  if (((row_ctrl ^ cur) & RCT_PLL_FRAC_EN) == 0)
    return;
  uint32_t w = cur & ~(RCT_PLL_FRAC_EN | RCT_PLL_STROBE);
  if (row_frac != 0)
    w |= RCT_PLL_FRAC_EN;
  wr(ctrl_off, w);
  wr(ctrl_off, w | RCT_PLL_MODE_SWITCH);
  dly_tsk(1);
}

void vout_analog(uint32_t frac)
{
  if (frac != 0) {
    wr(RCT_VOUT_PLL_ANA_A, 0x3ff10000u);
    wr(RCT_VOUT_PLL_ANA_B, 0x00069300u);
  } else {
    wr(RCT_VOUT_PLL_ANA_A, 0x3f770000u);
    wr(RCT_VOUT_PLL_ANA_B, 0x00068300u);
  }
}

// Sets the video PLL to a table row and remembers the row's index. A row of
// the external-reference table writes its 0x01c word ahead of the fraction,
// a row of the 27 MHz table after the strobe.
void program_vout(const vout_row &row, int idx, bool div_01c_first)
{
  vout_row_idx = idx;
  vout_analog(row.frac);
  switch_mode(RCT_VOUT_PLL_CTRL, row.ctrl, row.frac);
  wr(RCT_VOUT_PLL_CTRL, row.ctrl & ~RCT_PLL_MODE_SWITCH);
  if (div_01c_first)
    wr(RCT_VOUT_PLL_DIV_A, row.div_01c);
  wr(RCT_VOUT_PLL_FRAC, row.frac);
  wr(RCT_VOUT_PLL_DIV_B, row.div_0a0);
  dly_tsk(1);
  wr(RCT_VOUT_PLL_CTRL, row.ctrl | RCT_PLL_STROBE);
  if (!div_01c_first)
    wr(RCT_VOUT_PLL_DIV_A, row.div_01c);
  rct_clk_src[RCT_SRC_VOUT] = row.freq;
}

void program_vout_ref(uint32_t freq)
{
  int idx = find_row(vout_table, freq);
  program_vout(vout_table[idx], idx, false);
}

// Modes 1 and 2: the external-reference row for (slot 1, freq), or the
// 27 MHz table when the external clock is 27 MHz or has no row.
void program_vout_from_ext(uint32_t freq)
{
  uint32_t ref = rct_clk_src[RCT_SRC_EXT];
  int idx = ref == RCT_REF_FREQ ? -1 : find_vout_ext_row(ref, freq);
  if (idx >= 0)
    program_vout(vout_ext_table[idx].row, idx, true);
  else
    program_vout_ref(freq);
}

void vout_selects(uint8_t b0, uint8_t ac, uint8_t b8, uint8_t bc)
{
  writeb(rct_reg(RCT_VOUT_REF_SEL_B), b0);
  writeb(rct_reg(RCT_VOUT_REF_SEL_A), ac);
  writeb(rct_reg(RCT_VOUT_REF_SEL_C), b8);
  writeb(rct_reg(RCT_VOUT_REF_SEL_D), bc);
}

// One fractional step on a PLL, from the row's setting (never accumulated).
void apply_step(uint32_t ctrl_off, uint32_t frac_off, uint32_t row_ctrl, uint32_t row_frac, uint32_t step)
{
  uint32_t mag = step & 0x7fffffffu;
  bool lower = (step & 0x80000000u) != 0;
  if (!(row_ctrl & RCT_PLL_FRAC_EN)) {
    uint32_t w = (row_ctrl & 0x00ffffffu & ~RCT_PLL_STROBE) | RCT_PLL_FRAC_EN;
    wr(ctrl_off, w);
    wr(ctrl_off, w | RCT_PLL_MODE_SWITCH);
  }
  uint32_t mult = RCT_PLL_MULT(row_ctrl);
  uint32_t m = row_frac & 0x7fffffffu;
  uint32_t s = row_frac >> 31;
  uint32_t r;
  if (lower) {
    r = m - mag;  // wraps when the step exceeds the fraction
    if (mag > m)
      mult--;
  } else {
    r = m + mag;
  }
  if (r >= 0x80000000u) {
    if (s != 0) {
      s = 0;
    } else {
      mult++;
      s = 1;
    }
    r &= 0x7fffffffu;
  }
  uint32_t ctrl = (row_ctrl & ~(RCT_PLL_MULT_MASK | RCT_PLL_STROBE | RCT_PLL_MODE_SWITCH)) |
                  ((mult << RCT_PLL_MULT_SHIFT) & RCT_PLL_MULT_MASK) | RCT_PLL_FRAC_EN;
  wr(ctrl_off, ctrl);
  wr(frac_off, r | s << 31);
  wr(ctrl_off, ctrl | RCT_PLL_STROBE);
}

}  // namespace

uint32_t rct_wait_pll_lock(uint32_t mask)
{
  uint32_t left = get_core_freq() / 500;
  while (left > 0) {
    if (readb(rct_reg(RCT_PLL_LOCK)) & mask)
      return left;
    left--;
  }
  return 0;
}

uint32_t rct_set_sensor_clk_freq(uint32_t freq)
{
  int idx = find_row(sensor_table, freq);
  const sensor_row &row = sensor_table[idx];
  sensor_row_idx = idx;
  if (row.frac != 0) {
    wr(RCT_SENSOR_PLL_ANA_A, 0x00f10000u);
    wr(RCT_SENSOR_PLL_ANA_B, 0x00069300u);
  } else {
    wr(RCT_SENSOR_PLL_ANA_A, 0x3f770000u);
    wr(RCT_SENSOR_PLL_ANA_B, 0x00068300u);
  }
  switch_mode(RCT_SENSOR_PLL_CTRL, row.ctrl, row.frac);
  wr(RCT_SENSOR_PLL_CTRL, row.ctrl & ~RCT_PLL_MODE_SWITCH);
  wr(RCT_SENSOR_PLL_FRAC, row.frac);
  wr(RCT_SENSOR_PLL_DIV_B, row.div_030);
  wr(RCT_SENSOR_PLL_DIV_A, 0x00010003u);
  dly_tsk(2);
  wr(RCT_SENSOR_PLL_DIV_A, row.div_04c);
  wr(RCT_SENSOR_PLL_CTRL, row.ctrl | RCT_PLL_STROBE);
  (void)rct_wait_pll_lock(RCT_LOCK_SENSOR);  // a missing lock is not reported
  rct_clk_src[RCT_SRC_SENSOR] = row.freq;
  return row.freq;
}

void rct_set_vout_clk_src(uint32_t mode) { vout_src = mode; }

uint32_t rct_set_vout2_freq(uint32_t freq)
{
  wr(RCT_VOUT_PLL_ANA_A, 0x00770000u);
  wr(RCT_VOUT_PLL_ANA_B, 0x00068300u);
  if (vout_src > RCT_VOUT_SRC_EXT)
    vout_src = RCT_VOUT_SRC_REF;
  for (int left = kVoutAttempts; left > 0;) {
    switch (vout_src) {
    case RCT_VOUT_SRC_EXT_PLL1:
      program_vout_from_ext(freq);
      vout_selects(0, 1, 0, 0);
      break;
    case RCT_VOUT_SRC_EXT_PLL2:
      program_vout_from_ext(freq);
      vout_selects(0, 1, 1, 1);
      break;
    case RCT_VOUT_SRC_EXT: writeb(rct_reg(RCT_VOUT_REF_SEL_B), 1); break;
    default:
      program_vout_ref(freq);
      vout_selects(0, 0, 0, 0);
      break;
    }
    (void)rct_wait_pll_lock(RCT_LOCK_VOUT);
    uint32_t status = readl(RCT_VOUT_STATUS_ADDR);
    if (status != 0)
      return status;
    left--;
    if (vout_src == RCT_VOUT_SRC_EXT_PLL2)
      printk("Retry(%d)", left);
  }
  return 0;
}

int rct_set_vout_freq(uint32_t step)
{
  vout_step = step;
  if ((step & 0x7fffffffu) == 0)
    return 0;
  if (vout_src == RCT_VOUT_SRC_EXT) {
    printk("Not supported for the external cloc");
    return -1;
  }
  wr(RCT_VOUT_PLL_ANA_A, 0x3ff10000u);
  wr(RCT_VOUT_PLL_ANA_B, 0x00069300u);
  uint32_t ctrl, frac;
  bool ext_mode = vout_src == RCT_VOUT_SRC_EXT_PLL1 || vout_src == RCT_VOUT_SRC_EXT_PLL2;
  if (ext_mode && vout_row_idx < kVoutExtRows) {
    ctrl = vout_ext_table[vout_row_idx].row.ctrl;
    frac = vout_ext_table[vout_row_idx].row.frac;
  } else {
    int idx = vout_row_idx < kVoutRows ? vout_row_idx : kVoutRows - 1;
    ctrl = vout_table[idx].ctrl;
    frac = vout_table[idx].frac;
  }
  apply_step(RCT_VOUT_PLL_CTRL, RCT_VOUT_PLL_FRAC, ctrl, frac, step);
  return 0;
}

int rct_set_sensor_freq_step(uint32_t step)
{
  if ((step & 0x7fffffffu) == 0)
    return 0;
  wr(RCT_SENSOR_PLL_ANA_A, 0x3ff10000u);
  wr(RCT_SENSOR_PLL_ANA_B, 0x00069300u);
  const sensor_row &row = sensor_table[sensor_row_idx];
  apply_step(RCT_SENSOR_PLL_CTRL, RCT_SENSOR_PLL_FRAC, row.ctrl, row.frac, step);
  return 0;
}

uint32_t rct_get_vout_freq(void) { return vout_step; }

void rct_set_hdmi_clk_src(uint32_t src)
{
  hdmi_src = src;
  uint8_t v = readb(rct_reg(RCT_HDMI_CLK_SRC));
  if (src == 0)
    v &= uint8_t(~0x05u);
  else if (src == 2)
    v = uint8_t((v | 0x01u) & ~0x04u);
  else
    v |= 0x04u;
  writeb(rct_reg(RCT_HDMI_CLK_SRC), v);
}

void rct_set_aux_pll(uint32_t freq_a, uint32_t freq_b)
{
  const aux_row *row = &aux_table[1];  // a pair not in the table takes the second row
  for (const aux_row &r : aux_table) {
    if (r.freq_a == 0)
      break;
    if (r.freq_a == freq_a && r.freq_b == freq_b) {
      row = &r;
      break;
    }
  }
  wr(RCT_AUX_PLL_ANA_A, 0x3f770000u);
  wr(RCT_AUX_PLL_ANA_B, 0x00068300u);
  wr(RCT_AUX_PLL_DIV_B, 0x00010003u);
  wr(RCT_AUX_PLL_DIV_B, row->div_1b4);
  wr(RCT_AUX_PLL_FRAC, row->frac);
  wr(RCT_AUX_PLL_CTRL, row->ctrl);
  wr(RCT_AUX_PLL_CTRL, row->ctrl | RCT_PLL_STROBE);
  dly_tsk(1);
  wr(RCT_AUX_PLL_DIV_A, 0x00010002u);
  wr(RCT_AUX_PLL_DIV_A, row->div_1b0);
  rct_clk_src[RCT_SRC_AUX] = row->freq_b;
}
