// AC-3 encoder input analysis of one block and channel: DC blocking, peak,
// energy and gain range, the high-pass filtered copy, the block-switch and
// onset detector and the stationarity flag.
#include "audio/codec_common/codec_fixed.h"
#include "ac3enc_internal.h"

namespace {

constexpr int chan_pos(int acmod, int ch) { return acmod == 1 ? 1 : ch == 0 ? 0 : 2; }

// High-pass sections by fscod: A1, A2, B0, B1, B2 of each section.
constexpr uint32_t hp_coef[3][2][5] = {
    {{0x32820000, 0x17E10000, 0x2CD1FFFF, 0xD3680000, 0x2CD1FFFF},
     {0x40C60000, 0x47D40001, 0x3B160001, 0xC6A2FFFF, 0x3B160001}},
    {{0x2D9E0000, 0x1477FFFF, 0x2A810001, 0xD5C10000, 0x2A810001},
     {0x3AD10000, 0x45740000, 0x38AD0000, 0xC9480000, 0x38AD0000}},
    {{0x18250000, 0x09A80000, 0x2111FFFF, 0xDF540000, 0x2111FFFF},
     {0x1ECB0000, 0x3DBE0000, 0x2E000000, 0xD5240000, 0x2E000000}},
};

constexpr int32_t SILENCE = 0x0032002D;
constexpr int16_t onset_thr[3] = {13107, 8192, 4915};  // levels 1, 2, 3
constexpr int16_t blksw_thr[3] = {3277, 2458, 1638};

uint32_t mag(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

int32_t abs_sat(int32_t v) { return v == INT32_MIN ? INT32_MAX : v < 0 ? -v : v; }

// One level of the detector: does any segment rise above its predecessor
// by more than 1 / threshold?
bool level_rises(const int32_t *p, int n, int32_t prev, int16_t thr)
{
  for (int k = 0; k < n; k++) {
    int32_t before = k == 0 ? prev : p[k - 1];
    if (((int64_t(p[k]) * thr) >> 15) > before)
      return true;
  }
  return false;
}

}  // namespace

int ac3enc_norm(int32_t v, int limit)
{
  if (v == 0)
    return limit;
  int n = codec_norm(v);
  return n < limit ? n : limit;
}

void ac3enc_dc_block(int blk, int ch)
{
  ac3enc_state_t &s = ac3enc_st;
  int pos = chan_pos(s.acmod, ch);
  const int32_t *x = s.in[pos];
  uint32_t stride = s.stride[pos];
  int32_t st = s.ch[ch].dc_state;
  // The halved input a is within 2^30 - 2^19 whatever the input, and the
  // state follows it: st' = (1 - k) st + k a, at most one less for the
  // truncation, with k 2^-13.4 (k 2^19 is 48). So a state within 2^30 stays
  // within 2^30 - 47, and y = a - st within 2^31: nothing saturates.
  if (st >= -(1 << 30) && st <= (1 << 30)) {
    for (int i = 0; i < 256; i++) {
      int32_t in = x[(uint32_t(blk) * 256 + uint32_t(i)) * stride];
      int32_t y = int32_t((int64_t(in) * 0x3FF80000) >> 31) - st;
      st += int32_t((int64_t(y) * 0x30000) >> 31);
      s.scratch[i] = y;
    }
    s.ch[ch].dc_state = st;
    return;
  }
  for (int i = 0; i < 256; i++) {
    int32_t in = x[(uint32_t(blk) * 256 + uint32_t(i)) * stride];
    // Q31 products with constants other than -1.0: no overflow.
    int32_t y = codec_sub_sat(int32_t((int64_t(in) * 0x3FF80000) >> 31), st);
    st = codec_add_sat(st, int32_t((int64_t(y) * 0x30000) >> 31));
    s.scratch[i] = y;
  }
  s.ch[ch].dc_state = st;
}

void ac3enc_peak_energy(int blk, int ch)
{
  ac3enc_state_t &s = ac3enc_st;
  // The largest saturated magnitude from the largest and smallest values.
  int32_t hi = 0, lo = 0;
  int64_t sum = 0;
  for (int i = 0; i < 256; i++) {
    int32_t x = s.scratch[i];
    hi = x > hi ? x : hi;
    lo = x < lo ? x : lo;
    int64_t v = x >> 4;
    sum += v * v;
  }
  int32_t m = abs_sat(lo) > hi ? abs_sat(lo) : hi;
  int32_t p = codec_shl_sat(m, 1);
  ac3enc_blkch_t &bc = s.bc[blk][ch];
  bc.peak = p > s.ch[ch].prev_peak ? p : s.ch[ch].prev_peak;
  s.ch[ch].prev_peak = p;
  bc.energy = codec_sat32(2 * (sum >> 32));
  uint16_t rep = uint16_t(bc.peak >> 16);
  uint16_t &pr = s.pos_peak[chan_pos(s.acmod, ch)];
  if (rep > pr)
    pr = rep;
}

void ac3enc_gainrng(int blk, int ch)
{
  int n = ac3enc_norm(ac3enc_st.bc[blk][ch].peak, 4) - 1;
  ac3enc_st.bc[blk][ch].gainrng = int16_t(n > 0 ? n : 0);
}

// One biquad section over a block, every sum and doubling saturating. The
// coefficients are never -1.0, so the Q31 products need no saturation of
// their own.
void ac3enc_hp_section_sat(int fscod, int sec, int32_t *h, const int32_t *src, int32_t *out)
{
  const uint32_t *c = hp_coef[fscod][sec];
  auto q31 = [](int32_t a, int32_t b) { return (int64_t(a) * b) >> 31; };
  auto sat = [](int64_t v) {
    return v > INT32_MAX ? int64_t(INT32_MAX) : v < INT32_MIN ? int64_t(INT32_MIN) : v;
  };
  const int32_t a1 = int32_t(c[0]), a2 = int32_t(c[1]), b0 = int32_t(c[2]), b1 = int32_t(c[3]),
                b2 = int32_t(c[4]);
  int32_t y1 = h[0], y2 = h[1], x1 = h[2], x2 = h[3];
  for (int i = 0; i < 256; i++) {
    int32_t v = src[i];
    int64_t acc = sat(2 * q31(a1, y1));
    acc = sat(acc - q31(a2, y2));
    acc = sat(acc + q31(b0, v));
    acc = sat(acc + sat(2 * q31(b1, x1)));
    acc = sat(acc + q31(b2, x2));
    y2 = y1;
    y1 = int32_t(acc);
    x2 = x1;
    x1 = v;
    out[i] = y1;
  }
  h[0] = y1;
  h[1] = y2;
  h[2] = x1;
  h[3] = x2;
}

// The same section without saturation, which gives the same samples when
// no sum can leave the 32-bit range: each partial sum is at most the
// weights of the feedback terms (2|A1| + |A2|) times the largest output
// plus those of the input terms (|B0| + 2|B1| + |B2|) times the largest
// input, each product one below its true value at most. Returns false,
// leaving the state as it was, when that bound does not hold; the block
// then goes through the saturating section.
bool ac3enc_hp_section_fast(int fscod, int sec, int32_t *h, const int32_t *src, int32_t *out)
{
  const uint32_t *c = hp_coef[fscod][sec];
  const int32_t a1 = int32_t(c[0]), a2 = int32_t(c[1]), b0 = int32_t(c[2]), b1 = int32_t(c[3]),
                b2 = int32_t(c[4]);
  auto q31 = [](int32_t a, int32_t b) { return uint32_t(int32_t((int64_t(a) * b) >> 31)); };
  int32_t y1 = h[0], y2 = h[1], x1 = h[2], x2 = h[3];
  // ORs of |v| (less one for negative v) of the inputs and outputs.
  auto m1 = [](int32_t v) { return uint32_t(v ^ (v >> 31)); };
  uint32_t mx = m1(x1) | m1(x2), my = m1(y1) | m1(y2);
  // Two samples a step, so that the state moves once per pair.
  for (int i = 0; i < 256; i += 2) {
    int32_t v = src[i], w = src[i + 1];
    int32_t y = int32_t(2 * q31(a1, y1) - q31(a2, y2) + q31(b0, v) + 2 * q31(b1, x1) + q31(b2, x2));
    out[i] = y;
    my |= m1(y);
    mx |= m1(v);
    int32_t z = int32_t(2 * q31(a1, y) - q31(a2, y1) + q31(b0, w) + 2 * q31(b1, v) + q31(b2, x1));
    out[i + 1] = z;
    my |= m1(z);
    mx |= m1(w);
    y2 = y;
    y1 = z;
    x2 = v;
    x1 = w;
  }
  // Weights in Q29, rounded up; OR + 1 bounds the largest magnitude.
  int64_t wy = ((2 * int64_t(mag(a1)) + mag(a2)) >> 2) + 1;
  int64_t wx = ((int64_t(mag(b0)) + 2 * int64_t(mag(b1)) + mag(b2)) >> 2) + 1;
  int64_t bound = ((wy * (int64_t(my) + 1) + wx * (int64_t(mx) + 1)) >> 29) + 8;
  if (my >= (1u << 31) - 1 || mx >= (1u << 31) - 1 || bound > INT32_MAX)
    return false;
  h[0] = y1;
  h[1] = y2;
  h[2] = x1;
  h[3] = x2;
  return true;
}

void ac3enc_hp_filter(int ch)
{
  ac3enc_state_t &s = ac3enc_st;
  // The first section's output goes to the second half of the work area
  // (free until the transform), so that a section can always be run again
  // from its input.
  int32_t *mid = s.work + 256;
  for (int sec = 0; sec < 2; sec++) {
    int32_t *h = s.ch[ch].hp_state[sec];
    const int32_t *src = sec == 0 ? s.scratch : mid;
    int32_t *out = sec == 0 ? mid : s.work;
    if (!ac3enc_hp_section_fast(s.fscod, sec, h, src, out))
      ac3enc_hp_section_sat(s.fscod, sec, h, src, out);
  }
}

void ac3enc_transient(int blk, int ch)
{
  ac3enc_state_t &s = ac3enc_st;
  ac3enc_chan_t &c = s.ch[ch];
  ac3enc_blkch_t &bc = s.bc[blk][ch];
  int32_t l3[4], l2[2], l1;
  // The largest saturated magnitude of each quarter, from its largest and
  // smallest values.
  for (int q = 0; q < 4; q++) {
    int32_t hi = 0, lo = 0;
    for (int i = 64 * q; i < 64 * q + 64; i++) {
      int32_t v = s.work[i];
      hi = v > hi ? v : hi;
      lo = v < lo ? v : lo;
    }
    int32_t a = abs_sat(lo);
    l3[q] = a > hi ? a : hi;
  }
  l2[0] = l3[0] > l3[1] ? l3[0] : l3[1];
  l2[1] = l3[2] > l3[3] ? l3[2] : l3[3];
  l1 = l2[0] > l2[1] ? l2[0] : l2[1];
  const int32_t *lv[3] = {&l1, l2, l3};
  const int nseg[3] = {1, 2, 4};
  int onset = 0, blksw = 0;
  for (int l = 0; l < 3; l++) {
    int32_t prev = c.seg_hist[l][1];
    onset |= level_rises(lv[l], nseg[l], prev, onset_thr[l]);
    blksw |= level_rises(lv[l], nseg[l], prev, blksw_thr[l]);
  }
  // A transient in the first 64 new samples stays in a long block: there
  // it sits at the window's centre, and its pre-echo falls within the
  // 5 ms before it; in the second short transform it would sit at the
  // transform's edge, where its energy goes to the top lines that the
  // stream cannot carry (bins 253-255), and come back distorted.
  if (blksw && !level_rises(l3 + 1, 3, l3[0], blksw_thr[2]) &&
      ((int64_t(l3[0]) * blksw_thr[2]) >> 15) > c.seg_hist[2][1])
    blksw = 0;
  if (l1 < SILENCE)
    onset = blksw = 0;
  if ((int64_t(bc.energy) * 32767 >> 15) < c.prev_energy)
    onset = 0;
  if (bc.energy / 2 < c.prev_energy)
    blksw = 0;
  c.prev_energy = bc.energy;
  for (int l = 0; l < 3; l++) {
    int n = nseg[l];
    c.seg_hist[l][0] = n > 1 ? lv[l][n - 2] : c.seg_hist[l][1];
    c.seg_hist[l][1] = lv[l][n - 1];
  }
  bc.onset = int16_t(onset);
  bc.blksw = int16_t(blksw);
}

void ac3enc_stationarity(int blk, int ch)
{
  ac3enc_state_t &s = ac3enc_st;
  ac3enc_blkch_t &bc = s.bc[blk][ch];
  bc.stationary = int16_t(!bc.blksw && !s.ch[ch].prev_blksw);
  s.ch[ch].prev_blksw = bc.blksw;
}

void ac3enc_analyse_block(int blk, int ch)
{
  ac3enc_dc_block(blk, ch);
  ac3enc_peak_energy(blk, ch);
  ac3enc_gainrng(blk, ch);
  ac3enc_hp_filter(ch);
  ac3enc_transient(blk, ch);
  ac3enc_stationarity(blk, ch);
  ac3enc_window(blk, ch);
  ac3enc_mdct(blk, ch);
}
