// AC-3 channel reconstruction: exponents, delta and parametric bit
// allocation, mantissa unpacking and dequantisation with the block gain,
// dither, coupling, rematrixing and LFE.
#include "audio/codec_common/codec_const_math.h"
#include "ac3dec_internal.h"

namespace {

constexpr int32_t q31(double v) { return codec_cm::to_fixed(v, 31); }

struct levels_t {
  int32_t b1[3], b2[5], b3[7], b4[11], b5[15];
};
constexpr levels_t make_levels()
{
  levels_t t{};
  for (int k = 0; k < 3; k++)
    t.b1[k] = q31((2.0 * k - 2) / 3);
  for (int k = 0; k < 5; k++)
    t.b2[k] = q31((2.0 * k - 4) / 5);
  for (int k = 0; k < 7; k++)
    t.b3[k] = q31((2.0 * k - 6) / 7);
  for (int k = 0; k < 11; k++)
    t.b4[k] = q31((2.0 * k - 10) / 11);
  for (int k = 0; k < 15; k++)
    t.b5[k] = q31((2.0 * k - 14) / 15);
  return t;
}
constexpr levels_t lv = make_levels();
constexpr uint8_t qbits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// Dialogue normalisation by dialnorm d: exponent and Q31 mantissa. Each
// step is 1 dB and every sixth step a factor 2; (7 - d) mod 6 is taken as
// a non-negative remainder.
struct dialnorm_t {
  int8_t e[32];
  int32_t m[32];
};
constexpr dialnorm_t make_dialnorm()
{
  dialnorm_t t{};
  t.e[0] = 0;
  t.m[0] = INT32_MAX;
  t.e[1] = -5;
  t.m[1] = INT32_MAX;
  for (int d = 2; d < 32; d++) {
    t.e[d] = int8_t(-4 + (d - 2) / 6);
    int s = ((7 - d) % 6 + 6) % 6;
    t.m[d] = q31(codec_cm::pow10(-s / 20.0));
  }
  return t;
}
constexpr dialnorm_t dialnorm_tab = make_dialnorm();

// Coupling level adjustment 0.5 x 2^((3 - k) / 12), k = 0..30, and 0.
struct cpl_levels_t {
  int32_t l[32];
};
constexpr cpl_levels_t make_cpl_levels()
{
  cpl_levels_t t{};
  for (int k = 0; k < 31; k++)
    t.l[k] = q31(0.5 * codec_cm::exp2((3 - k) / 12.0));
  t.l[31] = 0;
  return t;
}
constexpr cpl_levels_t cpl_levels = make_cpl_levels();

constexpr int16_t delta_units[8] = {-512, -384, -256, -128, 128, 256, 384, 512};

struct gain_t {
  int32_t m;  // Q31 in [0.5, 1)
  int e;      // exponent
};

gain_t g_cur;

ac3dec_state_t *S() { return &ac3dec_st; }

// 2^(k / 256) / 2 in Q31, k = 0..256, for the gain's fraction of an octave.
struct pow2_tab_t {
  int32_t v[257];
  constexpr pow2_tab_t() : v{}
  {
    for (int k = 0; k <= 256; k++)
      v[k] = codec_cm::to_fixed(codec_cm::exp2(k / 256.0) / 2, 31);
  }
};
constexpr pow2_tab_t pow2_tab;

gain_t block_gain(int32_t log_gain, int dialnorm)
{
  ac3dec_state_t *s = S();
  gain_t g;
  int32_t ip = log_gain >> 27;
  uint32_t frac = uint32_t(log_gain) & ((1u << 27) - 1);
  g.e = 1 + ip;
  // 2^fraction / 2: the table at 8 bits, linear between its entries.
  uint32_t k = frac >> 19, rest = frac & ((1u << 19) - 1);
  int64_t lo = pow2_tab.v[k], hi = pow2_tab.v[k + 1];
  g.m = int32_t(lo + (((hi - lo) * rest) >> 19));
  if (s->compmode != 0) {
    g.e += dialnorm_tab.e[dialnorm & 31];
    g.m = codec_mul_q31(g.m, dialnorm_tab.m[dialnorm & 31]);
  }
  if (s->req->pcm_scale != INT32_MAX)
    g.m = codec_mul_q31(g.m, s->req->pcm_scale);
  if (g.m == 0) {
    g.e = -64;
    return g;
  }
  int n = codec_norm(g.m);
  g.m <<= n;
  g.e -= n;
  return g;
}

// Mantissa q (Q31) with bin exponent ex under gain g and extra exponent x.
// v shifted left by shift, or right by -shift (0 from 32 bits down).
[[gnu::always_inline]] inline int32_t scale_by(int32_t v, int shift)
{
  if (shift <= -32)
    return 0;
  return codec_shift_sat(v, shift);
}

[[gnu::always_inline]] inline int32_t dequant(int32_t q, int ex, const gain_t &g, int x)
{
  return scale_by(codec_mul_q31(q, g.m), g.e + x - ex);
}

// Dither scales by halfrate and by the column of the bin's band.
constexpr int32_t dither_scales[3][3] = {{q31(0.7071), q31(0.7071), q31(0.7071)},
                                         {q31(0.7071), q31(0.7071), q31(0.35)},
                                         {q31(0.5), q31(0.35), q31(0.1)}};

// The next dither value of bin from the generator state x, with the scales
// of the stream's halfrate.
// The generator's next value (x1 + x2) / 65536 in Q31.
inline int32_t next_dither_raw(uint16_t &x)
{
  x = uint16_t(uint32_t(x) * 47989u);
  int32_t x1 = int16_t(x);
  x = uint16_t(uint32_t(x) * 47989u);
  int32_t x2 = int16_t(x);
  return (x1 + x2) * 32768;
}

inline int dither_column(int bin) { return bin < AC3DEC_DITHER_COL1 ? 0 : bin < AC3DEC_DITHER_COL2 ? 1 : 2; }

inline int32_t next_dither(uint16_t &x, const int32_t *scales, int bin)
{
  return codec_mul_q31(next_dither_raw(x), scales[dither_column(bin)]);
}

int32_t dither_value(int bin)
{
  ac3dec_state_t *s = S();
  return next_dither(s->dither, dither_scales[s->halfrate], bin);
}

// The values of each grouped code in turn: three for pointers 1 and 2,
// two for 4.
struct groups_t {
  int32_t g1[27 * 3], g2[125 * 3], g4[121 * 2];
};
constexpr groups_t make_groups()
{
  groups_t t{};
  for (int c = 0; c < 27; c++) {
    t.g1[3 * c] = lv.b1[c / 9];
    t.g1[3 * c + 1] = lv.b1[(c % 9) / 3];
    t.g1[3 * c + 2] = lv.b1[c % 3];
  }
  for (int c = 0; c < 125; c++) {
    t.g2[3 * c] = lv.b2[c / 25];
    t.g2[3 * c + 1] = lv.b2[(c % 25) / 5];
    t.g2[3 * c + 2] = lv.b2[c % 5];
  }
  for (int c = 0; c < 121; c++) {
    t.g4[2 * c] = lv.b4[c / 11];
    t.g4[2 * c + 1] = lv.b4[c % 11];
  }
  return t;
}
constexpr groups_t groups = make_groups();

// The next value of group g: a new code of `bits` bits (at most `last`)
// when none is left, then its `per` values from the table rows in turn.
[[gnu::always_inline]] inline int32_t grouped(ac3dec_reader_t *r, int g, int bits, uint32_t last,
                                              const int32_t *rows, int per)
{
  ac3dec_state_t *s = S();
  if (s->grp_n[g] == 0) {
    uint32_t code = ac3dec_read(r, bits);
    if (code > last)
      code = last, s->bad = 1;
    s->grp_p[g] = rows + per * code;
    s->grp_n[g] = int16_t(per);
  }
  s->grp_n[g]--;
  return *s->grp_p[g]++;
}

// Next mantissa of pointer b (1..15) as a Q31 value, read through r (the
// block's reader or a copy of it held while a run of mantissas is read).
// Grouped codes are shared across the channels of a block: the values left
// of the last code are kept in the state.
[[gnu::always_inline]] inline int32_t read_mantissa(ac3dec_reader_t *r, int b)
{
  switch (b) {
  case 1: return grouped(r, 0, 5, 26, groups.g1, 3);
  case 2: return grouped(r, 1, 7, 124, groups.g2, 3);
  case 4: return grouped(r, 2, 7, 120, groups.g4, 2);
  case 3: {
    uint32_t c = ac3dec_read(r, 3);
    return c < 7 ? lv.b3[c] : 0;
  }
  case 5: {
    uint32_t c = ac3dec_read(r, 4);
    return c < 15 ? lv.b5[c] : 0;
  }
  default: {
    int n = qbits[b];
    uint32_t c = ac3dec_read(r, n);
    return int32_t(c << (32 - n));
  }
  }
}

// The three differentials (0..4, minus 2) of each 7-bit exponent group
// code up to 124.
struct exp_diffs_t {
  int8_t d[125][3];
};
constexpr exp_diffs_t make_exp_diffs()
{
  exp_diffs_t t{};
  for (int c = 0; c < 125; c++) {
    t.d[c][0] = int8_t(c / 25 - 2);
    t.d[c][1] = int8_t((c % 25) / 5 - 2);
    t.d[c][2] = int8_t(c % 5 - 2);
  }
  return t;
}
constexpr exp_diffs_t exp_diffs = make_exp_diffs();

void decode_exponents(int idx, int start)
{
  ac3dec_state_t *s = S();
  ac3dec_expdesc_t *d = &s->expdesc[idx];
  ac3dec_reader_t r = d->pos;  // a private copy: the block's reader stays
  uint8_t *e = s->exps[idx];
  int prev = d->absexp;
  int bin = start;
  if (start == 0)
    e[bin++] = uint8_t(prev);
  for (int g = 0; g < d->ngrps; g++) {
    uint32_t code = ac3dec_read(&r, 7);
    if (code > 124)
      code = 124, s->bad = 1;
    const int8_t *diffs = exp_diffs.d[code];
    for (int k = 0; k < 3; k++) {
      prev += diffs[k];
      if (prev < 0 || prev > 24) {
        s->bad = 1;  // exponents outside 0..24: no valid stream carries them
        prev = prev < 0 ? 0 : 24;
      }
      for (int j = 0; j < d->grpsize && bin < 256; j++)
        e[bin++] = uint8_t(prev);
    }
  }
}

void build_delta(int idx, int16_t *delta)
{
  ac3dec_state_t *s = S();
  for (int b = 0; b < AC3_BA_BANDS; b++)
    delta[b] = 0;
  int band = 0;
  for (int seg = 0; seg < s->deltnseg[idx]; seg++) {
    band += s->deltoffst[idx][seg];
    for (int k = 0; k < s->deltlen[idx][seg]; k++, band++) {
      if (band >= AC3_BA_BANDS) {
        ac3dec_errbits |= 1u << 4;
        s->bad = 1;
        return;
      }
      delta[band] = delta_units[s->deltba[idx][seg]];
    }
  }
}

bool any_snr_offset()
{
  ac3dec_state_t *s = S();
  bool any = s->csnroffst != 0;
  for (int ch = 0; ch < s->nfchans; ch++)
    any |= s->fsnroffst[ch] != 0;
  if (s->cplinu)
    any |= s->cplfsnroffst != 0;
  if (s->lfeon)
    any |= s->lfefsnroffst != 0;
  return any;
}

void allocate(int idx, int start, int end, int fgaincod, int fsnr, bool cpl, const int16_t *delta)
{
  ac3dec_state_t *s = S();
  ac3_ba_params_t p{};
  p.fscod = int16_t(s->fscod);
  p.halfrate = int16_t(s->halfrate);
  p.start = int16_t(start);
  p.end = int16_t(end);
  p.sdecay = int16_t(ac3_ba_slowdec[s->sdcycod] >> s->halfrate);
  p.fdecay = int16_t(ac3_ba_fastdec[s->fdcycod] >> s->halfrate);
  p.sgain = int16_t(ac3_ba_slowgain[s->sgaincod]);
  p.dbknee = int16_t(ac3_ba_dbpbtab[s->dbpbcod]);
  p.floor = ac3_ba_floortab[s->floorcod];
  p.fgain = int16_t(ac3_ba_fastgain[fgaincod]);
  p.snroffset = int16_t((int(s->csnroffst) - 15) * 64 + fsnr * 4);
  p.all_zero = !any_snr_offset();
  if (cpl) {
    p.fastleak = s->cplfleak;
    p.slowleak = s->cplsleak;
  }
  ac3_bitalloc(&p, s->exps[idx], delta, s->bap[idx], nullptr, 0);
}

// Unpacks bins start..end-1 of channel idx into out with the current gain.
void unpack(int idx, int start, int end, int dith, int32_t *out)
{
  ac3dec_state_t *s = S();
  ac3dec_reader_t r = s->rd;  // held locally over the run, then handed back
  const uint8_t *bap = s->bap[idx], *exps = s->exps[idx];
  const gain_t g = g_cur;
  // The dither generator is held locally too, and its three scales carry
  // the gain's mantissa, so that a dithered bin takes one product (no
  // scale is -1.0: the product is plain). A zero mantissa stays 0.
  uint16_t x = s->dither;
  int32_t dscale[3];
  for (int c = 0; c < 3; c++)
    dscale[c] = codec_mul_q31(dither_scales[s->halfrate][c], g.m);
  for (int bin = start; bin < end; bin++) {
    int b = bap[bin];
    int32_t v;
    if (b)
      v = codec_mul_q31(read_mantissa(&r, b), g.m);
    else if (dith)
      v = int32_t((int64_t(next_dither_raw(x)) * dscale[dither_column(bin)]) >> 31);
    else {
      out[bin] = 0;
      continue;
    }
    out[bin] = scale_by(v, g.e - exps[bin]);
  }
  s->dither = x;
  s->rd = r;
}

void coupling_part(int ch, int32_t *out)
{
  ac3dec_state_t *s = S();
  int start = s->cplstrtmant, end = s->cplendmant;
  if (ch == s->first_cpl) {
    // The coupling channel's mantissas follow the first coupled channel.
    if (s->cplexpstr)
      decode_exponents(AC3_CPL, start);
    int16_t delta[AC3_BA_BANDS];
    build_delta(AC3_CPL, delta);
    if (s->cplexpstr || s->baie || s->snroffste || s->cplleake || (s->deltbaie && s->cpldeltbae))
      allocate(AC3_CPL, start, end, s->cplfgaincod, s->cplfsnroffst, true, delta);
    ac3dec_reader_t r = s->rd;
    for (int bin = start; bin < end; bin++) {
      int b = s->bap[AC3_CPL][bin];
      s->cpl_zero[bin] = b == 0;
      s->cpl_q[bin] = b ? read_mantissa(&r, b) : 0;
    }
    s->rd = r;
  }
  for (int sb = s->cplbegf; sb < s->cplendf; sb++) {
    int32_t cm = s->cplco_mant[ch][sb];
    int ce = s->cplco_exp[ch][sb];
    int idx = 15;
    if (s->skip_ch != 7) {
      // Level adjustment from the skip field (weights of the two channels).
      idx = ac3dec_level_index(ch, s->skip_level[sb]);
      if (idx >= 31) {
        ac3dec_errbits |= 1u << 3;
        idx = 31;
      }
    }
    // L[15] x 4 is 1: the exponent - 2 of the adjusted gain.
    int32_t gm = idx == 15 ? cm : codec_mul_q31(cm, cpl_levels.l[idx]);
    int x = 3 - ce + (idx == 15 ? 0 : 2);
    for (int bin = 37 + 12 * sb; bin < 37 + 12 * sb + 12 && bin < end; bin++) {
      int32_t q = s->cpl_zero[bin] ? (s->dithflag[ch] ? dither_value(bin) : 0) : s->cpl_q[bin];
      int32_t v = codec_mul_q31(q, gm);
      out[bin] = dequant(v, s->exps[AC3_CPL][bin], g_cur, x);
    }
  }
}

void decode_channel(int ch, int32_t *out)
{
  ac3dec_state_t *s = S();
  g_cur = block_gain(s->acmod == 0 && ch == 1 ? s->gain_log[1] : s->gain_log[0],
                     s->acmod == 0 && ch == 1 ? s->dialnorm2 : s->dialnorm);
  int end = s->endmant[ch];
  if (s->chexpstr[ch])
    decode_exponents(ch, 0);
  int16_t delta[AC3_BA_BANDS];
  build_delta(ch, delta);
  if (s->chexpstr[ch] || s->baie || s->snroffste || (s->deltbaie && s->deltbae[ch]))
    allocate(ch, 0, end, s->fgaincod[ch], s->fsnroffst[ch], false, delta);
  unpack(ch, 0, end, s->dithflag[ch], out);
  int last = end;
  if (s->cplinu && s->chincpl[ch]) {
    coupling_part(ch, out);
    last = s->cplendmant;
  }
  for (int bin = last; bin < 256; bin++)
    out[bin] = 0;
}

void decode_lfe(int32_t *out)
{
  ac3dec_state_t *s = S();
  g_cur = block_gain(s->gain_log[0], s->dialnorm);
  if (s->lfeexpstr)
    decode_exponents(AC3_LFE, 0);
  if (s->lfeexpstr || s->baie || s->snroffste)
    allocate(AC3_LFE, 0, 7, s->lfefgaincod, s->lfefsnroffst, false, nullptr);
  unpack(AC3_LFE, 0, 7, 0, out);
  for (int bin = 7; bin < 256; bin++)
    out[bin] = 0;
}

void transform(int ch, int32_t *c)
{
  ac3dec_state_t *s = S();
  if (ch < s->nfchans && s->blksw[ch])
    ac3dec_imdct_short(c);
  else
    ac3dec_imdct_long(c);
  ac3dec_accumulate(c, ch);
}

}  // namespace

void ac3dec_rematrix()
{
  ac3dec_state_t *s = S();
  static const int lo[4] = {13, 25, 37, 61}, hi[4] = {25, 37, 61, 253};
  int limit = s->endmant[0] < s->endmant[1] ? s->endmant[0] : s->endmant[1];
  int32_t *l = s->coef[0], *r = s->coef[1];
  for (int b = 0; b < 4; b++) {
    if (!s->rematflg[b])
      continue;
    int e = hi[b] < limit ? hi[b] : limit;
    for (int i = lo[b]; i < e; i++) {
      int32_t a = l[i], c = r[i];
      l[i] = codec_add_sat(a, c);
      r[i] = codec_sub_sat(a, c);
    }
  }
}

void ac3dec_decode_channels()
{
  ac3dec_state_t *s = S();
  s->grp_n[0] = s->grp_n[1] = s->grp_n[2] = 0;
  if (s->acmod == 2 && s->remat_active) {
    decode_channel(0, s->coef[0]);
    decode_channel(1, s->coef[1]);
    ac3dec_rematrix();
    transform(0, s->coef[0]);
    transform(1, s->coef[1]);
  } else {
    for (int ch = 0; ch < s->nfchans; ch++) {
      decode_channel(ch, s->coef[0]);
      transform(ch, s->coef[0]);
    }
  }
  if (s->lfeon) {
    decode_lfe(s->coef[0]);
    transform(s->nfchans, s->coef[0]);
  }
}
