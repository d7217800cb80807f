// Layer III granule decoding: scale factors and spectra of each channel,
// mid/side and intensity stereo, alias reduction, IMDCT and synthesis.
#include <cstring>

#include "audio/codec_common/codec_const_math.h"
#include "mpadec_l3.h"

namespace {

using codec_cm::PI;

// Working storage of one granule (the decoder has one instance).
int32_t quant[2][576];
// A granule passes from quant through xr to tsamp. These arrays are shared by all calls, so two
// decodes must not overlap.
int32_t xr[2][576];
int32_t tsamp[2][18][32];
mpadec_scf_t scf[2];

// Intensity ratios, Q27: [ms][pos][left, right] for MPEG-1 and
// [ms][intensity_scale][pos][left, right] at the low sampling frequencies.
struct is_t {
  int32_t m1[2][16][2];
  int32_t lsf[2][2][32][2];
};
constexpr is_t make_is()
{
  is_t t{};
  for (int ms = 0; ms < 2; ms++) {
    // With mid/side on, band_qe has taken a factor of sqrt(2) off the left spectrum; intensity
    // bands get it back here.
    double f = ms ? codec_cm::sqrt(2.0) : 1.0;
    for (int p = 0; p < 16; p++) {
      double l = 1, r = 0;
      // tan(p pi / 12) has no finite value at p = 6, so the limit is set by hand. At p = 9 the
      // tangent is -1 and the division would be by zero; both gains become 0. An ordinary case: p
      // = 3 has tangent 1 and gives 0.5 to each side.
      if (p == 6) {
        l = 1;
        r = 0;
      } else {
        double tn = codec_cm::tan(p * PI / 12);
        if (codec_cm::fabs(1 + tn) < 1e-9) {
          l = r = 0;
        } else {
          l = tn / (1 + tn);
          r = 1 / (1 + tn);
        }
      }
      t.m1[ms][p][0] = codec_cm::to_fixed(l * f, 27);
      t.m1[ms][p][1] = codec_cm::to_fixed(r * f, 27);
    }
    for (int sc = 0; sc < 2; sc++)
      for (int p = 0; p < 32; p++) {
        // Odd positions attenuate the left side by (p + 1) / 2 steps, even ones the right side by
        // p / 2. Position 3 with sc = 1 takes two steps of 2^-0.5, so left is 0.5 and right stays
        // 1.
        double io = codec_cm::exp2(sc ? -0.5 : -0.25);
        double l = 1, r = 1;
        double pw = 1;
        int n = (p & 1) ? (p + 1) / 2 : p / 2;
        for (int k = 0; k < n; k++)
          pw *= io;
        if (p & 1)
          l = pw;
        else
          r = pw;
        t.lsf[ms][sc][p][0] = codec_cm::to_fixed(l * f, 27);
        t.lsf[ms][sc][p][1] = codec_cm::to_fixed(r * f, 27);
      }
  }
  return t;
}
constexpr is_t is_tab = make_is();

constexpr double alias_c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
struct alias_t {
  int32_t cs[8];
  int32_t ca[8];
};
constexpr alias_t make_alias()
{
  alias_t t{};
  for (int i = 0; i < 8; i++) {
    // Dividing by sqrt(1 + c^2) makes each pair a rotation: c = -0.6 gives cs = 0.857 and ca =
    // -0.514.
    double sq = codec_cm::sqrt(1 + alias_c[i] * alias_c[i]);
    t.cs[i] = codec_cm::to_fixed(1 / sq, 31);
    t.ca[i] = codec_cm::to_fixed(alias_c[i] / sq, 31);
  }
  return t;
}
constexpr alias_t alias_tab = make_alias();

// (a x k) >> 27 saturated, k in Q27.
int32_t mul_q27(int32_t a, int32_t k) { return codec_sat32((int64_t(a) * k) >> 27); }

void set_bitpos(mpadec_state_t *st, const uint8_t *base, int32_t bit)
{
  bitreader_seek(&st->br, uint32_t(int32_t(base - mpadec_reader_data(st)) * 8 + bit));
}

// Gain exponent of a band in quarter steps, from the global gain, the
// subblock gain (short windows) and the scale factor.
int32_t band_qe(const mpadec_gr_t *g, int32_t sf, int sbg, bool ms)
{
  // Four quarter steps are a factor of 2. A global gain of 210 is unity, one subblock gain step
  // divides by 4, and one scale factor step divides by sqrt(2), or by 2 when scalefac_scale is 1.
  // The mid/side case takes off two more steps, a factor of 1/sqrt(2), so the stereo stage needs
  // only sums and differences.
  int32_t q = g->global_gain - 210 - 8 * sbg - 2 * (1 + g->scalefac_scale) * sf;
  return ms ? q - 2 : q;
}

// Requantises the Huffman values of a granule and channel into xr, short
// bands reordered so that window w's line k of a band lands at 3 (start + k) + w.
void requantise(const mpadec_state_t *st, const mpadec_gr_t *g, const mpadec_scf_t *sf, const int32_t *q,
                int32_t *out, bool ms)
{
  const mpadec_bands_t *bd = &mpadec_bands[st->hdr.sf_index];
  memset(out, 0, 576 * sizeof(int32_t));
  int long_end = 576;
  // 13 means no short bands at all, the case of every block type but 2.
  int short_from = 13;
  if (g->block_type == 2) {
    if (g->mixed_block) {
      // In a mixed block the long bands must end on the line where short band 3 begins, 3 x s[3];
      // otherwise lines would be lost or written twice.
      long_end = st->hdr.lsf ? bd->l[6] : bd->l[8];
      short_from = 3;
    } else {
      long_end = 0;
      short_from = 0;
    }
  }
  for (int b = 0; b < 22 && bd->l[b] < long_end; b++) {
    int32_t s = sf->l[b] + (g->preflag ? mpadec_l3_pretab(b) : 0);
    int32_t qe = band_qe(g, s, 0, ms);
    int end = bd->l[b + 1] < long_end ? bd->l[b + 1] : long_end;
    mpadec_l3_requant_run(q + bd->l[b], end - bd->l[b], qe, out + bd->l[b], 1);
  }
  if (short_from > 12)
    return;
  for (int b = short_from; b < 13; b++) {
    int start = bd->s[b], width = bd->s[b + 1] - bd->s[b];
    for (int w = 0; w < 3; w++) {
      int32_t qe = band_qe(g, sf->s[b][w], g->subblock_gain[w], ms);
      mpadec_l3_requant_run(q + 3 * start + w * width, width, qe, out + 3 * start + w, 3);
    }
  }
}

int last_nonzero(const int32_t *x)
{
  for (int i = 575; i >= 0; i--)
    if (x[i])
      return i;
  return -1;
}

// The left channel carries the shared signal. It is read before either side is written, and
// whatever the right channel held is replaced.
void is_band(int32_t *l, int32_t *r, int first, int count, int stride, const int32_t *k)
{
  for (int n = 0; n < count; n++) {
    int i = first + n * stride;
    int32_t v = l[i];
    r[i] = mul_q27(v, k[1]);
    l[i] = mul_q27(v, k[0]);
  }
}

// First intensity band of each short window and of the long part: one above
// the right channel's last non-zero band, found before mid/side changes it.
struct is_bounds_t {
  int shortb[3];
  int longb;
};

// Returns the index after the highest band with a non-zero line: data ending in band 5 gives 6. An
// empty spectrum gives 0, so every band then qualifies for intensity.
int first_above_long(const mpadec_bands_t *bd, const int32_t *r, int nbands)
{
  for (int b = nbands - 1; b >= 0; b--)
    for (int k = bd->l[b]; k < bd->l[b + 1]; k++)
      if (r[k])
        return b + 1;
  return 0;
}

is_bounds_t intensity_bounds(const mpadec_state_t *st, const mpadec_gr_t *gr)
{
  const mpadec_bands_t *bd = &mpadec_bands[st->hdr.sf_index];
  const int32_t *r = xr[1];
  is_bounds_t ib{};
  if (gr->block_type == 2) {
    int short_from = gr->mixed_block ? 3 : 0;
    for (int w = 0; w < 3; w++) {
      ib.shortb[w] = short_from;
      // A hit sets the bound to b + 1, which is above short_from, so the loop condition also ends
      // the search. A window with no data keeps short_from.
      for (int b = 12; b >= short_from && ib.shortb[w] == short_from; b--)
        for (int k = bd->s[b]; k < bd->s[b + 1]; k++)
          if (r[3 * k + w]) {
            ib.shortb[w] = b + 1;
            break;
          }
    }
    ib.longb = gr->mixed_block ? first_above_long(bd, r, st->hdr.lsf ? 6 : 8) : 0;
  } else {
    ib.longb = first_above_long(bd, r, 22);
  }
  return ib;
}

// Intensity stereo over the bands from the bounds up.
void intensity(const mpadec_state_t *st, const mpadec_gr_t *gr, const is_bounds_t &ib, bool ms)
{
  const mpadec_header_t *h = &st->hdr;
  const mpadec_bands_t *bd = &mpadec_bands[h->sf_index];
  const mpadec_scf_t *sr = &scf[1];
  int32_t *l = xr[0], *r = xr[1];
  // Selects the step size of the low sampling frequency table; the MPEG-1 ratios do not use it.
  int iscale = gr->scalefac_compress & 1;
  auto ratio = [&](int32_t pos, int32_t mark) -> const int32_t * {
    // A null result leaves the band as the mid/side stage left it. The mark is 7 for MPEG-1; at
    // the low sampling frequencies it comes from the right channel's lmax and smax. It is tested
    // before the range, and positions beyond the table are treated the same way.
    if (pos == mark)
      return nullptr;  // not intensity-coded
    if (h->lsf)
      return pos < 32 ? is_tab.lsf[ms][iscale][pos] : nullptr;
    return pos < 16 ? is_tab.m1[ms][pos] : nullptr;
  };
  auto mark_l = [&](int b) { return h->lsf ? sr->lmax[b] : 7; };
  auto mark_s = [&](int b) { return h->lsf ? sr->smax[b] : 7; };
  if (gr->block_type == 2) {
    int short_from = gr->mixed_block ? 3 : 0;
    int max_first = 0;
    for (int w = 0; w < 3; w++) {
      int first = ib.shortb[w];
      if (first > max_first)
        max_first = first;
      for (int b = first; b < 13; b++) {
        // The last short band borrows the position of band 11, and the last long band below that
        // of band 20.
        int pb = b == 12 ? 11 : b;
        const int32_t *k = ratio(sr->s[pb][w], mark_s(pb));
        if (k)
          is_band(l, r, 3 * bd->s[b] + w, bd->s[b + 1] - bd->s[b], 3, k);
      }
    }
    // The long part of a mixed block takes part only if the right channel is empty in the short
    // bands of all three windows.
    if (gr->mixed_block && max_first <= short_from) {
      int nlong = h->lsf ? 6 : 8;
      for (int b = ib.longb; b < nlong; b++) {
        const int32_t *k = ratio(sr->l[b], mark_l(b));
        if (k)
          is_band(l, r, bd->l[b], bd->l[b + 1] - bd->l[b], 1, k);
      }
    }
    return;
  }
  for (int b = ib.longb; b < 22; b++) {
    int pb = b == 21 ? 20 : b;
    const int32_t *k = ratio(sr->l[pb], mark_l(pb));
    if (k)
      is_band(l, r, bd->l[b], bd->l[b + 1] - bd->l[b], 1, k);
  }
}

// No coefficient is -1.0, and cs^2 + ca^2 = 1: with both values below 2^30
// in magnitude the products and their sums fit and nothing saturates.
constexpr bool alias_has_no_minus_one()
{
  for (int i = 0; i < 8; i++)
    if (alias_tab.cs[i] == INT32_MIN || alias_tab.ca[i] == INT32_MIN)
      return false;
  return true;
}
static_assert(alias_has_no_minus_one(), "an alias coefficient is -1.0");

void alias_reduce(int32_t *x, int boundaries)
{
  auto mul = [](int32_t a, int32_t c) { return int32_t((int64_t(a) * c) >> 31); };
  for (int s = 1; s <= boundaries; s++)
    for (int i = 0; i < 8; i++) {
      // Mirror lines around the subband border are rotated together: for s = 1, i = 0 they are 17
      // and 18. Both are read before either is written.
      int32_t lo = x[18 * s - 1 - i];
      int32_t hi = x[18 * s + i];
      int32_t cs = alias_tab.cs[i], ca = alias_tab.ca[i];
      // Adding 2^30 maps -2^30..2^30 - 1 onto values below 2^31, so one comparison of the OR tests
      // both inputs. Larger inputs take the saturating path.
      if (((uint32_t(lo) + (1u << 30)) | (uint32_t(hi) + (1u << 30))) < (1u << 31)) {
        x[18 * s - 1 - i] = mul(lo, cs) - mul(hi, ca);
        x[18 * s + i] = mul(hi, cs) + mul(lo, ca);
      } else {
        x[18 * s - 1 - i] = codec_sub_sat(mul(lo, cs), mul(hi, ca));
        x[18 * s + i] = codec_add_sat(mul(hi, cs), mul(lo, ca));
      }
    }
}

// Subbands holding data after alias reduction may touch their neighbour.
int active_subbands(const int32_t *x)
{
  int last = last_nonzero(x);
  if (last < 0)
    return 0;
  int n = (last + 8) / 18 + 1;
  return n > 32 ? 32 : n;
}

void hybrid(mpadec_state_t *st, int ch, const mpadec_gr_t *g, int count)
{
  int32_t *x = xr[ch];
  // Two overlap buffers alternate: this granule adds the half saved by the previous one and saves
  // its own in the other. The function must therefore run exactly once per channel and granule.
  int t = st->overlap_toggle[ch];
  int32_t *prev = st->overlap[ch][t];
  int32_t *next = st->overlap[ch][t ^ 1];
  st->overlap_toggle[ch] = t ^ 1;
  // Pure short blocks get no alias reduction, and mixed ones only at the border between their two
  // long subbands.
  if (g->block_type != 2)
    alias_reduce(x, count > 0 ? count - 1 : 0);
  else if (g->mixed_block)
    alias_reduce(x, 1);
  for (int sb = 0; sb < 32; sb++) {
    int32_t *out = &tsamp[ch][0][sb];
    // An empty subband needs no transform: its output is the saved overlap alone, and the next
    // overlap is zero. Skipping this would drop the tail of the previous granule.
    if (sb >= count) {
      for (int i = 0; i < 18; i++) {
        out[32 * i] = prev[18 * sb + i];
        next[18 * sb + i] = 0;
      }
    } else if (g->block_type == 2 && !(g->mixed_block && sb < 2)) {
      mpadec_imdct12x3(x + 18 * sb, prev + 18 * sb, next + 18 * sb, out);
    } else {
      // The two long subbands of a mixed block use the window of block type 0.
      int bt = g->block_type == 2 ? 0 : g->block_type;
      mpadec_imdct36(x + 18 * sb, prev + 18 * sb, next + 18 * sb, bt, out);
    }
    if (sb & 1)  // frequency inversion
      for (int i = 1; i < 18; i += 2)
        out[32 * i] = out[32 * i] == INT32_MIN ? INT32_MAX : -out[32 * i];
  }
}

}  // namespace

void mpadec_l3_ms_stereo(int32_t *l, int32_t *r)
{
  // Loud or damaged streams overflow M + S: the sums saturate.
  for (int i = 0; i < 576; i++) {
    int32_t m = l[i], s = r[i];
    l[i] = codec_add_sat(m, s);
    r[i] = codec_sub_sat(m, s);
  }
}

int mpadec_l3_reservoir(mpadec_state_t *st, int32_t main_data_begin)
{
  uint8_t *cur = st->main_buf[st->main_half];
  // Bytes held from before this frame's own main data, which must already be in the buffer. With
  // 900 held and a size of 400, keep is 500, and main_data_begin 120 starts reading at byte 380.
  int32_t keep = st->main_held - st->main_size;
  if (main_data_begin > keep)
    return -1;
  mpadec_set_reader(st, cur + keep - main_data_begin, cur + st->main_held);
  return 0;
}

int mpadec_layer3_decode(mpadec_state_t *st, uint8_t *out, int32_t *pos)
{
  const mpadec_header_t *h = &st->hdr;
  mpadec_sideinfo_t *si = &st->si;
  if (si->bad || mpadec_overrun(st)) {
    st->frame_errors++;
    return 0;  // side information no valid stream carries: the frame is dropped
  }
  // Not enough earlier data is held, as after joining a stream midway: the call returns without
  // output, leaving pos and the error count alone.
  if (mpadec_l3_reservoir(st, si->main_data_begin) < 0)
    return 0;
  int nch = h->channels;
  bool ms = h->mode == 1 && (h->mode_ext & 2);
  bool is = h->mode == 1 && (h->mode_ext & 1);
  int ngr = h->lsf ? 1 : 2;
  const uint8_t *base = mpadec_reader_data(st);
  int32_t bit = 0;
  for (int gr = 0; gr < ngr; gr++) {
    for (int ch = 0; ch < nch; ch++) {
      mpadec_gr_t *g = &si->gr[gr][ch];
      // Each channel starts at the sum of the earlier part2_3_length values, not where the last
      // read stopped, so padding or a damaged channel does not shift the next one.
      set_bitpos(st, base, bit);
      int32_t end = bit + g->part2_3_length;
      int32_t part2 = mpadec_l3_scalefactors(st, &scf[ch], g, gr, ch);
      // The tests run in order: when the scale factors alone exceed the budget, the Huffman
      // decoder is not called.
      if (part2 > g->part2_3_length || mpadec_l3_huffman(st, quant[ch], g, base, end) != 0 ||
          mpadec_overrun(st)) {
        // Bits past the granule's budget or past the main data: this
        // granule and channel are silent, the rest of the frame decodes.
        st->frame_errors++;
        for (int k = 0; k < 576; k++)
          quant[ch][k] = 0;
        // Without this the overrun would carry over and silence the following channels too.
        mpadec_clear_overrun(st);
      }
      bit = end;
      requantise(st, g, &scf[ch], quant[ch], xr[ch], ms && nch == 2);
    }
    const mpadec_gr_t *g0 = &si->gr[gr][0];
    int count[2] = {active_subbands(xr[0]), nch == 2 ? active_subbands(xr[1]) : 0};
    if (nch == 2 && (ms || is)) {
      // Must precede the mid/side step, which writes left-channel content into the right one and
      // would hide where its own data ended.
      is_bounds_t ib = intensity_bounds(st, &si->gr[gr][1]);
      if (ms)
        mpadec_l3_ms_stereo(xr[0], xr[1]);
      if (is)
        intensity(st, &si->gr[gr][1], ib, ms);
      // Stereo processing can fill lines that were empty in one channel, so the counts are taken
      // again and both channels use the larger.
      int c = active_subbands(xr[0]);
      int c1 = active_subbands(xr[1]);
      if (c1 > c)
        c = c1;
      if (count[0] > c)
        c = count[0];
      count[0] = count[1] = c;
    }
    for (int ch = 0; ch < nch; ch++)
      hybrid(st, ch, ch == 0 ? g0 : &si->gr[gr][1], count[ch]);
    // The samples are stored by time slot, so each row feeds one synthesis call. Each slot adds
    // 128 bytes, 2304 for the granule.
    for (int t = 0; t < 18; t++) {
      if (nch == 1) {
        mpadec_synth_mono(st, tsamp[0][t], out, pos);
      } else {
        int32_t p0 = *pos;
        mpadec_synth_channel(st, tsamp[0][t], 0, out, &p0);
        mpadec_synth_channel(st, tsamp[1][t], 1, out, pos);
      }
    }
  }
  return 0;
}
