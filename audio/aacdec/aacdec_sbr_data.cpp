// SBR channel elements: grid, delta directions, inverse-filtering modes,
// envelopes, noise floors and sinusoids, delta-decoded against the previous
// frame; dequantisation of the values into pseudo-float energies.
#include <cstring>
#include "aacdec_sbr.h"
#include "aacdec_sbr_dec.h"
#include "audio/codec_common/codec_fixed.h"

// --- pseudo-float -------------------------------------------------------------------

aacdec_sbr_pf_t aacdec_sbr_pf_pow2h(int h)
{
  // 2^(h/2): odd h carries sqrt(2) = 1518500250 / 2^30.
  int fl = h >= 0 ? h / 2 : -((-h + 1) / 2);
  return (h - 2 * fl) ? aacdec_sbr_pf_t{1518500250, fl - 30} : aacdec_sbr_pf_t{1 << 30, fl - 30};
}

// --- element syntax -------------------------------------------------------------------

namespace {

int transient_env(const aacdec_sbr_grid_t *g)
{
  int p = g->pointer, n = g->n_env;
  switch (g->frame_class) {
  case AACDEC_SBR_FIXFIX: return -1;
  case AACDEC_SBR_VARFIX: return p > 1 ? p - 1 : -1;
  default: return p ? n + 1 - p : -1;
  }
}

void read_dtdf(aacdec_bs_t *bs, aacdec_sbr_chdata_t *d)
{
  for (int l = 0; l < d->grid.n_env; l++)
    d->df_env[l] = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  for (int q = 0; q < d->grid.n_noise; q++)
    d->df_noise[q] = static_cast<uint8_t>(aacdec_getbits(bs, 1));
}

void read_invf(aacdec_bs_t *bs, aacdec_sbr_chdata_t *d, int nq)
{
  for (int q = 0; q < nq; q++)
    d->invf[q] = static_cast<uint8_t>(aacdec_getbits(bs, 2));
}

// Envelope value of band k at resolution res taken from an envelope at prev_res.
int16_t mapped(const aacdec_sbr_tables_t *t, const int16_t *prev, int prev_res, int res, int k)
{
  if (res == prev_res)
    return prev[k];
  if (res == 1) {  // high from low: the low band holding the high band's start
    int i = 0;
    while (i + 1 < t->n_low && t->f_low[i + 1] <= t->f_high[k])
      i++;
    return prev[i];
  }
  int i = 0;  // low from high: the high band starting at the same line
  while (i + 1 < t->n_high && t->f_high[i] < t->f_low[k])
    i++;
  return prev[i];
}

// A step read with a code book; a step from the 3 dB frequency balance book
// other than zero is not known and fails the payload.
int step(aacdec_bs_t *bs, const int8_t (*book)[2], int *bad)
{
  int v = aacdec_sbr_huff(book, bs);
  if (book == aacdec_sbr_f_bal_30 && v != 0)
    *bad = 1;
  return v;
}

int start_shift(const aacdec_sbr_chdata_t *d, int prev_end, int amp_res);

int read_envelope(aacdec_sbr_t *s, aacdec_bs_t *bs, aacdec_sbr_chdata_t *d, const aacdec_sbr_chstate_t *st)
{
  const aacdec_sbr_tables_t *t = &s->tables;
  int bal = d->coupling == 2, mul = bal ? 2 : 1;
  const int8_t(*tt)[2], (*ft)[2];
  if (d->amp_res) {
    tt = bal ? aacdec_sbr_t_bal_30 : aacdec_sbr_t_env_30;
    ft = bal ? aacdec_sbr_f_bal_30 : aacdec_sbr_f_env_30;
  } else {
    tt = bal ? aacdec_sbr_t_bal_15 : aacdec_sbr_t_env_15;
    ft = bal ? aacdec_sbr_f_bal_15 : aacdec_sbr_f_env_15;
  }
  int start_bits = (d->amp_res ? 6 : 7) - bal;
  int top = bal ? (d->amp_res ? 24 : 48) : (d->amp_res ? 35 : 70);
  int sum = 0, bad = 0;
  for (int l = 0; l < d->grid.n_env; l++) {
    int res = d->grid.freq_res[l], nb = res ? t->n_high : t->n_low;
    sum += nb;
    if (sum > 240)
      return -1;
    int16_t *e = d->env[l];
    if (!d->df_env[l]) {
      e[0] = static_cast<int16_t>(mul * static_cast<int>(aacdec_getbits(bs, start_bits)));
      for (int k = 1; k < nb; k++)
        e[k] = static_cast<int16_t>(e[k - 1] + mul * step(bs, ft, &bad));
    } else {
      if (!tt)
        return -1;
      const int16_t *prev = l ? d->env[l - 1] : st->last_env;
      int pres = l ? d->grid.freq_res[l - 1] : st->last_res;
      for (int k = 0; k < nb; k++)
        e[k] = static_cast<int16_t>(mapped(t, prev, pres, res, k) + mul * aacdec_sbr_huff(tt, bs));
    }
    for (int k = 0; k < nb; k++) {
      if (e[k] < 0)
        e[k] = 0;
      if (e[k] > top)
        return -1;
    }
  }
  d->env0_shift = static_cast<int8_t>(start_shift(d, st->last_end, d->amp_res));
  return bad ? -1 : 0;
}

// When the first envelope starts elsewhere than the previous frame ended
// (prev_end - 16 in this frame's slots), its energy is spread over the
// slots from the previous end to its second border: the values are
// corrected by log2(coded length) - log2(played length), in steps of the
// amplitude resolution (two per octave at 1.5 dB, one at 3 dB), rounded.
// A balance channel carries ratios, which need no correction.
int start_shift(const aacdec_sbr_chdata_t *d, int prev_end, int amp_res)
{
  int start = prev_end - 16, b0 = d->grid.border[0], b1 = d->grid.border[1];
  if (d->coupling == 2 || start < 0 || start == b0 || b1 - start <= 0)
    return 0;
  int64_t diff = static_cast<int64_t>(aacdec_sbr_log2_q28(static_cast<uint32_t>(b1 - b0))) -
                 aacdec_sbr_log2_q28(static_cast<uint32_t>(b1 - start));
  diff *= amp_res ? 1 : 2;
  int64_t half = static_cast<int64_t>(1) << 27;
  return static_cast<int>(diff >= 0 ? (diff + half) >> 28 : -((-diff + half) >> 28));
}

int read_noise(aacdec_sbr_t *s, aacdec_bs_t *bs, aacdec_sbr_chdata_t *d, const aacdec_sbr_chstate_t *st)
{
  int bal = d->coupling == 2, mul = bal ? 2 : 1, nq = s->tables.n_noise;
  const int8_t(*tt)[2] = bal ? aacdec_sbr_t_nbal_30 : aacdec_sbr_t_noise_30;
  const int8_t(*ft)[2] = bal ? aacdec_sbr_f_bal_30 : aacdec_sbr_f_env_30;
  int bad = 0;
  for (int q = 0; q < d->grid.n_noise; q++) {
    int16_t *n = d->noise[q];
    if (!d->df_noise[q]) {
      n[0] = static_cast<int16_t>(mul * static_cast<int>(aacdec_getbits(bs, 5)));
      for (int k = 1; k < nq; k++)
        n[k] = static_cast<int16_t>(n[k - 1] + mul * step(bs, ft, &bad));
    } else {
      const int16_t *prev = q ? d->noise[q - 1] : st->last_noise;
      for (int k = 0; k < nq; k++)
        n[k] = static_cast<int16_t>(prev[k] + mul * aacdec_sbr_huff(tt, bs));
    }
    for (int k = 0; k < nq; k++)
      n[k] = n[k] < 0 ? 0 : n[k] > 35 ? 35 : n[k];
  }
  return bad ? -1 : 0;
}

void read_sinusoids(aacdec_bs_t *bs, aacdec_sbr_chdata_t *d, int nh)
{
  d->add_harmonic_flag = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  memset(d->add_harmonic, 0, sizeof d->add_harmonic);
  if (d->add_harmonic_flag)
    for (int k = 0; k < nh; k++)
      d->add_harmonic[k] = static_cast<uint8_t>(aacdec_getbits(bs, 1));
}

int read_grid(aacdec_sbr_t *s, aacdec_bs_t *bs, aacdec_sbr_chdata_t *d)
{
  if (aacdec_sbr_grid(bs, &d->grid))
    return -1;
  d->la = static_cast<int8_t>(transient_env(&d->grid));
  // A single fixed envelope is always coded at 1.5 dB.
  d->amp_res = d->grid.frame_class == AACDEC_SBR_FIXFIX && d->grid.n_env == 1 ? 0 : s->header.amp_res;
  return 0;
}

// Extended data: the first parametric-stereo extension of a single-channel
// element is read (the mode becomes mono with PS); the rest is skipped.
int extended_data(aacdec_bs_t *bs, aacdec_sbr_t *s, int allow_ps)
{
  if (!aacdec_getbits(bs, 1))
    return 0;  // bs_extended_data
  int cnt = static_cast<int>(aacdec_getbits(bs, 4));
  if (cnt == 15)
    cnt += static_cast<int>(aacdec_getbits(bs, 8));
  int left = 8 * cnt, ps_done = 0;
  while (left > 7) {
    int id = static_cast<int>(aacdec_getbits(bs, 2));
    left -= 2;
    if (id == 2 && allow_ps && !ps_done && (s->ext_mode == 1 || s->ext_mode == 4)) {
      left -= aacdec_ps_data(&s->ps, bs, left);
      s->ext_mode = 4;
      ps_done = 1;
    } else {
      aacdec_skipbits(bs, left);
      left = 0;
    }
  }
  if (left < 0)
    return -1;
  if (left > 0)
    aacdec_skipbits(bs, left);
  return bs->bits_left < 0 ? -1 : 0;
}

}  // namespace

int aacdec_sbr_channel_data(aacdec_sbr_t *s, aacdec_bs_t *bs, int pair, int ch, int allow_ps)
{
  aacdec_sbr_chdata_t *a = &s->parsed[ch];
  int nq = s->tables.n_noise, nh = s->tables.n_high;
  if (!pair) {
    if (aacdec_getbits(bs, 1))
      aacdec_getbits(bs, 4);  // bs_data_extra, bs_reserved
    a->coupling = 0;
    if (read_grid(s, bs, a))
      return -1;
    read_dtdf(bs, a);
    read_invf(bs, a, nq);
    if (read_envelope(s, bs, a, &s->ch[ch]) || read_noise(s, bs, a, &s->ch[ch]))
      return -1;
    read_sinusoids(bs, a, nh);
    return extended_data(bs, s, allow_ps);
  }
  aacdec_sbr_chdata_t *b = &s->parsed[1];
  if (aacdec_getbits(bs, 1))
    aacdec_getbits(bs, 8);  // bs_data_extra, two reserved nibbles
  int coupling = static_cast<int>(aacdec_getbits(bs, 1));
  a->coupling = static_cast<uint8_t>(coupling ? 1 : 0);
  b->coupling = static_cast<uint8_t>(coupling ? 2 : 0);
  if (coupling) {
    if (read_grid(s, bs, a))
      return -1;
    b->grid = a->grid;
    b->la = a->la;
    b->amp_res = a->amp_res;
    read_dtdf(bs, a);
    read_dtdf(bs, b);
    read_invf(bs, a, nq);
    memcpy(b->invf, a->invf, sizeof a->invf);
    if (read_envelope(s, bs, a, &s->ch[0]) || read_noise(s, bs, a, &s->ch[0]))
      return -1;
    if (read_envelope(s, bs, b, &s->ch[1]) || read_noise(s, bs, b, &s->ch[1]))
      return -1;
  } else {
    if (read_grid(s, bs, a) || read_grid(s, bs, b))
      return -1;
    read_dtdf(bs, a);
    read_dtdf(bs, b);
    read_invf(bs, a, nq);
    read_invf(bs, b, nq);
    if (read_envelope(s, bs, a, &s->ch[0]) || read_envelope(s, bs, b, &s->ch[1]))
      return -1;
    if (read_noise(s, bs, a, &s->ch[0]) || read_noise(s, bs, b, &s->ch[1]))
      return -1;
  }
  read_sinusoids(bs, a, nh);
  read_sinusoids(bs, b, nh);
  return extended_data(bs, s, 0);
}

// --- dequantisation -------------------------------------------------------------------

void aacdec_sbr_dequant(const aacdec_sbr_t *s, const aacdec_sbr_chdata_t *d, const aacdec_sbr_chdata_t *bal,
                        aacdec_sbr_pf_t env[][64], aacdec_sbr_pf_t noise[][AACDEC_SBR_MAX_NOISE], int right)
{
  const aacdec_sbr_tables_t *t = &s->tables;
  int a2 = d->amp_res ? 2 : 1;  // halves per step: 2^(v / 2) at 1.5 dB, 2^v at 3 dB
  aacdec_sbr_pf_t one = {1 << 30, -30};
  for (int l = 0; l < d->grid.n_env; l++) {
    int nb = d->grid.freq_res[l] ? t->n_high : t->n_low;
    for (int k = 0; k < nb; k++) {
      int v = d->env[l][k] + (l == 0 ? d->env0_shift : 0);
      if (v < 0)
        v = 0;
      if (!bal) {
        env[l][k] = aacdec_sbr_pf_pow2h(a2 * v + 12);  // 64 x 2^(v a)
        continue;
      }
      // Level and balance: left = 2^(v a + 7) / (1 + 2^((pan - b) a)), right = left x 2^((pan - b) a).
      int pan = d->amp_res ? 12 : 24;
      aacdec_sbr_pf_t t1 = aacdec_sbr_pf_pow2h(a2 * v + 14);
      aacdec_sbr_pf_t t2 = aacdec_sbr_pf_pow2h(a2 * (pan - bal->env[l][k]));
      aacdec_sbr_pf_t left = aacdec_sbr_pf_div(t1, aacdec_sbr_pf_add(one, t2));
      env[l][k] = right ? aacdec_sbr_pf_mul(left, t2) : left;
    }
  }
  for (int q = 0; q < d->grid.n_noise; q++) {
    for (int k = 0; k < t->n_noise; k++) {
      if (!bal) {
        noise[q][k] = aacdec_sbr_pf_pow2h(2 * (6 - d->noise[q][k]));
        continue;
      }
      aacdec_sbr_pf_t t1 = aacdec_sbr_pf_pow2h(2 * (7 - d->noise[q][k]));
      aacdec_sbr_pf_t t2 = aacdec_sbr_pf_pow2h(2 * (12 - bal->noise[q][k]));
      aacdec_sbr_pf_t left = aacdec_sbr_pf_div(t1, aacdec_sbr_pf_add(one, t2));
      noise[q][k] = right ? aacdec_sbr_pf_mul(left, t2) : left;
    }
  }
}
