// AC-3 encoder dynamic-range profile (block levels, slow tracker, fast
// mode, smoother and the dynrng and compr words) and stereo rematrixing
// (band energies, the decision with hysteresis and the sum/difference
// coding of the coefficients).
#include "audio/codec_common/codec_fixed.h"
#include "ac3enc_internal.h"

namespace {

// Levels are -log2(energy) / 48 in Q31, so a larger number is quieter and one doubling of energy
// is 0x02AAAAAB. Gains are Q31 as well, with -1.0 standing for a cut of about 24 dB.
constexpr int32_t LEVEL_FLOOR = 0x1D42A5A1;  // 24 dB below a full-scale sine
constexpr int32_t LEVEL_FULL = 0x08000000;   // a full-scale sine
constexpr int32_t SIX_DB = 0x0550A968;
// Share of the old value kept per block of 256 samples. At 48 kHz the time constants are about 4 s
// for ATTACK, 27 s for RELEASE and 0.4 s for SMOOTH.
constexpr int32_t ATTACK = 0x7FD3FE19;
constexpr int32_t RELEASE = 0x7FF9830E;
constexpr int32_t SMOOTH = 0x7E4E7AB7;
constexpr int32_t FAST_ON = int32_t(0xF7243AFD);  // about 10 dB louder than tracked

// Rematrixing bands: first bin and one past the last.
constexpr int remat_band[5] = {13, 25, 37, 61, 253};

// a + k (b - a), the one-pole step of the tracker and the smoothers.
int32_t toward(int32_t a, int32_t b, int32_t k)
{
  return codec_add_sat(a, codec_mul_q31(k, codec_sub_sat(b, a)));
}

// Rounds to the upper byte, the only part dynrng carries: 0xC0900000 becomes 0xC100. Gains never
// exceed zero, so rounding cannot wrap into the positive range.
uint16_t gain_word(int32_t gain) { return uint16_t(((gain >> 16) + 0x80) & 0xFF00); }

void reset_profile(ac3enc_drc_t *d)
{
  d->trk_level = LEVEL_FLOOR;
  d->smooth_level = LEVEL_FLOOR;
  d->hold = 0;
  d->fast_mode = 0;
  d->gain = 0;
}

// One block of a profile: returns the block's gain.
int32_t profile_step(ac3enc_drc_t *d, int32_t L, uint16_t *report)
{
  uint16_t r = uint16_t(L >> 16);
  // The minimum over the frame is its loudest block, taken before the level is clamped.
  if (r < *report)
    *report = r;
  if (L > LEVEL_FLOOR)
    L = LEVEL_FLOOR;
  int32_t diff = codec_sub_sat(L, d->trk_level);
  // A block louder than the tracker pulls it along and rearms the hold. After a drop of 6 dB or
  // more the tracker stands still for up to 2000 blocks, so a pause does not raise the gain, while
  // smaller drops are followed at once.
  if (diff < 0) {
    d->hold = 2000;
    d->trk_level = toward(L, d->trk_level, ATTACK);
  } else if (diff < SIX_DB || d->hold == 0) {
    d->trk_level = toward(L, d->trk_level, RELEASE);
  } else {
    d->hold--;
  }
  int32_t e = codec_sub_sat(L, d->trk_level);
  // Between the two thresholds fast_mode keeps its value. It starts about 10 dB above the tracked
  // level and ends only when the block is no louder than the tracker.
  if (e >= 0)
    d->fast_mode = 0;
  else if (e <= FAST_ON)
    d->fast_mode = 1;
  int32_t x = d->fast_mode ? L : d->trk_level;
  d->smooth_level = toward(x, d->smooth_level, SMOOTH);
  int32_t g;
  if (d->smooth_level < LEVEL_FULL)
    g = INT32_MIN;
  else if (d->smooth_level > LEVEL_FLOOR)
    g = 0;
  else
    g = codec_add_sat(INT32_MIN, codec_shl_sat(codec_mul_q31(d->smooth_level - LEVEL_FULL, 0x60546093), 3));
  // The gain rises linearly in dB from -1.0 at LEVEL_FULL to 0 at LEVEL_FLOOR, because 0x60546093
  // shifted by 3 is about 6.02, the inverse of their distance. A smoothed level midway gives -0.5
  // and the word 0xC000, a 12 dB cut.
  d->gain = g;
  return g;
}

// Leading zeros of the 64-bit sum less 6, an inverted logarithm in 3 dB steps: 2^40 gives 23 - 6 =
// 17. The search stops at 22 in the low word, so zero and tiny sums give 48.
int measure(uint64_t sum)
{
  uint32_t hi = uint32_t(sum >> 32), lo = uint32_t(sum);
  int n;
  if (hi) {
    n = 0;
    while (!(hi & 0x80000000u)) {
      hi <<= 1;
      n++;
    }
  } else {
    int z = 0;
    while (z < 22 && !(lo & 0x80000000u)) {
      lo <<= 1;
      z++;
    }
    n = 32 + z;
  }
  return n - 6;
}

// Saturation is needed: the top band has up to 192 bins of squares up to 2^58, which can exceed 64
// bits.
uint64_t add_sq(uint64_t sum, int32_t v)
{
  uint64_t sq = uint64_t(int64_t(v) * v);
  return sum + sq < sum ? UINT64_MAX : sum + sq;
}

}  // namespace

// Normalises E to a mantissa m from 0.5 to 1, approximates -log2(m) / 4 by a quadratic, scales
// that by 1/12 and adds n / 48. E = 2^28 has n = 2 and m = 0.5, which lands close to LEVEL_FULL.
// Zero energy returns the quietest level.
int32_t ac3enc_level(int32_t E)
{
  if (E <= 0)
    return 0x7FFFFFFF;
  int n = codec_norm(E);
  int32_t m = E << n;
  int32_t m2 = codec_mul_q31(m, m);
  int32_t t = codec_sub_sat(0x54D06BBE, codec_mul_q31(0x7FC4E146, m));
  t = codec_add_sat(t, codec_mul_q31(0x2B2A19AF, m2));
  return codec_add_sat(codec_mul_q31(t, 0x0AAAAAAB), n * 0x02AAAAAB);
}

void ac3enc_drc_profile()
{
  ac3enc_state_t &s = ac3enc_st;
  // The second profile exists only for dual mono. In stereo the first one follows the louder
  // channel, so both channels share one gain.
  const bool on[2] = {(s.config & 0x800) != 0, (s.config & 0x400) != 0 && s.acmod == 0};
  for (int p = 0; p < 2; p++) {
    ac3enc_drc_t *d = &s.drc[p];
    int32_t lowest = 0;
    for (int b = 0; b < AC3ENC_BLOCKS; b++) {
      uint16_t word = 0;
      if (on[p]) {
        int32_t E;
        if (p == 1)
          E = s.bc[b][1].energy;
        else if (s.acmod == 2)
          E = s.bc[b][0].energy > s.bc[b][1].energy ? s.bc[b][0].energy : s.bc[b][1].energy;
        else
          E = s.bc[b][0].energy;
        int32_t g = profile_step(d, ac3enc_level(E), &s.frame_level[p]);
        if (g < lowest)
          lowest = g;
        word = gain_word(g);
      }
      uint16_t &w = p == 0 ? s.blk[b].dynrng : s.blk[b].dynrng2;
      int16_t &e = p == 0 ? s.blk[b].dynrnge : s.blk[b].dynrng2e;
      w = word;
      // A decoder starts each frame with no gain and keeps the last word after that, so block 0
      // sends only a non-zero word and later blocks only a change.
      e = int16_t(b == 0 ? word != 0 : word != (p == 0 ? s.blk[b - 1].dynrng : s.blk[b - 1].dynrng2));
    }
    if (!on[p])
      reset_profile(d);
    s.lowest_gain_q31[p] = lowest;
    s.lowest_gain[p] = gain_word(lowest);
    // compr covers twice the range of dynrng in the same byte, so the gain is halved before a
    // fixed 0x1D80 is taken off. A lowest gain of 0 gives 0xE200, and -1.0 gives 0xA200.
    uint16_t c = uint16_t(((lowest >> 17) - 0x1D80) & 0xFF00);
    if (c == 0)
      c = 0xFF00;
    (p == 0 ? s.compr : s.compr2) = c;
  }
}

void ac3enc_rematrix_energy(int blk)
{
  ac3enc_state_t &s = ac3enc_st;
  const int32_t *l = s.coefs + (blk * AC3ENC_MAXCH + 0) * 256;
  const int32_t *r = s.coefs + (blk * AC3ENC_MAXCH + 1) * 256;
  int end = s.bc[blk][0].endmant < s.bc[blk][1].endmant ? s.bc[blk][0].endmant : s.bc[blk][1].endmant;
  for (int band = 0; band < 4; band++) {
    uint64_t sum[4] = {};
    // The bandwidth table's smallest code, 3, puts endmant at 109, so only the last band is ever
    // shortened.
    int hi = remat_band[band + 1] < end ? remat_band[band + 1] : end;
    for (int k = remat_band[band]; k < hi; k++) {
      sum[0] = add_sq(sum[0], l[k] >> 2);
      sum[1] = add_sq(sum[1], r[k] >> 2);
      sum[2] = add_sq(sum[2], ((l[k] >> 1) + (r[k] >> 1)) >> 2);
      sum[3] = add_sq(sum[3], ((l[k] >> 1) - (r[k] >> 1)) >> 2);
    }
    for (int i = 0; i < 4; i++)
      s.blk[blk].remat_meas[band][i] = int16_t(measure(sum[i]));
  }
}

void ac3enc_rematrix_decide(int blk)
{
  ac3enc_state_t &s = ac3enc_st;
  const ac3enc_blkch_t &a = s.bc[blk][0], &b = s.bc[blk][1];
  bool allowed = a.stationary == b.stationary && !a.blksw && !b.blksw;
  for (int band = 0; band < 4; band++) {
    const int16_t *m = s.blk[blk].remat_meas[band];
    int flag = 0;
    if (allowed) {
      int p = m[0] > m[1] ? m[0] : m[1];
      int q = m[2] > m[3] ? m[2] : m[3];
      // Larger measures mean less energy, so p and q are the weaker signal of each pair. Sum and
      // difference coding starts when its weaker signal is about 9 dB below that of left and
      // right, and continues while 3 dB remain.
      flag = q - p >= (s.remat_prev[band] ? 1 : 3);
    }
    s.blk[blk].rematflg[band] = int16_t(flag);
    // Carries the hysteresis to the next block, also across frames. A block where rematrixing is
    // not allowed clears it.
    s.remat_prev[band] = int16_t(flag);
  }
}

void ac3enc_rematrix_apply(int blk)
{
  ac3enc_state_t &s = ac3enc_st;
  int32_t *l = s.coefs + (blk * AC3ENC_MAXCH + 0) * 256;
  int32_t *r = s.coefs + (blk * AC3ENC_MAXCH + 1) * 256;
  int end = s.bc[blk][0].endmant < s.bc[blk][1].endmant ? s.bc[blk][0].endmant : s.bc[blk][1].endmant;
  for (int band = 0; band < 4; band++) {
    if (!s.blk[blk].rematflg[band])
      continue;
    int hi = remat_band[band + 1] < end ? remat_band[band + 1] : end;
    for (int k = remat_band[band]; k < hi; k++) {
      // Halving first keeps the sum in range and lets the decoder restore the pair by plain
      // addition: 0x100 and 0x80 become 0xC0 and 0x40, whose sum and difference are 0x100 and
      // 0x80.
      int32_t a = l[k] >> 1, b = r[k] >> 1;
      l[k] = codec_add_sat(a, b);
      r[k] = codec_sub_sat(a, b);
    }
  }
}

void ac3enc_rematstr()
{
  ac3enc_state_t &s = ac3enc_st;
  for (int b = 0; b < AC3ENC_BLOCKS; b++) {
    int changed = b == 0;
    for (int band = 0; band < 4 && !changed; band++)
      changed = s.blk[b].rematflg[band] != s.blk[b - 1].rematflg[band];
    s.blk[b].rematstr = int16_t(changed);
  }
}

void ac3enc_rematrix()
{
  ac3enc_state_t &s = ac3enc_st;
  if (s.acmod != 2) {
    for (int b = 0; b < AC3ENC_BLOCKS; b++) {
      s.blk[b].rematstr = 0;
      for (int band = 0; band < 4; band++)
        s.blk[b].rematflg[band] = 0;
    }
    return;
  }
  for (int b = 0; b < AC3ENC_BLOCKS; b++) {
    ac3enc_rematrix_energy(b);
    ac3enc_rematrix_decide(b);
    ac3enc_rematrix_apply(b);
  }
  ac3enc_rematstr();
}
