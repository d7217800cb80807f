// SBR tonality analysis: how well a second-order predictor explains each
// QMF band of the input and of the copy a decoder would patch up from the
// low band. From these quotas come the inverse-filtering modes per noise
// band, the bands that need an added sinusoid (with an energy compensation
// of their neighbours) and the noise-floor levels.
#include <cstring>

#include "aacenc_fixed.h"
#include "aacenc_sbr.h"

namespace {

// A block spans 16 slots, but the second-order predictor needs two earlier samples, taken from the
// same block, which leaves 14 positions to predict.
constexpr int32_t kBlockLen = 14;  // predicted samples per block
constexpr int32_t kBlockStep = 16;
constexpr int32_t kNewBlock = 2;  // first of this frame's quota rows
constexpr int32_t kTranOffset = 4;

// Quotas and their ratios are Q11, so 2048 is 1.0 and the thresholds below are multiples of it:
// 20.0 x 2048 = 40960.
constexpr int32_t kQ11One = 2048;
constexpr int32_t kDiffThr = 40960;         // 20.0
constexpr int32_t kGuideThr = 2580;         // 1.26
constexpr int32_t kToneThr = 30720;         // 15.0
constexpr int32_t kInvToneThr = 137;        // 1/15
constexpr int32_t kDiffDecay = 0x40000000;  // 0.5
constexpr int32_t kToneDecay = 0x26666666;  // 0.3
constexpr int32_t kFlatCopy = 0x26666666;   // 0.3
constexpr int32_t kFlatInput = 0x0CCCCCCD;  // 0.1

// Picked by alt_tuning. Four thresholds split a value into five regions, hence the 5 x 5 mode
// tables, indexed by source region and then input region. The last row lowers the mode by up to 4
// in weak frames.
const aacenc_sbr_invf_params_t kInvfParams[2] = {
    {{1, 10, 14, 19},
     {0, 3, 7, 10},
     {25, 30, 35, 40},
     {{2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
     {{1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
     {-4, -3, -2, -1, 0}},
    {{1, 10, 14, 19},
     {0, 3, 7, 10},
     {25, 30, 35, 40},
     {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
     {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
     {-4, -3, -2, -1, 0}},
};

// Smoothing filters, oldest value first (Q31).
const int32_t kInvfSmooth[3] = {0x10000000, 0x30000000, 0x40000000};
// Both filters add up to exactly 2^31, so a steady history passes unchanged apart from the
// truncation of each product. The newest value weighs 0.5 in the first filter and 0.4 here.
const int32_t kNoiseSmooth[4] = {0x0780346E, 0x1999999A, 0x2BB2FEC5, 0x33333333};

// 2^(-k/4) in Q31: the fraction of a quarter step of aacenc_ld4.
const int32_t kQuarterFrac[4] = {0x7FFFFFFF, 0x6BA27E65, 0x5A82799A, 0x4C1BF829};

// 2^(x/3) x scale as Q31, saturating (set-up only).
int32_t pow2_third_q31(int32_t x, double scale)
{
  // Works in steps of a third of an octave: x = -3 with scale 1.0 gives about 0.5, and x = 0 with
  // scale 1.0 saturates to INT32_MAX.
  double v = scale;
  for (int i = 0; i < (x < 0 ? -x : x); i++)
    v = x < 0 ? v / 1.2599210498948732 : v * 1.2599210498948732;
  return v >= 1.0 ? INT32_MAX : static_cast<int32_t>(v * 2147483648.0);
}

// Returns how many of the four ascending thresholds v reaches, 0 to 4; a negative prev turns the
// hysteresis off. With thresholds 1, 10, 14, 19 and prev = 2, the inner pair becomes 9 and 15, so
// both 9 and 14 stay in region 2.
int32_t region_of(int32_t v, const int8_t *thr, int32_t prev)
{
  int32_t t[4];
  for (int i = 0; i < 4; i++)
    t[i] = thr[i];
  if (prev >= 0) {
    // Hysteresis: the last region's own interval is one step wider.
    if (prev > 0)
      t[prev - 1] -= 1;
    if (prev < 4)
      t[prev] += 1;
  }
  int32_t r = 0;
  while (r < 4 && v >= t[r])
    r++;
  return r;
}

int32_t smooth(const int32_t *hist, const int32_t *filt, int n)
{
  int64_t s = 0;
  for (int i = 0; i < n; i++)
    s += (static_cast<int64_t>(hist[i]) * filt[i]) >> 31;
  return aacenc_sat32(s);
}

// Reads the quota of the low band that is patched up to band k. A band without a source counts as
// having no tonality.
int32_t copy_quota(const aacenc_sbr_ton_t *t, int32_t blk, int32_t k)
{
  uint8_t src = t->band_map[k];
  return src == AACENC_SBR_NO_SOURCE ? 0 : t->quota[blk][src];
}

// Geometric over arithmetic mean (Q31) of n quotas.
int32_t flatness(const int32_t *q, int n)
{
  // One band has no shape to measure and counts as flat. Callers with single-band widths must
  // therefore judge by something else, as pass (c) of the detection does.
  if (n <= 1)
    return INT32_MAX;
  int64_t sum = 0;
  int32_t ld_sum = 0;
  for (int i = 0; i < n; i++) {
    sum += q[i];
    ld_sum += aacenc_ld4(q[i]);
  }
  int32_t mean = static_cast<int32_t>(sum / n);
  // A set of zeros is reported as flat too, which also keeps the logarithm of zero out of the
  // result.
  if (mean <= 0)
    return INT32_MAX;
  // Round the geometric mean's logarithm down: a flat set stays at 1.0 or
  // one quarter step below.
  int32_t lg = ld_sum >= 0 ? ld_sum / n : -((-ld_sum + n - 1) / n);
  int32_t d = aacenc_ld4(mean) - lg;
  if (d <= 0)
    return INT32_MAX;
  // The whole octaves of d become a shift and the rest a table entry: d = 6 gives 0x5A82799A >> 1,
  // about 0.35. From 124 on the shift would be 31 and leave nothing.
  return d >= 124 ? 0 : kQuarterFrac[d & 3] >> (d >> 2);
}

int32_t q11_mul(int32_t a, int32_t b) { return aacenc_sat32((static_cast<int64_t>(a) * b) >> 11); }

// Quota (Q11) of the predicted against the unpredicted energy of one block
// from its correlations {r00, r11, r22, r01, r02, r12 (re, im)}, normalised
// by j bits: the better of the second-order predictor (Cramer's rule, both
// energies scaled by the determinant) and the first-order one (scaled by
// r11), which also stands in when the determinant vanishes (a pure tone).
int32_t predictor_quota(const int32_t *r, int32_t j)
{
  int64_t a[9];
  // The shift is done unsigned because r may be negative. With 16-bit factors, the triple products
  // below stay within 64 bits.
  for (int i = 0; i < 9; i++)
    a[i] = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(r[i]) << j)) >>
           16;  // 16-bit top halves
  int64_t a00 = a[0], a11 = a[1], a22 = a[2], a01r = a[3], a01i = a[4], a02r = a[5], a02i = a[6], a12r = a[7],
          a12i = a[8];
  // First order.
  int64_t p = a01r * a01r + a01i * a01i, e = a00 * a11;
  int64_t det = a11 * a22 - a12r * a12r - a12i * a12i;
  if (det > 0) {
    // n1 = r01 r22 - conj(r12) r02, n2 = r11 r02 - r12 r01.
    int64_t n1r = a01r * a22 - (a12r * a02r + a12i * a02i);
    int64_t n1i = a01i * a22 - (a12r * a02i - a12i * a02r);
    int64_t n2r = a11 * a02r - (a12r * a01r - a12i * a01i);
    int64_t n2i = a11 * a02i - (a12r * a01i + a12i * a01r);
    // Both energies carry the determinant as a factor and lose the same 16 bits, so their ratio is
    // still the share of energy that the second-order predictor explains.
    int64_t p2 = (n1r * a01r + n1i * a01i + n2r * a02r + n2i * a02i) >> 16;
    int64_t e2 = (a00 * det) >> 16;
    // p2 / e2 > p / e, compared at a precision that cannot overflow.
    int s = 0;
    // Bringing the four values to at most 2^30 with one common shift keeps each cross product
    // within 2^60 and leaves both ratios intact.
    while ((p2 >> s) > (1 << 30) || (e2 >> s) > (1 << 30) || (p >> s) > (1 << 30) || (e >> s) > (1 << 30))
      s++;
    if (e2 > 0 && (p2 >> s) * (e >> s) > (p >> s) * (e2 >> s)) {
      p = p2;
      e = e2;
    }
  }
  if (e <= 0 || p <= 0)
    return 0;
  // Truncated correlations can put the predicted energy slightly above the total; without the clip
  // the difference below would turn negative.
  if (p > e)
    p = e;
  // Both at 30 bits, so that the relaxation is small against them.
  int s = 0;
  while ((e >> s) >= (1ll << 30))
    s++;
  int32_t e32 = static_cast<int32_t>(e >> s), p32 = static_cast<int32_t>(p >> s);
  int up = aacenc_norm(e32) - 1;
  if (up > 0) {
    e32 <<= up;
    p32 <<= up;
  }
  // Computes p / (e - p) in Q11, with 2048 added to the divisor. For p = 3/4 e the result is just
  // under 3.0 (6144). For p = e it is p itself, so a perfectly predicted band gets a large but
  // finite quota instead of a division by zero.
  return aacenc_mul_div(p32, kQ11One, aacenc_add_sat(e32 - p32, kQ11One));
}

}  // namespace

// Forms a * b / c with a 64-bit product, truncated toward zero and saturated. A divisor of zero or
// less yields INT32_MAX for two positive factors and 0 otherwise.
int32_t aacenc_mul_div(int32_t a, int32_t b, int32_t c)
{
  if (c <= 0)
    return a > 0 && b > 0 ? INT32_MAX : 0;
  return aacenc_sat32(static_cast<int64_t>(a) * b / c);
}

// Needs the band tables in s to be complete. A return of 1 means that the patches could not be
// built; params is still null then, so t must not be used for detection.
int aacenc_sbr_ton_setup(aacenc_sbr_ton_t *t, const aacenc_sbr_t *s, const aacenc_sbr_config_t *c)
{
  memset(t, 0, sizeof(*t));
  t->invf_enable = c->invf_mode == 4 ? 1 : 0;
  t->bands = 64;
  t->usb = s->high[s->n_high];
  if (aacenc_sbr_patches(&t->patches, t->band_map, c->patch_source, s->high[0], 0, s->master, s->n_master,
                         s->sbr_rate, 64, 1))
    return 1;
  t->invf.params = &kInvfParams[c->alt_tuning ? 1 : 0];
  t->invf.n_noise = s->n_noise;
  memcpy(t->invf.noise_table, s->noise_table, sizeof(t->invf.noise_table));
  t->mh.n_high = s->n_high;
  // The first frame counts as a transient one, so that tones present from
  // the start are detected (new tones appear only around transients).
  t->transient_pending = 1;
  // Far above the limit of 9 slots tested in aacenc_sbr_missing_harmonics, and equal to the value
  // at which counting stops there: no recent transient.
  t->mh.since_transient = 1000;
  // max_level counts thirds of an octave on top of 0.25, so 3 gives about 0.5 and 6 or more
  // saturates at full scale.
  t->nf.max_level = pow2_third_q31(c->max_level, 0.25);
  int32_t w = pow2_third_q31(c->noise_floor_offset, 1.0);
  t->nf.weight = w;
  t->nf.diff_thr = c->alt_tuning ? 0x20000000 : INT32_MAX;
  t->nf.invf_thr = c->alt_tuning ? 2 : 1;
  return 0;
}

// Has to run once per frame before the detectors, which read the two rows written here. It expects
// 32 slots of samples, 16 for each block.
void aacenc_sbr_tonality_quotas(aacenc_sbr_ton_t *t, const int32_t (*re)[64], const int32_t (*im)[64],
                                int32_t usb, int32_t qmf_exp)
{
  memmove(t->quota[0], t->quota[2], 2 * sizeof(t->quota[0]));
  t->block_energy[0] = t->block_energy[2];
  t->block_energy[1] = t->block_energy[3];
  t->block_energy[2] = t->block_energy[3] = 0;
  if (usb > 64)
    usb = 64;
  // The frame's samples as 16-bit parts under one exponent.
  uint32_t all = 0;
  // XOR with the sign maps negative samples to non-negative ones without overflow, even for
  // INT32_MIN. The OR then has the top bit of the largest sample, and h is the shift that still
  // keeps a sign bit: a top bit of 15 gives h = 15.
  for (int n = 0; n < 2 * kBlockStep; n++)
    for (int k = 0; k < usb; k++)
      all |= static_cast<uint32_t>(re[n][k] ^ (re[n][k] >> 31)) |
             static_cast<uint32_t>(im[n][k] ^ (im[n][k] >> 31));
  int32_t h = all ? aacenc_clz(all) - 1 : 31;
  int32_t exp16 = qmf_exp + h - 16;
  for (int b = 0; b < 2; b++) {
    int32_t *quota = t->quota[kNewBlock + b];
    for (int k = 0; k < usb; k++) {
      int32_t xr[kBlockStep], xi[kBlockStep];
      for (int n = 0; n < kBlockStep; n++) {
        xr[n] = static_cast<int32_t>((static_cast<int64_t>(re[b * kBlockStep + n][k]) << h) >> 16);
        xi[n] = static_cast<int32_t>((static_cast<int64_t>(im[b * kBlockStep + n][k]) << h) >> 16);
      }
      // Correlations over the 14 predicted positions, each product >> 5.
      auto pr = [](int32_t a, int32_t b) { return (a * b) >> 5; };
      int32_t r00 = 0, r01r = 0, r01i = 0, r02r = 0, r02i = 0, r12r = 0, r12i = 0;
      for (int n = 2; n < 2 + kBlockLen; n++) {
        r00 += pr(xr[n], xr[n]) + pr(xi[n], xi[n]);
        r01r += pr(xr[n], xr[n - 1]) + pr(xi[n], xi[n - 1]);
        r01i += pr(xi[n], xr[n - 1]) - pr(xr[n], xi[n - 1]);
        r02r += pr(xr[n], xr[n - 2]) + pr(xi[n], xi[n - 2]);
        r02i += pr(xi[n], xr[n - 2]) - pr(xr[n], xi[n - 2]);
        r12r += pr(xr[n - 1], xr[n - 2]) + pr(xi[n - 1], xi[n - 2]);
        r12i += pr(xi[n - 1], xr[n - 2]) - pr(xr[n - 1], xi[n - 2]);
      }
      // r11 and r22 share the middle 13 terms.
      int32_t mid = 0;
      // The sum over slots 1 to 13 is common to both lagged energies: slot 14 completes r11 and
      // slot 0 completes r22.
      for (int n = 1; n < kBlockLen; n++)
        mid += pr(xr[n], xr[n]) + pr(xi[n], xi[n]);
      int32_t r11 = mid + pr(xr[kBlockLen], xr[kBlockLen]) + pr(xi[kBlockLen], xi[kBlockLen]);
      int32_t r22 = mid + pr(xr[0], xr[0]) + pr(xi[0], xi[0]);

      uint32_t mag = 0;
      const int32_t v[9] = {r00, r11, r22, r01r, r01i, r02r, r02i, r12r, r12i};
      for (int i = 0; i < 9; i++)
        mag |= static_cast<uint32_t>(v[i] ^ (v[i] >> 31));
      int32_t j = mag ? aacenc_clz(mag) - 1 : 31;
      // More than 22 spare bits means that the largest correlation is below 256, too coarse for a
      // meaningful ratio, so the band counts as not tonal.
      quota[k] = j > 22 ? 0 : predictor_quota(v, j);
      // Block energy at the frame's common scale.
      int32_t sh = 2 * exp16 - 1;
      // The scale 2 * exp16 - 1 undoes the normalisation by h, making energies comparable between
      // frames. The shift counts are capped to stay defined for extreme exponents.
      int64_t en = sh >= 0 ? static_cast<int64_t>(r00) >> (sh < 63 ? sh : 63)
                           : static_cast<int64_t>(r00) << (-sh < 31 ? -sh : 31);
      t->block_energy[kNewBlock + b] = aacenc_sat32(t->block_energy[kNewBlock + b] + en);
    }
    // These rows still hold last frame's values, because the move at the top copies them without
    // clearing, so the bands above usb must be reset.
    for (int k = usb; k < 64; k++)
      quota[k] = 0;
  }
}

// Averages the input and copy quotas over each noise band, smooths them over three calls and looks
// up a mode from the two regions. Each call advances the histories, so it belongs once in a frame.
void aacenc_sbr_invf_detect(aacenc_sbr_ton_t *t, int32_t *invf, int32_t transient_next)
{
  aacenc_sbr_invf_det_t *d = &t->invf;
  const aacenc_sbr_invf_params_t *pr = d->params;
  int64_t en = (static_cast<int64_t>(t->block_energy[kNewBlock]) + t->block_energy[kNewBlock + 1]) >> 1;
  int32_t e = (3 * aacenc_ld4(static_cast<int32_t>(en)) + 576) >> 3;
  int32_t er = region_of(e, pr->energy_thr, -1);
  for (int b = 0; b < d->n_noise; b++) {
    int32_t k0 = d->noise_table[b], k1 = d->noise_table[b + 1];
    int64_t in = 0, src = 0;
    for (int blk = kNewBlock; blk < kNewBlock + 2; blk++)
      for (int k = k0; k < k1; k++) {
        in += t->quota[blk][k];
        src += copy_quota(t, blk, k);
      }
    // Two blocks times the number of bands; an empty noise band is counted as one band wide to
    // avoid dividing by zero.
    int32_t cnt = 2 * (k1 - k0 > 0 ? k1 - k0 : 1);
    memmove(&d->input_hist[b][0], &d->input_hist[b][1], 2 * sizeof(int32_t));
    memmove(&d->source_hist[b][0], &d->source_hist[b][1], 2 * sizeof(int32_t));
    d->input_hist[b][2] = static_cast<int32_t>(in / cnt);
    d->source_hist[b][2] = static_cast<int32_t>(src / cnt);
    int32_t sq = smooth(d->source_hist[b], kInvfSmooth, 3);
    int32_t iq = smooth(d->input_hist[b], kInvfSmooth, 3);
    // Three units per octave, about 1 dB each. With aacenc_ld4 counting quarter octaves relative
    // to 2^31, a quota of 1.0 (2048) gives -80 and so lands on 0, and 8.0 lands on 9.
    int32_t sv = (3 * aacenc_ld4(sq) + 240) >> 2;
    int32_t iv = (3 * aacenc_ld4(iq) + 240) >> 2;
    int32_t sr = region_of(sv, pr->source_thr, d->source_region[b]);
    int32_t ir = region_of(iv, pr->input_thr, d->input_region[b]);
    d->source_region[b] = sr;
    d->input_region[b] = ir;
    // The energy correction is zero or negative: a table mode of 3 becomes 2 in energy region 3
    // and is held at 0 in region 0.
    int32_t m = (transient_next ? pr->transient_modes : pr->modes)[sr][ir] + pr->energy_corr[er];
    invf[b] = m < 0 ? 0 : m;
  }
}

// The three passes depend on their order: (a) can set the tone guides that (b) reads, and (c)
// looks only at bands still undetected. The guides live on in mh, so blocks must arrive in time
// order.
void aacenc_sbr_mh_detect_block(aacenc_sbr_mh_t *mh, const int32_t *quota, const int32_t *diff,
                                const int32_t *flat_in, const int32_t *flat_copy, const uint8_t *high,
                                int32_t n_high, uint8_t *detected)
{
  for (int j = 0; j < n_high; j++) {
    detected[j] = 0;
    // (a) The tonality difference against the last detection's guide.
    int32_t g = mh->diff_guide[j];
    int32_t thr = kDiffThr;
    if (g) {
      // A known tone is held with half of its last difference, between 1.26 and 20.0: a guide of
      // 30.0 gives 15.0, while 2.0 gives 1.0 and is raised to 1.26.
      thr = aacenc_mul_q31(g, kDiffDecay);
      thr = thr < kGuideThr ? kGuideThr : thr > kDiffThr ? kDiffThr : thr;
    }
    if (diff[j] > thr) {
      detected[j] = 1;
      mh->diff_guide[j] = diff[j];
    } else if (g) {
      // The difference has dropped although a tone was being followed. Setting this guide lets
      // pass (b) keep the tone on its quota alone, at the lowest threshold of 1.26.
      mh->tone_guide[j] = kGuideThr;
    }
  }
  for (int j = 0; j < n_high; j++) {
    // (b) The quota against the tone guide.
    int32_t g = mh->tone_guide[j];
    if (!g)
      continue;
    // Here 0.3 of the guide counts, capped at 15.0: a guide of 100.0 would give 30.0 and is cut to
    // 15.0.
    int32_t thr = aacenc_mul_q31(g, kToneDecay);
    thr = thr < kGuideThr ? kGuideThr : thr > kToneThr ? kToneThr : thr;
    for (int k = high[j]; k < high[j + 1]; k++)
      if (quota[k] > thr) {
        detected[j] = 1;
        mh->tone_guide[j] = quota[k];
      }
  }
  for (int j = 0; j < n_high; j++) {
    // (c) New tones: strong in the input, absent from the copy.
    if (detected[j])
      continue;
    int32_t width = high[j + 1] - high[j];
    if (width > 1) {
      // A new tone needs a peaky input (flatness below 0.1) over a copy that is not peaky itself
      // (above 0.3).
      if (flat_copy[j] <= kFlatCopy || flat_in[j] >= kFlatInput)
        continue;
      for (int k = high[j]; k < high[j + 1]; k++)
        if (quota[k] > kToneThr) {
          detected[j] = 1;
          mh->tone_guide[j] = quota[k];
        }
    } else if (j + 1 < n_high && quota[high[j]] > kToneThr) {
      // Flatness says nothing about a single band, so a neighbour whose copy is over 15 times as
      // tonal as its input stands in for it.
      bool near_flat = diff[j + 1] < kInvToneThr || (j > 0 && diff[j - 1] < kInvToneThr);
      if (near_flat) {
        detected[j] = 1;
        mh->tone_guide[j] = quota[high[j]];
      }
    }
  }
}

void aacenc_sbr_mh_transient_cleanup(aacenc_sbr_mh_t *mh, int32_t *quota, const uint8_t *high, int32_t n_high,
                                     uint8_t *detected)
{
  for (int j = 0; j + 1 < n_high; j++) {
    if (!detected[j] || !detected[j + 1])
      continue;
    int32_t w0 = high[j], w1 = high[j + 1];
    for (int k = high[j]; k < high[j + 1]; k++)
      if (quota[k] > quota[w0])
        w0 = k;
    for (int k = high[j + 1]; k < high[j + 2]; k++)
      if (quota[k] > quota[w1])
        w1 = k;
    // Peaks in directly adjacent QMF bands, such as 19 and 20, are taken as one tone straddling
    // the border, and the weaker detection goes; on a tie the lower band stays. Peaks two or more
    // bands apart both remain.
    if (w1 - w0 >= 2)
      continue;
    int32_t weak = quota[w0] < quota[w1] ? j : j + 1;
    detected[weak] = 0;
    mh->diff_guide[weak] = 0;
    mh->tone_guide[weak] = 0;
    // This writes to the stored quotas, so the compensation and the noise floor computed
    // afterwards no longer see the removed tone.
    for (int k = high[weak]; k < high[weak + 1]; k++)
      quota[k] = 0;
  }
}

void aacenc_sbr_missing_harmonics(aacenc_sbr_ton_t *t, const aacenc_sbr_frame_info_t *f,
                                  int32_t *add_harmonic, uint8_t *vector, int8_t *comp,
                                  const aacenc_sbr_tran_info_t *tran, const uint8_t *high, int32_t n_high)
{
  aacenc_sbr_mh_t *mh = &t->mh;
  *add_harmonic = 0;
  // The local arrays hold AACENC_SBR_MAX_BANDS entries, and high is read up to index n_high.
  if (n_high <= 0 || n_high >= AACENC_SBR_MAX_BANDS)
    return;
  int32_t last = f->borders[f->env_count], first = f->borders[0];
  // Transient state of the frame.
  bool transient = t->transient_pending != 0;
  t->transient_pending = 0;
  if (tran->flag) {
    // With a grid ending at slot 16, a transient at 19 still belongs to this frame, while one at
    // 20 is left pending for the next.
    if (tran->pos < last + kTranOffset)
      transient = true;
    else
      t->transient_pending = 1;
  }
  // Tested before the counter is updated, so it refers to the distance at the end of the last
  // frame.
  bool new_tones = transient || mh->since_transient <= 9;
  if (tran->flag && tran->pos < last + kTranOffset)
    mh->since_transient = last - tran->pos;
  else if (mh->since_transient < 1000)
    mh->since_transient += last - first;

  int32_t diff[2][AACENC_SBR_MAX_BANDS];
  uint8_t det[AACENC_SBR_MAX_BANDS];
  memset(vector, 0, static_cast<size_t>(n_high));
  for (int b = 0; b < 2; b++) {
    int32_t blk = kNewBlock + b;
    int32_t *quota = t->quota[blk];
    int32_t flat_in[AACENC_SBR_MAX_BANDS], flat_copy[AACENC_SBR_MAX_BANDS];
    for (int j = 0; j < n_high; j++) {
      int32_t mi = 0, mc = 0, qc[64];
      int n = 0;
      for (int k = high[j]; k < high[j + 1]; k++, n++) {
        qc[n] = copy_quota(t, blk, k);
        mi = quota[k] > mi ? quota[k] : mi;
        mc = qc[n] > mc ? qc[n] : mc;
      }
      // Ratio of the strongest quotas in input and copy: 40.0 against 2.0 gives 20.0. A copy below
      // 1.0 is treated as 1.0, so a near-zero divisor cannot inflate the result.
      diff[b][j] = mc < kQ11One ? mi : aacenc_mul_div(mi, kQ11One, mc);
      flat_in[j] = flatness(quota + high[j], n);
      flat_copy[j] = flatness(qc, n);
    }
    aacenc_sbr_mh_detect_block(mh, quota, diff[b], flat_in, flat_copy, high, n_high, det);
    if (transient)
      aacenc_sbr_mh_transient_cleanup(mh, quota, high, n_high, det);
    for (int j = 0; j < n_high; j++)
      vector[j] |= det[j];
  }
  // Away from a transient a tone may continue or end but not begin, so the detections are masked
  // with last frame's.
  if (!new_tones)
    for (int j = 0; j < n_high; j++)
      vector[j] &= mh->prev_vector[j];

  // Neighbours of a sinusoid lose the energy the decoder's tone adds.
  memset(comp, 0, static_cast<size_t>(n_high));
  for (int j = 0; j < n_high; j++) {
    if (!vector[j])
      continue;
    // Finds the block and band where the tone peaks; the differences used below come from that
    // same block.
    int32_t v = kNewBlock, w = high[j];
    for (int blk = kNewBlock; blk < kNewBlock + 2; blk++)
      for (int k = high[j]; k < high[j + 1]; k++)
        if (t->quota[blk][k] > t->quota[v][w]) {
          v = blk;
          w = k;
        }
    const int32_t *q = t->quota[v], *d = diff[v - kNewBlock];
    // Distance of the difference from 1.0 in octaves, rounded and limited to 2; a ratio and its
    // reciprocal give the same step.
    auto step = [&](int n) {
      int32_t s = (aacenc_abs_sat(aacenc_ld4(d[n]) + 80) + 2) >> 2;
      return static_cast<int8_t>(s < 2 ? s : 2);
    };
    int32_t tenth = aacenc_mul_q31(q[w], 0x0CCCCCCD);
    // A peak on the band's edge leaks across the border if the adjacent QMF band has more than a
    // tenth of its quota. Lower neighbours get a negative step, upper ones a positive one.
    if (w == high[j] && j > 0 && !vector[j - 1] && w > 0 && tenth < q[w - 1])
      comp[j - 1] = static_cast<int8_t>(-step(j - 1));
    if (w == high[j + 1] - 1 && j + 1 < n_high && !vector[j + 1] && w + 1 < 64 && tenth < q[w + 1])
      comp[j + 1] = step(j + 1);
    if (j > 0 && j + 1 < n_high) {
      int32_t dj = aacenc_mul_q31(d[j], 0x60000000);  // 0.75
      // Compensates a neighbour whose difference is below the reciprocal of 0.75 d[j]: for d[j] =
      // 8.0 that means below 1/6.
      if (q11_mul(dj, d[j - 1]) < kQ11One)
        comp[j - 1] = static_cast<int8_t>(-step(j - 1));
      if (q11_mul(dj, d[j + 1]) < kQ11One)
        comp[j + 1] = step(j + 1);
    }
  }
  // Without a transient, compensation can only carry on in bands that had it last frame.
  if (!transient)
    for (int j = 0; j < n_high; j++)
      if (!mh->prev_comp[j])
        comp[j] = 0;

  *add_harmonic = 0;
  for (int j = 0; j < n_high; j++) {
    *add_harmonic |= vector[j];
    // Forgetting the guides makes a later tone in this band pass the full 20.0 threshold of pass
    // (a) or the tests of pass (c) again.
    if (!vector[j])
      mh->diff_guide[j] = mh->tone_guide[j] = 0;
  }
  memcpy(mh->prev_vector, vector, static_cast<size_t>(n_high));
  memcpy(mh->prev_comp, comp, static_cast<size_t>(n_high));
}

void aacenc_sbr_noise_floor(aacenc_sbr_ton_t *t, const aacenc_sbr_frame_info_t *f,
                            int32_t (*levels)[AACENC_SBR_MAX_NOISE], int32_t add_harmonic,
                            const uint8_t *vector, const uint8_t *high, int32_t n_high)
{
  aacenc_sbr_nf_t *nf = &t->nf;
  const aacenc_sbr_invf_det_t *d = &t->invf;
  // A single noise envelope averages both blocks; with two, each takes its own block.
  int32_t envs = f->noise_count > 1 ? 2 : 1;
  for (int e = 0; e < envs; e++) {
    int32_t b0 = kNewBlock + (envs == 1 ? 0 : e), b1 = envs == 1 ? b0 + 2 : b0 + 1;
    int32_t lv[AACENC_SBR_MAX_NOISE];
    for (int b = 0; b < d->n_noise; b++) {
      int32_t k0 = d->noise_table[b], k1 = d->noise_table[b + 1];
      bool harm = false;
      if (add_harmonic)
        for (int j = 0; j < n_high; j++)
          if (vector[j] && high[j] < k1 && high[j + 1] > k0)
            harm = true;
      int64_t in = 0, cp = 0;
      for (int k = k0; k < k1; k++) {
        int64_t qi = 0, qc = 0;
        for (int blk = b0; blk < b1; blk++) {
          qi += t->quota[blk][k];
          qc += copy_quota(t, blk, k);
        }
        qi /= (b1 - b0);
        qc /= (b1 - b0);
        // With an added sinusoid in the noise band the peak quota counts instead of the mean,
        // which would dilute the tone and raise the noise level.
        if (harm) {
          in = qi > in ? qi : in;
          cp = qc > cp ? qc : cp;
        } else {
          in += qi;
          cp += qc;
        }
      }
      if (!harm && k1 > k0) {
        in /= (k1 - k0);
        cp /= (k1 - k0);
      }
      int32_t qin = aacenc_sat32(in), qcp = aacenc_sat32(cp);
      // With hardly any tonality on either side, equal fixed quotas replace the ratio of two tiny
      // numbers.
      if (qin < 3 && qcp < 3) {
        qin = qcp = 208064;
      } else {
        qin = qin < kQ11One ? kQ11One : qin;
        qcp = qcp < kQ11One ? kQ11One : qcp;
      }
      int32_t factor = kQ11One;
      if (!harm) {
        int32_t dq = aacenc_mul_div(qcp, kQ11One, qin);
        int32_t x = aacenc_mul_q31(dq, nf->diff_thr);
        factor = x >= kQ11One ? x : kQ11One;
      }
      // The numerator is 0.25 in Q11, raised by the copy's excess tonality when last frame used
      // mode 3. With qin = 2.0 and qcp = 16.0, the standard tuning gives a factor near 8.0 and a
      // level near 1.0, the alternative one 2.0 and 0.25; other modes give 0.125.
      int32_t num = t->prev_invf[b] == 3 && t->prev_invf[b] > nf->invf_thr ? factor >> 2 : 512;
      int32_t level = num >= qin ? INT32_MAX : aacenc_div_frac(num, qin);
      level = aacenc_mul_q31(level, nf->weight);
      lv[b] = level > nf->max_level ? nf->max_level : level;
    }
    for (int b = 0; b < d->n_noise; b++) {
      // The history advances per noise envelope, so twice in a frame that has two.
      memmove(&nf->hist[b][0], &nf->hist[b][1], 3 * sizeof(int32_t));
      nf->hist[b][3] = lv[b];
      levels[e][b] = smooth(nf->hist[b], kNoiseSmooth, 4);
    }
  }
}

// Expects this frame's quotas to be in place. The harmonics come before the noise floor, which
// uses their vector and the quotas they may have cleared.
void aacenc_sbr_tonality_correction(aacenc_sbr_ton_t *t, int32_t *invf, const aacenc_sbr_frame_info_t *f,
                                    int32_t (*levels)[AACENC_SBR_MAX_NOISE], int32_t *add_harmonic,
                                    uint8_t *vector, int8_t *comp, const aacenc_sbr_tran_info_t *tran,
                                    const uint8_t *high, int32_t n_high, int32_t mh_mode)
{
  if (t->invf_enable) {
    // A transient beyond this frame's grid belongs to the next frame.
    int32_t next = tran->flag && tran->pos >= f->borders[f->env_count];
    aacenc_sbr_invf_detect(t, invf, next);
  }
  if (mh_mode == 2) {
    aacenc_sbr_missing_harmonics(t, f, add_harmonic, vector, comp, tran, high, n_high);
  } else {
    *add_harmonic = 0;
    memset(vector, 0, static_cast<size_t>(n_high));
    memset(comp, 0, static_cast<size_t>(n_high));
  }
  aacenc_sbr_noise_floor(t, f, levels, *add_harmonic, vector, high, n_high);
  // Stored last because the noise floor works with the previous frame's modes. If detection is
  // disabled, these are the modes the caller passed in.
  for (int b = 0; b < t->invf.n_noise; b++)
    t->prev_invf[b] = static_cast<uint8_t>(invf[b]);
}

// Lowers each value by a units per compensation step, ignoring the sign: 10 with a step of -2 and
// a = 2 becomes 6. Results stop at 0.
void aacenc_sbr_env_compensate(int32_t *values, const int8_t *comp, int32_t n_high, int32_t a)
{
  for (int j = 0; j < n_high; j++) {
    int32_t c = comp[j] < 0 ? -comp[j] : comp[j];
    int32_t v = values[j] - c * a;
    values[j] = v < 0 ? 0 : v;
  }
}

// Louder noise gives a smaller value: full scale maps to 4, each halving adds 1, and the result
// stays within 0 to 30.
int32_t aacenc_sbr_noise_value(int32_t level)
{
  int32_t v = (18 - aacenc_ld4(level)) >> 2;
  return v > 30 ? 30 : v < 0 ? 0 : v;
}
