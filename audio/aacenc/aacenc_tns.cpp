// Temporal noise shaping: prediction of the spectrum across frequency,
// quantised lattice filter, filtering of the spectrum and side information.
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_fixed.h"

namespace {

// Dequantised coefficients (index -n .. n-1) and decision thresholds, Q31.
const int32_t tns_deq3[8] = {-2114858546, -1859775393, -1380375881, -734482665,
                             0,           931758235,   1678970324,  2093641749};
// Entry k is the lowest coefficient that gets index k - 4, and it lies between the dequantised
// values k - 1 and k. The first entry is a floor that the search does not test.
const int32_t tns_thr3[8] = {INT32_MIN,  -2017974537, -1645067915, -1073741824,
                             -372906622, 477860067,   1338934154,  1934815911};
const int32_t tns_deq4[16] = {-2138322861, -2065504841, -1922348530, -1713728946, -1446750378, -1130504462,
                              -775760571,  -394599085,  0,           446486956,   873460290,   1262259218,
                              1595891361,  1859775393,  2042378317,  2135719508};
const int32_t tns_thr4[16] = {INT32_MIN,  -2110918658, -2002468865, -1825827396, -1587009565, -1294148027,
                              -957215830, -587686796,  -198144793,  224473166,   663608942,   1073741824,
                              1436947036, 1737350766,  1961823932,  2100555978};

constexpr int32_t TNS_MIN_COEF = 0x0CCCCCD0;  // 0.1: smaller trailing coefficients are dropped

// 32 x 16 product: a times the upper half of b.
inline int32_t mul_32x16(int32_t a, int32_t b)
{
  // The result is half the Q31 product, which is why the whitening doubles it again.
  return static_cast<int32_t>((static_cast<int64_t>(a) * (b >> 16)) >> 16);
}

}  // namespace

// Returns the prediction gain in percent, or 0 when there is nothing to gain. The lines in x are
// scaled up in place, so the caller must pass a copy. On an unstable stop the coefficients found
// so far stay in parcor; the 0 result is what marks them as unusable.
int32_t aacenc_tns_filter_calc(int32_t *x, const aacenc_tns_config_t *c, int lines, int order,
                               int32_t *parcor)
{
  int32_t acc = 0;
  for (int i = 0; i < lines; i++)
    acc |= aacenc_abs_sat(x[i]);
  // The OR of the magnitudes has the same top bit as the largest one, which gives the common
  // headroom; one bit is kept spare.
  int head = aacenc_norm(acc) - 1;
  if (head > 0)
    for (int i = 0; i < lines; i++)
      x[i] <<= head;
  int32_t r[AACENC_TNS_MAX_ORDER + 1] = {};
  for (int lag = 0; lag <= order; lag++) {
    int64_t s = 0;
    for (int i = 0; i + lag < lines; i++)
      s += mul_32x16(x[i], x[i + lag]) >> 9;
    r[lag] = aacenc_sat32(s);
  }
  for (int j = 0; j < order; j++)
    parcor[j] = 0;
  if (r[0] <= 0)
    return 0;
  // A window starting with 0 counts as not set and is skipped.
  if (c->acf_window[0])
    for (int lag = 0; lag <= order; lag++)
      r[lag] = aacenc_mul_q31(r[lag], c->acf_window[lag]);
  int32_t energy = r[0];
  // Schur recursion: the first column holds the forward values, the second
  // the backward ones; the second's entry 0 is the prediction error.
  int32_t cf[AACENC_TNS_MAX_ORDER + 1], cb[AACENC_TNS_MAX_ORDER + 1];
  for (int k = 0; k <= order; k++)
    cf[k] = cb[k] = r[k];
  for (int k = 0; k < order; k++) {
    int32_t err = cb[0];
    // A forward value larger than the error would need a coefficient beyond one, which the lattice
    // cannot hold.
    if (err <= 0 || aacenc_abs_sat(cf[k + 1]) > err)
      return 0;  // unstable
    int32_t rc = -aacenc_div_frac(cf[k + 1], err);
    parcor[k] = rc;
    for (int n = 0; n < order - k; n++) {
      // Both old values are read first, since each update needs the other one unchanged.
      int32_t f = cf[n + k + 1], b = cb[n];
      cf[n + k + 1] = aacenc_add_sat(f, aacenc_mul_q31(b, rc));
      cb[n] = aacenc_add_sat(b, aacenc_mul_q31(f, rc));
    }
  }
  int32_t err = cb[0];
  // A tiny remaining error reports no gain, which also keeps the division below away from zero.
  if (err <= 200)
    return 0;
  // An energy twice the remaining error gives 200.
  int64_t gain = static_cast<int64_t>(energy) * 100 / err;
  return gain > INT32_MAX ? INT32_MAX : static_cast<int32_t>(gain);
}

// Leaves the spectrum alone and works in scratch, which is indexed by spectral line. Returns the
// active flag, set when the gain exceeds the threshold.
int aacenc_tns_detect(aacenc_tns_filter_t *f, const aacenc_tns_config_t *c, const int32_t *spectrum,
                      const int32_t *band_offset, const int32_t *energy, int32_t *scratch)
{
  f->active = 0;
  f->gain = 0;
  if (!c->active || c->lpc_stop_line <= c->lpc_start_line)
    return 0;
  // Each line weighted by 1/sqrt of its band's energy: the spectrum is
  // whitened before the prediction.
  for (int b = c->lpc_start_band; b < c->lpc_stop_band; b++) {
    int32_t e = energy[b], w = INT32_MAX;
    if (e > 0) {
      // The shift is made even so that its square root is a whole shift: scaling e by 2^s scales
      // the root by 2^(s/2), which the right shift takes back.
      int s = aacenc_norm(e) & ~1;
      w = aacenc_inv_sqrt(e << s) >> ((30 - s) / 2);
    }
    for (int i = band_offset[b]; i < band_offset[b + 1]; i++)
      scratch[i] = aacenc_sat32(2 * static_cast<int64_t>(mul_32x16(spectrum[i], w)));
  }
  int lines = c->lpc_stop_line - c->lpc_start_line;
  f->gain = aacenc_tns_filter_calc(scratch + c->lpc_start_line, c, lines, c->max_order, f->parcor);
  f->active = f->gain > c->threshold ? 1 : 0;
  return f->active;
}

void aacenc_tns_sync(aacenc_tns_filter_t *second, const aacenc_tns_filter_t *first, int order)
{
  int32_t d = second->gain - first->gain;
  if (d < 0)
    d = -d;
  // The gains must differ by less than 3 % of the second: with 200 a difference of 5 passes (600 >
  // 500) and 6 does not. Two gains of 0 do not pass either.
  if (3 * static_cast<int64_t>(second->gain) > 100 * static_cast<int64_t>(d)) {
    second->active = first->active;
    for (int j = 0; j < order; j++)
      second->parcor[j] = first->parcor[j];
  }
}

void aacenc_tns_analysis_filter(int32_t *spectrum, int lines, const int32_t *parcor, int order)
{
  int32_t state[AACENC_TNS_MAX_ORDER] = {};
  for (int i = 0; i < lines; i++) {
    // The input is halved as headroom for the lattice sums and doubled with saturation at the end.
    int32_t f = spectrum[i] >> 1, back = f;
    for (int m = 0; m < order; m++) {
      int32_t t = state[m];
      // Each stage keeps the backward value for the next line, so the old one must be read before
      // this store.
      state[m] = back;
      int32_t nf = aacenc_add_sat(f, aacenc_mul_q31(parcor[m], t));
      back = aacenc_add_sat(t, aacenc_mul_q31(parcor[m], f));
      f = nf;
    }
    spectrum[i] = aacenc_shl_sat(f, 1);
  }
}

void aacenc_tns_encode(aacenc_tns_info_t *info, aacenc_tns_filter_t *f, int32_t band_count,
                       const aacenc_tns_config_t *c, int32_t stop_line, int32_t *spectrum, int window)
{
  bool is_long = c->max_order > 5;
  // Short windows have 5 coefficient slots each, so window 2 starts at 10; the compression test
  // uses the same layout.
  int32_t *coef = info->coef + (is_long ? 0 : 5 * window);
  if (is_long)
    for (int w = 1; w < 8; w++)
      info->tns_active[w] = 0;
  info->tns_active[window] = 0;
  info->order[window] = 0;
  if (!f->active)
    return;
  int half = c->coef_res == 4 ? 8 : 4;
  const int32_t *deq = c->coef_res == 4 ? tns_deq4 : tns_deq3;
  const int32_t *thr = c->coef_res == 4 ? tns_thr4 : tns_thr3;
  int order = c->max_order;
  // The coefficients are replaced by their dequantised values, so the filter below matches what a
  // decoder rebuilds from the indices. With 4 bits, 0.15 lies above the limit of about 0.105 and
  // becomes index 1, which is 0.208.
  for (int j = 0; j < order; j++) {
    int k = 0;
    while (k + 1 < 2 * half && thr[k + 1] <= f->parcor[j])
      k++;
    coef[j] = k - half;
    f->parcor[j] = deq[k];
  }
  // Small coefficients are dropped from the end alone; one followed by a larger one has to stay to
  // keep the order.
  while (order > 0 && aacenc_abs_sat(f->parcor[order - 1]) <= TNS_MIN_COEF)
    order--;
  if (order == 0) {
    // Nothing left to filter: no side information and no threshold change.
    f->active = 0;
    return;
  }
  info->tns_active[window] = 1;
  info->coef_res[window] = c->coef_res;
  info->length[window] = band_count - c->start_band;
  info->order[window] = order;
  if (stop_line > c->start_line)
    aacenc_tns_analysis_filter(spectrum + c->start_line, stop_line - c->start_line, f->parcor, order);
}

void aacenc_tns_thresholds(int first, int last, int32_t active, int32_t *thr)
{
  if (!active)
    return;
  // A quarter of the threshold is 6 dB less allowed noise in the bands from first up to, but not
  // including, last.
  for (int b = first; b < last; b++)
    thr[b] >>= 2;
}

int aacenc_tns_compress(const aacenc_tns_info_t *info, int window)
{
  const int32_t *coef = info->coef + (window ? 5 * window : 0);
  // With 4 bits half is 4, so indices of -4 to 3 fit in 3 bits; a single index outside rules it
  // out for the whole window.
  int half = 1 << (info->coef_res[window] - 2);  // range of one bit fewer
  for (int j = 0; j < info->order[window]; j++)
    if (coef[j] < -half || coef[j] >= half)
      return 0;
  return 1;
}

// Counts the bits that follow the presence flag. A long window of order 12 at 4 bits costs 2 + 12
// + 2 + 48 = 64, or 52 when the coefficients can be compressed.
int32_t aacenc_tns_side_bits(const aacenc_tns_info_t *info, int window_sequence)
{
  bool is_short = window_sequence == AACENC_SHORT;
  int windows = is_short ? 8 : 1;
  int any = 0;
  for (int w = 0; w < windows; w++)
    any |= info->tns_active[w];
  if (!any)
    return 0;  // tns_data_present is 0: no TNS data follows
  int32_t bits = 0;
  for (int w = 0; w < windows; w++) {
    bits += is_short ? 1 : 2;  // n_filt
    // An inactive window still costs its n_filt field.
    if (!info->tns_active[w])
      continue;
    bits += 1 + (is_short ? 4 + 3 : 6 + 5);  // coef_res, length, order
    if (info->order[w])
      bits += 2 + info->order[w] * (info->coef_res[w] - aacenc_tns_compress(info, w));
  }
  return bits;
}
