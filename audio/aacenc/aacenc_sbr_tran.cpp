// SBR transient detector and frame splitter. The detector follows the
// energy of the SBR range slot by slot and reports the first slot whose rise
// stands far above the running mean and spread of the slots before it; the
// splitter decides for a frame without a transient whether its two halves
// differ enough in spectral balance to be sent as two envelopes.
#include <cstring>

#include "aacenc_fixed.h"
#include "aacenc_sbr.h"

namespace {

// a / b as a Q31 fraction, the largest value when a is not smaller than b.
int32_t frac(int32_t a, int32_t b) { return a >= b ? INT32_MAX : aacenc_div_frac(a, b); }

// Normalised energy times the upper half of a Q31 factor, doubled with
// saturation: the 32 x 16-bit product of the slot sums.
int32_t mul_32x16(int32_t e, int32_t f) { return aacenc_sat32((static_cast<int64_t>(e) * (f >> 16)) >> 15); }

}  // namespace

void aacenc_sbr_energy_rows(aacenc_sbr_channel_t *ch)
{
  int64_t mx = 0;
  for (int r = 0; r < 16; r++)
    for (int k = 0; k < 64; k++)
      mx = ch->energy[r][k] > mx ? ch->energy[r][k] : mx;
  // The smallest right shift that leaves every value below 2^31; quiet
  // frames keep their values as they are.
  int32_t sh = 33 - aacenc_clz64(static_cast<uint64_t>(mx));
  sh = sh < 0 ? 0 : sh;
  for (int r = 0; r < 16; r++) {
    int32_t *row = ch->erow[16 + r];
    for (int k = 0; k < 64; k++)
      row[k] = static_cast<int32_t>(ch->energy[r][k] >> sh);
  }
  ch->eexp[1] = -sh;
}

void aacenc_sbr_energy_rotate(aacenc_sbr_channel_t *ch)
{
  for (int r = 0; r < 16; r++) {
    int32_t *t = ch->erow[r];
    ch->erow[r] = ch->erow[16 + r];
    ch->erow[16 + r] = t;
  }
  ch->eexp[0] = ch->eexp[1];
}

int32_t aacenc_sbr_split_threshold(const aacenc_sbr_config_t *c, int32_t sbr_rate)
{
  int32_t n = sbr_rate > 0 ? c->frame_length * 10000 / sbr_rate - 100 : 1;
  n = n < 1 ? 1 : n;
  int64_t t = 7500000 / (static_cast<int64_t>(n) * n);
  if (c->bit_rate > 0)
    t = t * c->channels * c->ref_bit_rate / c->bit_rate;
  return aacenc_sat32(t);
}

void aacenc_sbr_tran_setup(aacenc_sbr_tran_det_t *d, const aacenc_sbr_config_t *c, int32_t sbr_rate)
{
  memset(d, 0, sizeof(*d));
  d->min_thr_base = 0x40000000;
  d->rows = 16;
  d->bands = 64;
  d->buf_len = 48;
  d->look_back = AACENC_SBR_TRAN_KEEP;
  // The statistics of the position right before the frame's first slot
  // need the kept sums before it.
  int32_t x = sbr_rate / 12000;
  x = x > d->look_back - 1 ? d->look_back - 1 : x;
  d->win = x < 2 ? 2 : x;
  d->per_frame = d->rows + 2;
  d->exp_ref = 27;
  d->split_thr = aacenc_sbr_split_threshold(c, sbr_rate);
}

// Rows: 32 pointers, 0..15 the previous frame (exponent exp_prev), 16..31
// this frame (exp_cur). The detection window is rows 8..23; a transient
// found at window position j (the first slot after the rise) lies at slot
// j - 1 of the window, that is slot 4 + position of the frame whose grid
// is made now (rows 0..15), position = j + 3.
void aacenc_sbr_transient_detect(int32_t *const *rows, int32_t exp_prev, int32_t exp_cur,
                                 aacenc_sbr_tran_det_t *d, int32_t kx, int32_t usb, int32_t *tran,
                                 int32_t time_step)
{
  tran[0] = tran[1] = 0;
  const int32_t L = d->look_back, R = d->rows, X = d->win;
  int32_t w_bands = usb - kx;
  if (w_bands <= 0 || time_step <= 0)
    return;
  int32_t b = aacenc_div_frac(1, w_bands);
  int32_t thr_a = frac(255, 64 * w_bands), thr_b = frac(350, 64 * w_bands);

  // Slot sums at the common exponent m.
  int32_t m = exp_prev < exp_cur ? exp_prev : exp_cur;
  m = d->sums_exp < m ? d->sums_exp : m;
  int32_t s[AACENC_SBR_TRAN_KEEP + 16];
  for (int i = 0; i < L; i++)
    s[i] = aacenc_shl_sat(d->sums[i], m - d->sums_exp);
  for (int g = 0; g < 2; g++) {
    int32_t r0 = g ? R : R / 2, r1 = g ? R + R / 2 : R;
    int32_t e = g ? exp_cur : exp_prev;
    int32_t mx = 0;
    for (int r = r0; r < r1; r++)
      for (int k = kx; k < usb; k++)
        mx = rows[r][k] > mx ? rows[r][k] : mx;
    int32_t nrm = mx ? aacenc_norm(mx) : 0;
    for (int r = r0; r < r1; r++) {
      int32_t acc = 0;
      for (int k = kx; k < usb; k++)
        acc = aacenc_add_sat(acc, mul_32x16(rows[r][k] << nrm, b));
      s[L + r - R / 2] = aacenc_shl_sat(aacenc_shl_sat(acc, -nrm), m - e);
    }
  }
  for (int i = 0; i < L; i++)
    d->sums[i] = s[R + i];
  d->sums_exp = m;

  // All sums normalised together; t relates them to the minimum threshold.
  int32_t mx = 0;
  for (int i = 0; i < L + R; i++)
    mx = s[i] > mx ? s[i] : mx;
  int32_t n = mx ? aacenc_norm(mx) : 0;
  int32_t v[AACENC_SBR_TRAN_KEEP + 16];
  for (int i = 0; i < L + R; i++)
    v[i] = s[i] << n;
  int32_t t = n + m - d->exp_ref;
  int32_t min_thr = aacenc_shl_sat(aacenc_mul_q31(d->min_thr_base, b), t);

  int32_t w = aacenc_div_frac(1, X), vv = frac(1, X - 1);
  int32_t c = static_cast<int64_t>(vv) >= 2 * static_cast<int64_t>(w) ? 0x40000000
                                                                      : aacenc_div_frac(vv, 2 * w);
  // Values of window positions -4..14: three kept, 16 new (positions -1..14).
  int32_t *val = d->values;
  const int K = AACENC_SBR_TRAN_VALUES;
  for (int i = 0; i < K; i++)
    val[i] = val[R + i];
  for (int j = -1; j < R - 1; j++) {
    int32_t at = L + j;
    int32_t mean = 0, sq = 0;
    for (int i = at - X; i < at; i++) {
      mean = aacenc_add_sat(mean, aacenc_mul_q31(w, v[i]));
      sq = aacenc_add_sat(sq, aacenc_mul_q31(vv, aacenc_mul_q31(v[i], v[i])));
    }
    int32_t var = aacenc_sub_sat(sq, aacenc_shl_sat(aacenc_mul_q31(c, aacenc_mul_q31(mean, mean)), 1));
    var = var < 0 ? 0 : var;
    int32_t thr = aacenc_add_sat(mean, aacenc_sqrt_norm(var));
    thr = thr > min_thr ? thr : min_thr;
    int32_t diff = aacenc_sub_sat(v[at + 1], v[at - 1]) >> 6;
    int32_t x;
    if (diff == 0)
      x = 0;
    else if (thr > 0 && aacenc_abs_sat(diff) < thr)
      x = aacenc_div_frac(diff, thr);
    else
      x = diff > 0 ? INT32_MAX : INT32_MIN;
    val[K + 1 + j] = x;
  }

  // A rise above A that falls back marks the transient, once the values
  // after it stay below the peak.
  for (int j = -3; j < R - 3; j++) {
    const int32_t *p = val + K + 1 + j;  // p[0] = value of position j
    if (p[-1] > thr_a && p[0] < thr_a)
      d->trigger = 1;
    d->run_max = p[0] > d->run_max ? p[0] : d->run_max;
    if (d->trigger && p[0] < thr_b && p[1] < d->run_max && p[2] < d->run_max) {
      tran[0] = (j + 3) / time_step;
      tran[1] = 1;
      d->trigger = 0;
      d->run_max = 0;
      return;
    }
  }
}

// The grid frame's rows are 0..15 (the previous frame, exponent exp_prev).
void aacenc_sbr_frame_split(int32_t *const *rows, int32_t exp_prev, int32_t exp_cur, aacenc_sbr_tran_det_t *d,
                            const uint8_t *high, int32_t n_high, int32_t time_step, int32_t rows_per_frame,
                            int32_t *tran, int32_t *band_energy)
{
  (void)exp_cur;
  (void)time_step;
  if (tran[1])
    return;
  const int32_t R = rows_per_frame, half = R / 2;
  int32_t kx = high[0];
  // Low band: mean over the rows of the sum over its bands, averaged with
  // the last frame's.
  int64_t low = 0;
  for (int r = 0; r < R; r++)
    for (int k = 0; k < kx; k++)
      low += rows[r][k];
  low /= R;
  // The kept value at this frame's exponent.
  int64_t prev = d->prev_low;
  int32_t de = exp_prev - d->prev_low_exp;
  prev = de <= 0 ? (de < -62 ? 0 : prev >> -de) : prev << (de > 30 ? 30 : de);
  int64_t low_mean = (low + prev) / 2;
  int32_t lsh = 33 - aacenc_clz64(static_cast<uint64_t>(low));
  lsh = lsh < 0 ? 0 : lsh;
  d->prev_low = static_cast<int32_t>(low >> lsh);
  d->prev_low_exp = exp_prev - lsh;

  int64_t e1[AACENC_SBR_MAX_BANDS], e2[AACENC_SBR_MAX_BANDS];
  int64_t total = low_mean;
  for (int j = 0; j < n_high; j++) {
    int64_t a = 0, c = 0;
    for (int k = high[j]; k < high[j + 1]; k++) {
      for (int r = 0; r < half; r++)
        a += rows[r][k];
      for (int r = half; r < R; r++)
        c += rows[r][k];
    }
    e1[j] = a / R;
    e2[j] = c / R;
    total += e1[j] + e2[j];
  }
  int32_t tsh = 33 - aacenc_clz64(static_cast<uint64_t>(total + 1));
  tsh = tsh < 0 ? 0 : tsh;
  int32_t tot = static_cast<int32_t>((total + 1) >> tsh);
  int32_t measure = 0;
  for (int j = 0; j < n_high; j++) {
    int32_t be = static_cast<int32_t>((e1[j] + e2[j]) >> tsh);
    if (band_energy)
      band_energy[j] = be;
    int32_t share = aacenc_sqrt_norm(frac(be, tot));
    // Octaves between the halves: equal halves, so the lengths cancel.
    int32_t oct = aacenc_clz64(static_cast<uint64_t>(e2[j])) - aacenc_clz64(static_cast<uint64_t>(e1[j]));
    oct = oct < 0 ? -oct : oct;
    measure = aacenc_add_sat(measure, mul_32x16(aacenc_shl_sat(oct, 21), share));
  }
  // Weight 709783 x (1 - (1 - 2h)^2) with h the first half's share of the
  // rows: 1/2 here.
  int32_t weighted = aacenc_sat32((static_cast<int64_t>(measure) * 709783) >> 31);
  tran[0] = d->split_thr < weighted ? 1 : 0;
  tran[1] = 0;
}
