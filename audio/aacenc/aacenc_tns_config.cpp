// Temporal-noise-shaping configuration of one block type: the bit-rate
// entry, the lag window of the autocorrelation and the band ranges.
#include "aacenc_core.h"
#include "aacenc_fixed.h"

namespace {

struct tns_rate_entry_t {
  int32_t threshold, lpc_start, lpc_stop, lag;
};

// Lag parameters in Q31.
constexpr int32_t LAG_01 = 0x0ccccccd, LAG_03 = 0x26666666, LAG_05 = 0x40000000, LAG_06 = 0x4ccccccd,
                  LAG_08 = 0x66666666;

const struct {
  int32_t lo, hi;
  tns_rate_entry_t e[2][2];  // [mono, stereo][long, short]
} tns_rate_table[] = {
    {4000,
     12000,
     {{{120, 1800, 16000, LAG_06}, {120, 2500, 16000, LAG_06}},
      {{120, 1800, 16000, LAG_06}, {120, 2500, 16000, LAG_06}}}},
    {12001,
     20000,
     {{{120, 2000, 16000, LAG_06}, {120, 3750, 16000, LAG_06}},
      {{141, 2500, 16000, LAG_06}, {141, 3750, 16000, LAG_06}}}},
    {20001,
     28000,
     {{{141, 2500, 16000, LAG_05}, {141, 3750, 16000, LAG_05}},
      {{141, 2500, 16000, LAG_05}, {141, 3750, 16000, LAG_05}}}},
    {28001,
     36000,
     {{{141, 2500, 16000, LAG_08}, {141, 3750, 16000, LAG_03}},
      {{141, 2500, 16000, LAG_05}, {141, 3750, 16000, LAG_03}}}},
    {36001,
     52000,
     {{{141, 2500, 16000, LAG_05}, {141, 3750, 16000, LAG_01}},
      {{141, 2500, 16000, LAG_05}, {141, 3750, 16000, LAG_01}}}},
    {52001,
     320000,
     {{{141, 2500, 16000, LAG_03}, {141, 3750, 16000, LAG_01}},
      {{141, 2500, 16000, LAG_03}, {141, 3750, 16000, LAG_01}}}},
};

// Highest TNS band (long, short) per sample rate.
const struct {
  int32_t rate;
  int8_t long_band, short_band;
} tns_max_bands[] = {
    {96000, 31, 9},  {88200, 31, 9},  {64000, 34, 10}, {48000, 40, 14}, {44100, 42, 14}, {32000, 51, 14},
    {24000, 46, 14}, {22050, 46, 14}, {16000, 42, 14}, {12000, 42, 14}, {11025, 42, 14}, {8000, 39, 14},
};

}  // namespace

int32_t aacenc_freq_to_band(int32_t freq, int32_t sample_rate, int32_t band_count, const int32_t *offsets)
{
  int32_t line = static_cast<int32_t>(
      (static_cast<int64_t>(freq) * 4 * offsets[band_count] / sample_rate + 1) / 2);
  if (line >= offsets[band_count])
    return band_count;
  for (int k = 0; k < band_count; k++) {
    if (offsets[k] <= line && line < offsets[k + 1])
      return offsets[k + 1] - line < line - offsets[k] ? k + 1 : k;
  }
  return 0;
}

namespace {

// 2^(-e) in Q31 for e >= 0 in Q16: the whole part shifts, the fraction
// runs a short series of exp(-f ln 2) in Q30 (the table of the power
// helper is too coarse for weights this close to 1).
int32_t pow2_neg_q16(int64_t e)
{
  int64_t whole = e >> 16;
  if (whole > 31)
    return 0;
  int64_t t = ((e & 0xffff) * 744261118) >> 16;  // f x ln 2, Q30
  int64_t term = 1 << 30, sum = 1 << 30;
  for (int k = 1; k < 12; k++) {
    term = -((term * t) >> 30) / k;
    sum += term;
  }
  int64_t v = (sum << 1) >> whole;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// acf_window[j] = 2^(-(c x)^2 (j + 1/2)^2 / 2^S), x = sample rate x lag.
void lag_window(aacenc_tns_config_t *t, int32_t sample_rate, bool is_long)
{
  int64_t x = (static_cast<int64_t>(sample_rate) * t->lag_param) >> 31;
  int64_t cx = (x * 0x7ba5e2fa) >> 15;  // Q16
  int64_t sq = (cx * cx) >> 16;         // Q16
  int shift = is_long ? 37 : 31;
  for (int j = 0; j <= t->max_order; j++) {
    int64_t e = (sq * (2 * j + 1) * (2 * j + 1) / 4) >> shift;  // Q16
    t->acf_window[j] = pow2_neg_q16(e);
  }
}

// Bit-rate entry (the last matching row) and the lag window.
void rate_entry(aacenc_tns_config_t *t, bool is_long, int32_t sample_rate, int32_t p, int32_t channels)
{
  int col = channels == 1 ? 0 : 1;
  t->threshold = t->lpc_start_freq = t->lpc_stop_freq = t->lag_param = 0;
  for (const auto &row : tns_rate_table) {
    if (p >= row.lo && p <= row.hi) {
      const tns_rate_entry_t &e = row.e[col][is_long ? 0 : 1];
      t->threshold = e.threshold;
      t->lpc_start_freq = e.lpc_start;
      t->lpc_stop_freq = e.lpc_stop;
      t->lag_param = e.lag;
    }
  }
  lag_window(t, sample_rate, is_long);
}

}  // namespace

void aacenc_tns_reconfigure(aacenc_tns_config_t *t, bool is_long, int32_t sample_rate, int32_t p,
                            int32_t channels)
{
  rate_entry(t, is_long, sample_rate, p, channels);
}

void aacenc_tns_configure(aacenc_tns_config_t *t, const aacenc_psy_config_t *pc, bool is_long,
                          int32_t sample_rate, int32_t p, int32_t channels, int32_t active)
{
  *t = aacenc_tns_config_t{};
  t->active = active ? 1 : 0;
  t->max_order = is_long ? 12 : 5;
  t->start_freq = is_long ? 1275 : 2750;
  t->coef_res = is_long ? 4 : 3;
  rate_entry(t, is_long, sample_rate, p, channels);
  t->max_band = -1;
  for (const auto &m : tns_max_bands)
    if (m.rate == sample_rate)
      t->max_band = is_long ? m.long_band : m.short_band;
  int n = pc->band_count;
  const int32_t *off = pc->band_offset;
  t->start_band = aacenc_freq_to_band(t->start_freq, sample_rate, n, off);
  t->start_line = off[t->start_band];
  t->stop_band = t->max_band >= 0 && t->max_band < n ? t->max_band : n;
  t->stop_line = off[t->stop_band];
  t->band_2600hz = aacenc_freq_to_band(2600, sample_rate, n, off);
  t->band_380hz = aacenc_freq_to_band(380, sample_rate, n, off);
  t->lpc_stop_band = aacenc_freq_to_band(t->lpc_stop_freq, sample_rate, n, off);
  if (t->lpc_stop_band > pc->active_bands)
    t->lpc_stop_band = pc->active_bands;
  t->lpc_stop_line = off[t->lpc_stop_band];
  t->lpc_start_band = aacenc_freq_to_band(t->lpc_start_freq, sample_rate, n, off);
  t->lpc_start_line = off[t->lpc_start_band];
}
