// SBR encoder frame: QMF analysis and slot-pair energies, the time grid,
// envelope and noise-floor estimation, delta coding, the SBR element and
// header, and the extension payload with its optional CRC-10, sent one
// frame late so that it meets the core frame that carries the same time.
#include <cstring>

#include "audio/aac_common/aac_sbr_huff.h"
#include "aacenc_core.h"
#include "aacenc_fixed.h"
#include "aacenc_sbr.h"

namespace {

constexpr int32_t kEnergyRef = AACENC_SBR_ENERGY_REF;

using book_t = aacenc_sbr_book_t;

constexpr int32_t kTooMany = AACENC_SBR_TOO_MANY_BITS;
}  // namespace

int32_t aacenc_log2_q16(uint64_t x)
{
  if (x == 0)
    return -(64 << 16);
  int32_t e = 63 - aacenc_clz64(x);
  // Mantissa in [1, 2) as Q30; each squaring yields one fractional bit.
  uint64_t m = e >= 30 ? x >> (e - 30) : x << (30 - e);
  int32_t frac = 0;
  for (int i = 0; i < 16; i++) {
    m = (m * m) >> 30;
    frac <<= 1;
    if (m >= (2ull << 30)) {
      m >>= 1;
      frac |= 1;
    }
  }
  return (e << 16) + frac;
}

void aacenc_sbr_qmf_slot(int16_t *x, const int16_t *in, int32_t stride, int64_t *re_out, int64_t *im_out)
{
  const int16_t *c = aacenc_sbr_qmf_window;
  const int16_t *cs = aacenc_sbr_cos512;
  int64_t u[128];
  memmove(x + 64, x, 576 * sizeof(int16_t));
  for (int n = 0; n < 64; n++)
    x[63 - n] = in[n * stride];
  for (int n = 0; n < 128; n++) {
    int64_t s = 0;
    for (int j = 0; j < 5; j++)
      s += static_cast<int32_t>(x[n + 128 * j]) * c[n + 128 * j];
    u[n] = s >> 15;
  }
  // Samples n and 127 - n meet the same angle with the cosine negated:
  // fold them first, then half the products remain.
  int64_t d[64], a[64];
  for (int n = 0; n < 64; n++) {
    d[n] = u[n] - u[127 - n];
    a[n] = u[n] + u[127 - n];
  }
  for (int k = 0; k < 64; k++) {
    int64_t re = 0, im = 0;
    int32_t step = 2 * k + 1;
    int32_t m = step;  // (2k + 1)(2n + 1) mod 512 for n = 0
    for (int n = 0; n < 64; n++) {
      re += d[n] * cs[m];
      im += a[n] * cs[(m + 384) & 511];  // sin = cos(a - pi/2)
      m = (m + 2 * step) & 511;
    }
    re_out[k] = re >> 15;
    im_out[k] = im >> 15;
  }
}

namespace {

// The slot's complex samples kept for the tonality analysis.
void keep_slot(aacenc_sbr_channel_t *ch, int slot, const int64_t *re, const int64_t *im)
{
  for (int k = 0; k < 64; k++) {
    ch->qmf_re[slot][k] = re[k] > INT32_MAX    ? INT32_MAX
                          : re[k] < -INT32_MAX ? -INT32_MAX
                                               : static_cast<int32_t>(re[k]);
    ch->qmf_im[slot][k] = im[k] > INT32_MAX    ? INT32_MAX
                          : im[k] < -INT32_MAX ? -INT32_MAX
                                               : static_cast<int32_t>(im[k]);
  }
}

void add_energy(aacenc_sbr_channel_t *ch, int slot, const int64_t *re, const int64_t *im)
{
  keep_slot(ch, slot, re, im);
  int64_t *row = ch->energy[slot >> 1];
  for (int k = 0; k < 64; k++) {
    uint64_t e = static_cast<uint64_t>(re[k] * re[k]) + static_cast<uint64_t>(im[k] * im[k]);
    row[k] = (slot & 1) ? row[k] + static_cast<int64_t>(e) : static_cast<int64_t>(e);
  }
}

}  // namespace

void aacenc_sbr_qmf_analysis(aacenc_sbr_channel_t *ch, const int16_t *in, int32_t stride)
{
  int64_t re[64], im[64];
  for (int slot = 0; slot < 32; slot++) {
    aacenc_sbr_qmf_slot(ch->qmf_state, in + slot * 64 * stride, stride, re, im);
    add_energy(ch, slot, re, im);
  }
}

namespace {

// Parametric stereo: both input channels through the QMF bank (the right
// one in the unused second channel's state), their stereo parameters, and
// the down-mix (left + right) / 2 whose energies the SBR channel codes.
void qmf_stereo_downmix(aacenc_sbr_t *s, const int16_t *in, int32_t stride)
{
  int64_t lre[64], lim[64], rre[64], rim[64];
  for (int slot = 0; slot < 32; slot++) {
    const int16_t *x = in + slot * 64 * stride;
    aacenc_sbr_qmf_slot(s->ch[0].qmf_state, x, stride, lre, lim);
    aacenc_sbr_qmf_slot(s->ch[1].qmf_state, x + 1, stride, rre, rim);
    aacenc_ps_accumulate(&s->ps, slot, lre, lim, rre, rim);
    for (int k = 0; k < 64; k++) {
      lre[k] = (lre[k] + rre[k]) >> 1;
      lim[k] = (lim[k] + rim[k]) >> 1;
    }
    add_energy(&s->ch[0], slot, lre, lim);
  }
}

}  // namespace

namespace {

// Energy of QMF bands k0..k1-1 over SBR slots r0..r1-1 of the two-frame
// ring (0..15 the frame whose grid is made, 16..31 its look-ahead).
uint64_t band_energy(const aacenc_sbr_channel_t *ch, int r0, int r1, int k0, int k1)
{
  uint64_t s = 0;
  for (int r = r0; r < r1; r++) {
    const int32_t *row = ch->erow[r];
    int32_t sh = -ch->eexp[r >> 4];
    uint64_t t = 0;
    for (int k = k0; k < k1; k++)
      t += static_cast<uint64_t>(row[k]);
    s += t << sh;
  }
  return s;
}

// The transient pattern after the transient border: 2 slots, then 4.
const int32_t kTranPattern[6] = {0, 2, 4, 0, 0, 0};

// Transient detection and frame splitting of the frame whose energies are
// rows 0..15 of the ring.
void detect_transient(aacenc_sbr_t *s, aacenc_sbr_channel_t *ch)
{
  int32_t kx = s->high[0], usb = s->high[s->n_high];
  aacenc_sbr_transient_detect(ch->erow, ch->eexp[0], ch->eexp[1], &ch->tran, kx, usb, ch->tran_info, 1);
  int32_t band[AACENC_SBR_MAX_BANDS];
  aacenc_sbr_frame_split(ch->erow, ch->eexp[0], ch->eexp[1], &ch->tran, s->high, s->n_high, 1, 16,
                         ch->tran_info, band);
}

void make_grid(aacenc_sbr_channel_t *ch)
{
  int32_t scratch[16];
  ch->frame = *aacenc_sbr_grid_generate(&ch->grid_gen, ch->tran_info, kTranPattern, scratch);
}

}  // namespace

void aacenc_sbr_agree_transients(int32_t *left, int32_t *right)
{
  if (left[1] && right[1]) {
    int32_t pos = right[0] < left[0] ? right[0] : left[0];
    left[0] = right[0] = pos;
  } else if (left[1]) {
    right[0] = left[0];
  } else if (right[1]) {
    // The grid both channels share is the left one's: it carries the
    // right channel's transient, or that attack would be smeared over a
    // whole envelope in both.
    left[0] = right[0];
    left[1] = 1;
  } else {
    int32_t split = right[0] > left[0] ? right[0] : left[0];
    left[0] = right[0] = split;
  }
}

int32_t aacenc_sbr_quantise_energy(uint64_t mean, int32_t amp_res)
{
  int32_t a = amp_res ? 1 : 2;
  int32_t top = amp_res ? 63 : 127;
  int32_t l = aacenc_log2_q16(mean) - kEnergyRef;
  int32_t v = l <= 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(a) * l + 32768) >> 16);
  return v > top ? top : v;
}

namespace {

void estimate_envelopes(aacenc_sbr_t *s, aacenc_sbr_channel_t *ch)
{
  const aacenc_sbr_frame_info_t *f = &ch->frame;
  int32_t a = ch->amp_res ? 1 : 2;
  for (int e = 0; e < f->env_count; e++) {
    int r0 = f->borders[e], r1 = f->borders[e + 1];
    // The envelope before a transient stops one slot short of it, so that
    // the attack's spread in the filter bank does not lift it.
    if (f->tran_env && e + 1 == f->tran_env && r1 - r0 > 1)
      r1--;
    bool hi = f->freq_res[e] != 0;
    const uint8_t *tab = hi ? s->high : s->low;
    int32_t n = hi ? s->n_high : s->n_low;
    for (int j = 0; j < n; j++) {
      int k0 = tab[j], k1 = tab[j + 1];
      // The lowest QMF band of the first band lies at the crossover, where
      // the core's band edge leaves its mark.
      if (j == 0 && k1 - k0 >= (hi ? 2 : 3))
        k0++;
      bool tonal = false;
      for (int i = 0; i < s->n_high; i++)
        if (ch->harmonic[i] && s->high[i] >= tab[j] && s->high[i] < tab[j + 1])
          tonal = true;
      uint64_t mean;
      if (tonal) {
        // A band with a sinusoid: its strongest QMF band, weighted for
        // the decoder, which gives every QMF band of the band this value
        // and then lifts its sinusoid towards their sum.
        uint64_t peak = 0;
        for (int k = k0; k < k1; k++) {
          uint64_t en = band_energy(ch, r0, r1, k, k + 1);
          peak = en > peak ? en : peak;
        }
        // Weights 0.5, 0.25 and 0.2 for bands of one, two and more QMF
        // bands: the tone's level as ffmpeg and faad give it back.
        int32_t w = k1 - k0 == 1 ? 16384 : k1 - k0 == 2 ? 8192 : 6523;  // Q15
        mean = ((peak >> 1) * static_cast<uint64_t>(w) >> 14) / static_cast<uint64_t>(2 * (r1 - r0));
      } else {
        // Mean over the QMF slots (two per row) and bands.
        mean = band_energy(ch, r0, r1, k0, k1) / static_cast<uint64_t>(2 * (r1 - r0) * (k1 - k0));
      }
      ch->env_energy[e][j] = mean;
      ch->env[e][j] = aacenc_sbr_quantise_energy(mean, ch->amp_res);
    }
    if (s->env_compensation && hi)
      aacenc_sbr_env_compensate(ch->env[e], ch->env_comp, s->n_high, a);
  }
}

// Noise-floor levels of the tonality analysis to their codes.
void quantise_noise(aacenc_sbr_t *s, aacenc_sbr_channel_t *ch)
{
  for (int i = 0; i < ch->frame.noise_count; i++)
    for (int b = 0; b < s->n_noise; b++)
      ch->noise[i][b] = aacenc_sbr_noise_value(ch->noise_level[i][b]);
}

int32_t book_bits(const book_t *b, int32_t d)
{
  if (!b->code || d < -b->lav || d > b->lav || !b->len[d + b->lav])
    return kTooMany;
  return b->len[d + b->lav];
}

// Where low-resolution band k meets the previous values, which are kept on
// the high-resolution bands: it is compared with high band first[k] (the
// one that starts with it, as a decoder's time-direction step relates
// them) and afterwards written to every high band it covers, first[k] ..
// first[k + 1] - 1.
struct band_map_t {
  uint8_t first[AACENC_SBR_MAX_BANDS + 1];
};

void low_band_map(const aacenc_sbr_t *s, band_map_t *m)
{
  int32_t i = 0;
  for (int k = 0; k <= s->n_low; k++) {
    while (i < s->n_high && s->high[i] < s->low[k])
      i++;
    m->first[k] = static_cast<uint8_t>(i);
  }
}

// Codes n values in time or frequency direction against the coder's
// previous values: replaces them with the differences (the first value
// stays absolute in frequency direction) and returns the direction. With a
// band map the values are low-resolution bands (see band_map_t).
int32_t code_values(aacenc_sbr_coder_t *c, int32_t *v, int n, const book_t *tb, const book_t *fb,
                    int32_t start_bits, int32_t bias_q15, const band_map_t *map = nullptr)
{
  // Keep neighbouring steps inside the frequency book.
  for (int k = n - 2; k >= 0; k--)
    if (v[k] < v[k + 1] - fb->lav)
      v[k] = v[k + 1] - fb->lav;
  for (int k = 1; k < n; k++)
    if (v[k] < v[k - 1] - fb->lav)
      v[k] = v[k - 1] - fb->lav;
  int32_t fbits = start_bits, tbits = kTooMany;
  for (int k = 1; k < n; k++)
    fbits += book_bits(fb, v[k] - v[k - 1]);
  if (c->update) {
    tbits = 0;
    for (int k = 0; k < n && tbits < kTooMany; k++)
      tbits += book_bits(tb, v[k] - c->prev[map ? map->first[k] : k]);
  }
  bool time = tbits < kTooMany && static_cast<int64_t>(tbits) * bias_q15 / 32768 < fbits;
  int32_t below = 0;
  for (int k = 0; k < n; k++) {
    int32_t x = v[k];
    v[k] = time ? x - c->prev[map ? map->first[k] : k] : k ? x - below : x;
    below = x;
    if (map) {
      for (int i = map->first[k]; i < map->first[k + 1]; i++)
        c->prev[i] = x;
    } else {
      c->prev[k] = x;
    }
  }
  c->update = 1;
  return time ? 1 : 0;
}

}  // namespace

void aacenc_sbr_code_channel(aacenc_sbr_t *s, aacenc_sbr_channel_t *ch, int32_t header)
{
  aacenc_sbr_coder_t *ec = &ch->env_coder, *nc = &ch->noise_coder;
  if (ec->amp_res != ch->amp_res || !ec->f_level)
    aacenc_sbr_set_huffman(ec, nc, ch->amp_res);
  if (!s->delta_time || header)
    ec->update = nc->update = 0;
  const aacenc_sbr_frame_info_t *f = &ch->frame;
  // A balance channel codes half its values (the balance tables' steps
  // are all even) with the balance books.
  int32_t bal = ch->balance;
  const book_t *tb = bal ? ec->t_bal : ec->t_level, *fb = bal ? ec->f_bal : ec->f_level;
  int32_t start_bits = bal ? ec->start_bal : ec->start_level;
  band_map_t map;
  low_band_map(s, &map);
  for (int e = 0; e < f->env_count; e++) {
    int32_t bias = e == 0 ? 32768 + s->coder_edge_first + s->coder_edge_step * ec->time_run : 32768;
    if (bias > 4 * 32768)
      bias = 4 * 32768;
    bool hi = f->freq_res[e] != 0;
    int32_t n = hi ? s->n_high : s->n_low;
    if (bal)
      for (int k = 0; k < n; k++)
        ch->env[e][k] >>= 1;
    ch->env_dir[e] = code_values(ec, ch->env[e], n, tb, fb, start_bits, bias, hi ? nullptr : &map);
  }
  ec->time_run = ch->env_dir[0] ? ec->time_run + 1 : 0;
  tb = bal ? nc->t_bal : nc->t_level;
  fb = bal ? nc->f_bal : nc->f_level;
  start_bits = bal ? nc->start_bal : nc->start_level;
  for (int i = 0; i < f->noise_count; i++) {
    if (bal)
      for (int k = 0; k < s->n_noise; k++)
        ch->noise[i][k] >>= 1;
    ch->noise_dir[i] = code_values(nc, ch->noise[i], s->n_noise, tb, fb, start_bits, 32768);
  }
}

namespace {

void put(aacenc_bitbuf_t *b, uint32_t v, int n) { aacenc_write_bits(b, v, n); }

void aacenc_sbr_write_header(aacenc_bitbuf_t *b, const aacenc_sbr_header_t *h)
{
  put(b, static_cast<uint32_t>(h->amp_res), 1);
  put(b, static_cast<uint32_t>(h->start_freq), 4);
  put(b, static_cast<uint32_t>(h->stop_freq), 4);
  put(b, static_cast<uint32_t>(h->xover_band), 3);
  put(b, 0, 2);
  put(b, static_cast<uint32_t>(h->header_extra_1), 1);
  put(b, static_cast<uint32_t>(h->header_extra_2), 1);
  if (h->header_extra_1) {
    put(b, static_cast<uint32_t>(h->freq_scale), 2);
    put(b, static_cast<uint32_t>(h->alter_scale), 1);
    put(b, static_cast<uint32_t>(h->noise_bands), 2);
  }
  if (h->header_extra_2) {
    put(b, static_cast<uint32_t>(h->limiter_bands), 2);
    put(b, static_cast<uint32_t>(h->limiter_gains), 2);
    put(b, static_cast<uint32_t>(h->interpol_freq), 1);
    put(b, static_cast<uint32_t>(h->smoothing_mode), 1);
  }
}

void write_grid(aacenc_bitbuf_t *b, const aacenc_sbr_channel_t *ch)
{
  aacenc_sbr_write_grid(b, &ch->grid_gen.grid);
}

void aacenc_sbr_write_dtdf(aacenc_bitbuf_t *b, const aacenc_sbr_channel_t *ch)
{
  for (int e = 0; e < ch->frame.env_count; e++)
    put(b, static_cast<uint32_t>(ch->env_dir[e]), 1);
  for (int i = 0; i < ch->frame.noise_count; i++)
    put(b, static_cast<uint32_t>(ch->noise_dir[i]), 1);
}

void write_invf(aacenc_bitbuf_t *b, const aacenc_sbr_t *s, const aacenc_sbr_channel_t *ch)
{
  for (int i = 0; i < s->n_noise; i++)
    put(b, static_cast<uint32_t>(ch->invf[i]), 2);
}

void write_codes(aacenc_bitbuf_t *b, const int32_t *v, int n, int32_t dir, const book_t *tb, const book_t *fb,
                 int32_t start_bits)
{
  for (int k = 0; k < n; k++) {
    if (!dir && k == 0) {
      put(b, static_cast<uint32_t>(v[0]), start_bits);
      continue;
    }
    const book_t *bk = dir ? tb : fb;
    int32_t i = v[k] + bk->lav;
    put(b, bk->code[i], bk->len[i]);
  }
}

void aacenc_sbr_write_envelope(aacenc_bitbuf_t *b, const aacenc_sbr_t *s, const aacenc_sbr_channel_t *ch)
{
  const aacenc_sbr_coder_t *c = &ch->env_coder;
  for (int e = 0; e < ch->frame.env_count; e++)
    write_codes(b, ch->env[e], ch->frame.freq_res[e] ? s->n_high : s->n_low, ch->env_dir[e],
                ch->balance ? c->t_bal : c->t_level, ch->balance ? c->f_bal : c->f_level,
                ch->balance ? c->start_bal : c->start_level);
}

void aacenc_sbr_write_noise(aacenc_bitbuf_t *b, const aacenc_sbr_t *s, const aacenc_sbr_channel_t *ch)
{
  const aacenc_sbr_coder_t *c = &ch->noise_coder;
  for (int i = 0; i < ch->frame.noise_count; i++)
    write_codes(b, ch->noise[i], s->n_noise, ch->noise_dir[i], ch->balance ? c->t_bal : c->t_level,
                ch->balance ? c->f_bal : c->f_level, ch->balance ? c->start_bal : c->start_level);
}

void aacenc_sbr_write_sinusoids(aacenc_bitbuf_t *b, const aacenc_sbr_t *s, const aacenc_sbr_channel_t *ch)
{
  put(b, static_cast<uint32_t>(ch->add_harmonic), 1);
  if (ch->add_harmonic)
    for (int j = 0; j < s->n_high; j++)
      put(b, ch->harmonic[j], 1);
}

// Extended data of the single-channel element: the parametric-stereo data
// behind its size in bytes.
void aacenc_sbr_write_extended(aacenc_bitbuf_t *b, aacenc_sbr_t *s, int32_t header)
{
  if (!s->ps.enabled) {
    put(b, 0, 1);
    return;
  }
  uint8_t area[128] = {};
  aacenc_bitbuf_t pb;
  aacenc_bitbuf_create(&pb, area, sizeof(area), 0);
  int32_t bits = aacenc_ps_write(&s->ps, &pb, header);
  int32_t n = (bits + 7) >> 3;
  if (n == 0) {
    put(b, 0, 1);
    return;
  }
  put(b, 1, 1);
  if (n <= 14) {
    put(b, static_cast<uint32_t>(n), 4);
  } else {
    put(b, 15, 4);
    put(b, static_cast<uint32_t>(n - 15), 8);
  }
  for (int32_t i = 0; i < bits; i++)
    put(b, static_cast<uint32_t>(area[i >> 3] >> (7 - (i & 7))) & 1, 1);
  put(b, 0, 8 * n - bits);
}

void aacenc_sbr_write_data(aacenc_bitbuf_t *b, aacenc_sbr_t *s, int32_t header)
{
  const aacenc_sbr_channel_t *l = &s->ch[0], *r = &s->ch[1];
  put(b, 0, 1);  // no extra data
  if (s->channels == 1) {
    write_grid(b, l);
    aacenc_sbr_write_dtdf(b, l);
    write_invf(b, s, l);
    aacenc_sbr_write_envelope(b, s, l);
    aacenc_sbr_write_noise(b, s, l);
    aacenc_sbr_write_sinusoids(b, s, l);
    aacenc_sbr_write_extended(b, s, header);
    return;
  } else if (s->coupling) {
    // Level and balance share the left channel's grid and inverse
    // filtering.
    put(b, 1, 1);
    write_grid(b, l);
    aacenc_sbr_write_dtdf(b, l);
    aacenc_sbr_write_dtdf(b, r);
    write_invf(b, s, l);
    aacenc_sbr_write_envelope(b, s, l);
    aacenc_sbr_write_noise(b, s, l);
    aacenc_sbr_write_envelope(b, s, r);
    aacenc_sbr_write_noise(b, s, r);
    aacenc_sbr_write_sinusoids(b, s, l);
    aacenc_sbr_write_sinusoids(b, s, r);
  } else {
    put(b, 0, 1);  // independent channels
    write_grid(b, l);
    write_grid(b, r);
    aacenc_sbr_write_dtdf(b, l);
    aacenc_sbr_write_dtdf(b, r);
    write_invf(b, s, l);
    write_invf(b, s, r);
    aacenc_sbr_write_envelope(b, s, l);
    aacenc_sbr_write_envelope(b, s, r);
    aacenc_sbr_write_noise(b, s, l);
    aacenc_sbr_write_noise(b, s, r);
    aacenc_sbr_write_sinusoids(b, s, l);
    aacenc_sbr_write_sinusoids(b, s, r);
  }
  put(b, 0, 1);  // no extended data
}

void put_bits_at(uint8_t *buf, int32_t pos, uint32_t v, int n)
{
  for (int i = n - 1; i >= 0; i--, pos++) {
    uint8_t m = static_cast<uint8_t>(0x80 >> (pos & 7));
    if ((v >> i) & 1)
      buf[pos >> 3] |= m;
    else
      buf[pos >> 3] &= static_cast<uint8_t>(~m);
  }
}

}  // namespace

int32_t aacenc_sbr_count_cpe_bits(aacenc_sbr_t *s)
{
  // Nothing is stored past a buffer's end, but every bit is counted.
  uint8_t area[1];
  aacenc_bitbuf_t b;
  aacenc_bitbuf_create(&b, area, sizeof(area), 0);
  aacenc_sbr_write_data(&b, s, 0);
  return b.bits_written;
}

uint32_t aacenc_sbr_crc10(const uint8_t *bytes, int32_t first_bit, int32_t bits)
{
  uint32_t reg = 0;
  for (int32_t i = 0; i < bits; i++) {
    int32_t p = first_bit + i;
    uint32_t bit = (bytes[p >> 3] >> (7 - (p & 7))) & 1;
    uint32_t top = (reg >> 9) & 1;
    reg = (reg << 1) & 0xffff;
    if (top != bit)
      reg ^= 0x233;
  }
  return reg & 0x3ff;
}

int aacenc_sbr_encode_frame(aacenc_sbr_t *s, const int16_t *in, int32_t stride, int32_t *payload_bytes,
                            uint8_t *payload, int32_t force_header)
{
  // Header repetition.
  aacenc_sbr_hdr_rep_t *hr = &s->hdr_rep;
  hr->send_header = hr->counter == 0 ? 1 : 0;
  if (hr->period == 0)
    hr->counter = 1;
  else
    hr->counter = (hr->counter + 1) % hr->period;
  if (force_header)
    hr->send_header = 1;

  for (int c = 0; c < s->channels; c++) {
    aacenc_sbr_channel_t *ch = &s->ch[c];
    if (s->ps.enabled)
      qmf_stereo_downmix(s, in, stride);
    else
      aacenc_sbr_qmf_analysis(ch, in + c, stride);
    aacenc_sbr_energy_rows(ch);
    detect_transient(s, ch);
  }
  // A pair always coded as level and balance has one grid, made from the
  // transients of both channels.
  bool shared_grid = s->channels == 2 && s->stereo_mode == 2;
  // Each channel's tonality analysis goes by its own attack.
  const int32_t detected[2] = {s->ch[0].tran_info[1], s->ch[1].tran_info[1]};
  if (shared_grid)
    aacenc_sbr_agree_transients(s->ch[0].tran_info, s->ch[1].tran_info);
  for (int c = 0; c < s->channels; c++) {
    aacenc_sbr_channel_t *ch = &s->ch[c];
    if (c == 1 && shared_grid) {
      ch->grid_gen = s->ch[0].grid_gen;
      ch->frame = s->ch[0].frame;
    } else {
      make_grid(ch);
    }
    // A single FIXFIX envelope is always sent at 1.5 dB.
    ch->amp_res = ch->grid_gen.grid.frame_class == AACENC_SBR_FIXFIX && ch->frame.env_count == 1
                      ? 0
                      : s->header.amp_res;
    // The tonality of the grid's frame, whose quota blocks the last call
    // made; the transient as a slot of that frame.
    const aacenc_sbr_tran_info_t tran = {detected[c] ? ch->tran_info[0] + ch->grid_gen.middle : 0,
                                         detected[c]};
    memset(ch->noise_level, 0, sizeof(ch->noise_level));
    aacenc_sbr_tonality_correction(&ch->ton, ch->invf, &ch->frame, ch->noise_level, &ch->add_harmonic,
                                   ch->harmonic, ch->env_comp, &tran, s->high, s->n_high, ch->mh_mode);
    // This frame's quota blocks, for the next call.
    aacenc_sbr_tonality_quotas(&ch->ton, ch->qmf_re, ch->qmf_im, s->high[s->n_high], ch->qmf_exp);
    estimate_envelopes(s, ch);
    quantise_noise(s, ch);
  }
  // The delta coders' references as the decoders have them: put back when
  // this frame's payload does not fit and is dropped.
  aacenc_sbr_coder_t kept[2][2];
  aacenc_ps_history_t ps_kept;
  for (int c = 0; c < s->channels; c++) {
    kept[c][0] = s->ch[c].env_coder;
    kept[c][1] = s->ch[c].noise_coder;
  }
  aacenc_ps_save_history(&s->ps, &ps_kept);
  s->coupling = aacenc_sbr_code_stereo(s, hr->send_header);

  aacenc_sbr_payload_t *cur = &s->current;
  memset(cur->bytes, 0, sizeof(cur->bytes));
  aacenc_bitbuf_t b;
  int32_t limit = s->payload_limit;
  if (limit <= 0 || limit > AACENC_SBR_PAYLOAD_BYTES)
    limit = AACENC_SBR_PAYLOAD_BYTES;
  aacenc_bitbuf_create(&b, cur->bytes, limit, 0);
  put(&b, hr->crc ? 14 : 13, 4);
  if (hr->crc)
    put(&b, 0, 10);
  put(&b, static_cast<uint32_t>(hr->send_header), 1);
  if (hr->send_header)
    aacenc_sbr_write_header(&b, &s->header);
  aacenc_sbr_write_data(&b, s, hr->send_header);
  // This frame's energies become the next frame's grid frame; its stereo
  // parameters are sent with the next payload, beside the envelopes of the
  // same time.
  for (int c = 0; c < s->channels; c++)
    aacenc_sbr_energy_rotate(&s->ch[c]);
  if (s->ps.enabled)
    aacenc_ps_analyse(&s->ps);
  while (b.bits_written & 7)
    put(&b, 0, 1);
  cur->bits = b.overflow ? 0 : b.bits_written;
  if (b.overflow) {
    for (int c = 0; c < s->channels; c++) {
      s->ch[c].env_coder = kept[c][0];
      s->ch[c].noise_coder = kept[c][1];
    }
    aacenc_ps_restore_history(&s->ps, &ps_kept);
  } else {
    s->header.prev_coupling = s->coupling;
  }
  if (hr->crc && cur->bits)
    put_bits_at(cur->bytes, 4, aacenc_sbr_crc10(cur->bytes, 14, cur->bits - 14), 10);

  // The payload leaves AACENC_SBR_DELAY frames late; until then the first
  // frame's payload is sent again.
  if (s->delayed_count < AACENC_SBR_DELAY) {
    s->delayed[s->delayed_count++] = *cur;
    *cur = s->delayed[0];
  } else {
    aacenc_sbr_payload_t fresh = *cur;
    *cur = s->delayed[0];
    for (int i = 0; i + 1 < AACENC_SBR_DELAY; i++)
      s->delayed[i] = s->delayed[i + 1];
    s->delayed[AACENC_SBR_DELAY - 1] = fresh;
  }
  const aacenc_sbr_payload_t *send = cur;
  int32_t len = send->bits / 8;
  if (len > AACENC_SBR_PAYLOAD_BYTES)
    len = 0;
  s->payload_bytes = len;
  s->frame_count++;
  if (payload) {
    *payload_bytes = len;
    memcpy(payload, send->bytes, static_cast<size_t>(len));
  }
  return 0;
}
