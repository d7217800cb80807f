// Audio PLL: coefficient table, programming and lock wait.
#include "audio/audio_pll.h"

#include <array>

#include "chip/rct.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

// Sets the audio PLL to one of a fixed list of master clock rates from a selectable reference. The
// coefficients for each pair of reference and rate are worked out at compile time, so
// audio_pll_program only looks up an entry, writes it and polls for lock. The last reference is
// remembered because it decides whether the source or the coefficients change first. Programming
// sleeps between register writes and so needs task context.
constexpr uint32_t mclk_table[AUDIO_PLL_MODES] = {
    18432000, 16934400, 12288000, 11289600, 9216000, 8467200, 8192000, 6144000,
    5644800,  4608000,  4233600,  4096000,  3072000, 2822400, 2048000,
};

// The position is the row in coefs. 13.5 MHz must stay first, because make_table replaces entries
// of row 0 by index.
constexpr uint32_t ref_table[AUDIO_PLL_REFS] = {
    13500000, 24000000, 27000000, 27027000,  48000000,  74175824, 74250000, 95904096,
    96000000, 98901099, 99000000, 148351648, 148500000, 90596763, 90687360, 64935064,
};

// Source-select bytes (registers 0xb4, 0xa4) per PLL source.
constexpr uint8_t src_select[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}};

// An entry for a reference and MCLK: post-divider 2, the smallest scaler
// that brings the oscillator to at least 150 MHz, the multiplier's integer
// and fraction (x 2^32) from it.
constexpr audio_pll_coef_t compute(uint32_t ref, uint32_t mclk)
{
  // For 12288000 Hz, four times the rate is 49.152 MHz; scaler 2 gives 147.456 MHz, still too low,
  // so 3 is taken, giving 196.608 MHz. The limit of 15 keeps the value within bits 16 to 19 of the
  // control word.
  uint32_t scaler = 0;
  while (scaler < 15 && uint64_t(mclk) * 4 * (scaler + 1) < 150000000ull)
    scaler++;
  const uint64_t vco = uint64_t(mclk) * 4 * (scaler + 1);
  const uint32_t integer = uint32_t(vco / ref);
  const uint64_t rest = vco - uint64_t(integer) * ref;
  // Adding half the reference rounds to nearest. With 196.608 MHz from 24 MHz the integer is 8,
  // the rest 4608000 and the fraction 0.192 * 2^32, or 824633721. The rest is below the reference,
  // so the shift fits in 64 bits.
  const uint32_t fraction = uint32_t(((rest << 32) + ref / 2) / ref);
  return {0x10000u | integer, 0x10001u, fraction, 0x1d001108u | (scaler << 16)};
}

using coef_table = std::array<std::array<audio_pll_coef_t, AUDIO_PLL_MODES>, AUDIO_PLL_REFS>;

constexpr coef_table make_table()
{
  coef_table t{};
  for (int r = 0; r < AUDIO_PLL_REFS; r++)
    for (int m = 0; m < AUDIO_PLL_MODES; m++)
      t[r][m] = compute(ref_table[r], mclk_table[m]);
  // The 13.5 MHz reference's first four entries as characterised.
  t[0][0] = {0x1000b, 0x10001, 0x98ead66, 0x1d031108};
  t[0][1] = {0x10010, 0x10001, 0x1ad9ff8c, 0x1d021108};
  t[0][2] = {0x10016, 0x10001, 0x98ead66, 0x1d021108};
  t[0][3] = {0x10012, 0x10001, 0x1b089a03, 0x1d031108};
  return t;
}

constexpr coef_table coefs = make_table();

uint32_t current_mclk = 12288000;
uint32_t last_ref = 27000000;

void wr(uint32_t off, uint32_t v) { writel(RCT_BASE + off, v); }
uint32_t rd(uint32_t off) { return readl(RCT_BASE + off); }

void select_source(uint32_t src)
{
  const uint8_t *b = src_select[src < 4 ? src : 3];
  wr(RCT_AUDIO_SRC_B, b[0]);
  wr(RCT_AUDIO_SRC_A, b[1]);
  // Clears the override that audio_pll_program sets for sources 3 and up.
  wr(RCT_AUDIO_SRC_OVR, 0);
}

void write_entry(const audio_pll_coef_t &e)
{
  // The PLL is disabled before its values change. The final write, control plus one, sets bit 0,
  // which is clear in the table's control words.
  wr(RCT_AUDIO_PLL_CTRL, rd(RCT_AUDIO_PLL_CTRL) & ~RCT_APLL_ENABLE);
  wr(RCT_AUDIO_PLL_CTRL, e.control);
  wr(RCT_AUDIO_PLL_CTRL, e.control | RCT_APLL_UPDATE);
  (void)dly_tsk(1);
  wr(RCT_AUDIO_PLL_CTRL, e.control & ~RCT_APLL_UPDATE);
  wr(RCT_AUDIO_PLL_FRAC, e.fraction);
  wr(RCT_AUDIO_PLL_INT, e.integer + 1);
  (void)dly_tsk(1);
  wr(RCT_AUDIO_PLL_INT, e.integer);
  (void)dly_tsk(1);
  wr(RCT_AUDIO_PLL_POST, e.post + 1);
  (void)dly_tsk(1);
  wr(RCT_AUDIO_PLL_POST, e.post);
  wr(RCT_AUDIO_PLL_CTRL, e.control + 1);
  (void)dly_tsk(1);
}

}  // namespace

extern "C" {

uint32_t audio_pll_get_mclk(void) { return current_mclk; }

uint32_t audio_pll_mode_mclk(uint32_t mode) { return mode < AUDIO_PLL_MODES ? mclk_table[mode] : 0; }

void audio_pll_prepare_a(void) { wr(RCT_ANALOG_124, RCT_APLL_PREP_124); }
void audio_pll_prepare_b(void) { wr(RCT_ANALOG_12C, RCT_APLL_PREP_12C); }

int audio_pll_src_index(uint32_t hz)
{
  for (int i = 0; i < AUDIO_PLL_REFS; i++) {
    if (ref_table[i] == hz)
      return i;
  }
  printk("Unsupport Audio PLL Source CLK Rate");
  // An unlisted rate gives the same index as 13.5 MHz; only the message tells them apart.
  return 0;
}

const audio_pll_coef_t *audio_pll_coef(int ref, int mode)
{
  if (ref < 0 || ref >= AUDIO_PLL_REFS || mode < 0 || mode >= AUDIO_PLL_MODES)
    return nullptr;
  return &coefs[size_t(ref)][size_t(mode)];
}

void audio_pll_program(uint32_t src, uint32_t mode)
{
  if (mode >= AUDIO_PLL_MODES) {
    printk("ERR: audio_pll_program: mode %u", unsigned(mode));
    return;
  }
  // These sources bypass the PLL: its registers and last_ref stay untouched, and only the reported
  // rate changes.
  if (src >= 3) {
    wr(RCT_AUDIO_SRC_OVR, 1);
    current_mclk = mclk_table[mode];
    return;
  }
  const uint32_t f = src == 0 ? RCT_REF_FREQ : rct_get_ext_clk_freq();
  // Going from 24 to 27 MHz, the smaller multiplier is written before the switch; going down, the
  // source switches first. Either way the larger multiplier never meets the faster reference,
  // which would drive the oscillator too high.
  const bool rising = f >= last_ref;
  const audio_pll_coef_t &e = coefs[size_t(audio_pll_src_index(f))][mode];
  last_ref = f;
  if (!rising)
    select_source(src);
  write_entry(e);
  if (rising)
    select_source(src);
  bool locked = false;
  for (int n = 0; n < AUDIO_PLL_LOCK_POLLS && !locked; n++) {
    // Each failed check writes the whole entry again, and the delays inside write_entry space the
    // polls.
    locked = (rd(RCT_PLL_LOCK) & RCT_LOCK_AUDIO) != 0;
    if (!locked)
      write_entry(e);
  }
  if (!locked)
    printk("audio pll lock fail!!!!!!!!!!!");
  // Records the requested rate, also when lock was not reached.
  current_mclk = mclk_table[mode];
}

}  // extern "C"
