// Channel elements: ics_info, section data, scale factors, pulse and TNS
// data, spectral data and inverse quantisation into band mantissas and
// band exponents.
#include <cstring>
#include "aacdec.h"
#include "audio/aac_common/aac_swb.h"
#include "aacdec_tables.h"

struct codebook_t {
  int8_t dim;        // values per codeword
  int8_t is_signed;  // values carry their sign in the codeword
  int8_t mod;        // values per dimension in the index
  int8_t off;        // index value of 0
  const uint16_t *tree;
  const uint16_t *lut;  // first-level lookup of the tree
};

namespace {

// Leaves hold the codebook index: values = index digits in base `mod`, less `off`.
const codebook_t codebooks[12] = {
    {0, 0, 0, 0, nullptr, nullptr},
    {4, 1, 3, 1, aacdec_hcb1, aacdec_hlut1},
    {4, 1, 3, 1, aacdec_hcb2, aacdec_hlut2},
    {4, 0, 3, 0, aacdec_hcb3, aacdec_hlut3},
    {4, 0, 3, 0, aacdec_hcb4, aacdec_hlut4},
    {2, 1, 9, 4, aacdec_hcb5, aacdec_hlut5},
    {2, 1, 9, 4, aacdec_hcb6, aacdec_hlut6},
    {2, 0, 8, 0, aacdec_hcb7, aacdec_hlut7},
    {2, 0, 8, 0, aacdec_hcb8, aacdec_hlut8},
    {2, 0, 13, 0, aacdec_hcb9, aacdec_hlut9},
    {2, 0, 13, 0, aacdec_hcb10, aacdec_hlut10},
    {2, 0, 17, 0, aacdec_hcb11, aacdec_hlut11},
};

// The tree walk of a code word from node on, two bits a step.
int huff_walk(aacdec_bs_t *bs, const uint16_t *tree, int node, int step)
{
  for (; step < 16; step++) {
    uint16_t e = tree[node * 4 + static_cast<int>(aacdec_getbits(bs, 2))];
    if (e & 1) {
      if (e & 2)
        aacdec_skipbits(bs, -1);
      return e >> 2;
    }
    node = e >> 2;
  }
  return -1;
}

// aacdec_huff_decode(), inline where the spectral loop calls it: a short
// code word from the table of its first 8 bits, a longer one walked on.
[[gnu::always_inline]] inline int huff_decode(aacdec_bs_t *bs, const uint16_t *tree, const uint16_t *lut)
{
  if (lut && !bs->reload && bs->bits_left >= 8) {
    // The first 8 bits at once; the bits past a shorter code word go back.
    uint16_t e = lut[aacdec_getbits(bs, 8)];
    if (e & 0x8000) {
      aacdec_unget8(bs, 8 - ((e >> 11) & 15));
      int v = e & 0x7ff;
      return v == 0x7ff ? 0x3fff : v;
    }
    return huff_walk(bs, tree, e, 4);
  }
  return huff_walk(bs, tree, 0, 0);
}

}  // namespace

int aacdec_huff_decode(aacdec_bs_t *bs, const uint16_t *tree, const uint16_t *lut)
{
  return huff_decode(bs, tree, lut);
}

int32_t aacdec_huff_escape(aacdec_bs_t *bs, int32_t value)
{
  int32_t mag = value < 0 ? -value : value;
  if (mag != 16)
    return value;
  int n = 4;
  // The standard allows at most 8 prefix ones (N = 12, magnitudes up to
  // 8191); a longer prefix is refused before 2^N can overflow.
  while (aacdec_getbits(bs, 1)) {
    if (++n > 12)
      return value < 0 ? -8192 : 8192;
    if (bs->bits_left < 0)
      return 8192;
  }
  int32_t word = static_cast<int32_t>(aacdec_getbits(bs, n));
  mag = (1 << n) + word;
  return value < 0 ? -mag : mag;
}

namespace {

int bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// |q|^(4/3) x 2^(b/4) as a Q30 mantissa m with value = m x 2^(e - 30).
int32_t pow43(int32_t q, int b, int *e)
{
  if (q < 64) {
    // Worked out the same way in advance.
    *e = aacdec_pow43_small_e[64 * b + q];
    return aacdec_pow43_small_m[64 * b + q];
  }
  int L = bit_length(static_cast<uint32_t>(q));
  // q = 2^(L-1) (1 + f): 12 bits of f, 8 select, 4 interpolate.
  uint32_t norm = static_cast<uint32_t>(q) << (31 - L);  // leading one at bit 30
  uint32_t frac = (norm >> 18) & 0xfff;
  int i = static_cast<int>(frac >> 4), r = static_cast<int>(frac & 15);
  int64_t t = aacdec_pow43_tab[i] +
              ((static_cast<int64_t>(aacdec_pow43_tab[i + 1] - aacdec_pow43_tab[i]) * r) >> 4);
  // t = (1+f)^(4/3) / 2^(4/3) in Q31; times 2^(b/4) (Q30) gives Q31.
  int64_t m = (t * aacdec_pow2_quarter[b] + (1 << 29)) >> 30;
  // value = m x 2^-31 x 2^(4/3 L) with 4/3 L split as whole and third.
  // Fold 2^(4L/3) into an integer exponent and a residual 2^(k/3).
  // 2^(k/3) in Q30, rounded up so that exact powers of two (q = 1, 8, 64...)
  // do not fall one step short of their exponent.
  static const int32_t third[3] = {1073741824, 1352829927, 1704458901};
  int num = 4 * L;
  int whole = num / 3, k = num % 3;
  m = (m * third[k] + (1 << 29)) >> 30;  // < 2^32 x 1.6: keep in 64 bits
  // value = m x 2^(whole - 31); normalise m to [2^29, 2^30).
  int ex = whole - 31;
  while (m >= (1 << 30)) {
    m >>= 1;
    ex++;
  }
  while (m && m < (1 << 29)) {
    m <<= 1;
    ex--;
  }
  *e = ex + 30;
  return static_cast<int32_t>(m);
}

}  // namespace

int aacdec_iq_exponent(int32_t q, int b)
{
  if (q == 0)
    return -32;
  int e;
  pow43(q < 0 ? -q : q, b, &e);
  return e;
}

int32_t aacdec_iq_value(int32_t q, int b, int c)
{
  if (q == 0)
    return 0;
  int e;
  int32_t m = pow43(q < 0 ? -q : q, b, &e);
  int sh = e + c + 1;  // m x 2^(e-30) in Q(31+c)
  int32_t v = sh >= 0 ? static_cast<int32_t>(static_cast<int64_t>(m) << sh) : (sh > -32 ? m >> -sh : 0);
  return q < 0 ? -v : v;
}

int aacdec_ics_info(aacdec_bs_t *bs, aacdec_ics_info_t *info)
{
  info->reserved_bit = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  info->window_sequence = static_cast<uint8_t>(aacdec_getbits(bs, 2));
  info->window_shape = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  const aac_swb_row_t &row = *aac_swb_for_index(info->sf_index & 15);
  if (info->window_sequence == AACDEC_EIGHT_SHORT) {
    info->max_sfb = static_cast<uint8_t>(aacdec_getbits(bs, 4));
    info->grouping = static_cast<uint8_t>(aacdec_getbits(bs, 7));
    info->num_swb = row.short_count;
    info->num_groups = 1;
    info->group_len[0] = 1;
    for (int bit = 6; bit >= 0; bit--) {
      if (info->grouping & (1 << bit)) {
        info->group_len[info->num_groups - 1]++;
      } else {
        info->group_len[info->num_groups++] = 1;
      }
    }
  } else {
    info->max_sfb = static_cast<uint8_t>(aacdec_getbits(bs, 6));
    if (aacdec_getbits(bs, 1))
      return AAC_DEC_UNIMPLEMENTED_PREDICTION;
    info->num_swb = row.long_count;
    info->num_groups = 1;
    info->group_len[0] = 1;
  }
  // A band count beyond the rate's table would index past the band offsets.
  if (info->max_sfb > info->num_swb)
    return AAC_DEC_DECODE_FRAME_ERROR;
  info->valid = 1;
  return AAC_DEC_OK;
}

namespace {

int read_sections(aacdec_bs_t *bs, aacdec_channel_t *ch)
{
  const aacdec_ics_info_t &ics = ch->ics;
  int is_short = ics.window_sequence == AACDEC_EIGHT_SHORT;
  int len_bits = is_short ? 3 : 5, esc = (1 << len_bits) - 1;
  for (int g = 0; g < ics.num_groups; g++) {
    int k = 0;
    uint8_t *cb = &ch->cb[g * 16];
    while (k < ics.max_sfb) {
      int c = static_cast<int>(aacdec_getbits(bs, 4));
      int len = 0, inc;
      do {
        inc = static_cast<int>(aacdec_getbits(bs, len_bits));
        len += inc;
        if (bs->bits_left < 0)
          return AAC_DEC_DECODE_FRAME_ERROR;
      } while (inc == esc);
      if (k + len > ics.max_sfb)
        return AAC_DEC_DECODE_FRAME_ERROR;
      if (c == 12 && len)
        return AAC_DEC_INVALID_CODE_BOOK;
      for (int i = 0; i < len; i++)
        cb[k++] = static_cast<uint8_t>(c);
    }
    for (int b = ics.max_sfb; b < (is_short ? 16 : 64); b++)
      cb[b] = 0;
  }
  return AAC_DEC_OK;
}

int read_scalefactors(aacdec_bs_t *bs, aacdec_channel_t *ch)
{
  const aacdec_ics_info_t &ics = ch->ics;
  int sf = ch->global_gain, is_pos = 0, noise = ch->global_gain - 90;
  int noise_first = 1;
  for (int g = 0; g < ics.num_groups; g++) {
    for (int b = 0; b < ics.max_sfb; b++) {
      int i = g * 16 + b;
      int c = ch->cb[i];
      if (c == 0) {
        ch->sf[i] = 0;
      } else if (c == 14 || c == 15) {
        is_pos += huff_decode(bs, aacdec_hcb_sf, aacdec_hlut_sf) - 60;
        ch->sf[i] = static_cast<int16_t>(is_pos - 100);
      } else if (c == 13) {
        if (noise_first) {
          noise += static_cast<int>(aacdec_getbits(bs, 9)) - 256;
          noise_first = 0;
        } else {
          noise += huff_decode(bs, aacdec_hcb_sf, aacdec_hlut_sf) - 60;
        }
        ch->sf[i] = static_cast<int16_t>(noise);
        aacdec_map_set(ch->noise_map, i);
      } else {
        sf += huff_decode(bs, aacdec_hcb_sf, aacdec_hlut_sf) - 60;
        if (sf < 0 || sf > 255)
          return AAC_DEC_DECODE_FRAME_ERROR;
        ch->sf[i] = static_cast<int16_t>(sf - 100);
      }
    }
  }
  return AAC_DEC_OK;
}

// Pulses are read for both window kinds; only long windows apply them, so
// only there must they start in a band of the rate and stay inside the
// 1024 lines.
int aacdec_read_pulse(aacdec_bs_t *bs, aacdec_channel_t *ch)
{
  aacdec_pulse_t &p = ch->pulse;
  p.present = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (!p.present)
    return AAC_DEC_OK;
  p.number = static_cast<uint8_t>(aacdec_getbits(bs, 2));
  p.start_sfb = static_cast<uint8_t>(aacdec_getbits(bs, 6));
  for (int i = 0; i <= p.number; i++) {
    p.offset[i] = static_cast<uint8_t>(aacdec_getbits(bs, 5));
    p.amp[i] = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  }
  if (!aacdec_ics_window_is_long(&ch->ics))
    return AAC_DEC_OK;
  if (p.start_sfb >= ch->ics.num_swb)
    return AAC_DEC_DECODE_FRAME_ERROR;
  int k = aacdec_swb_offsets(&ch->ics)[p.start_sfb];
  for (int i = 0; i <= p.number; i++) {
    k += p.offset[i];
    if (k >= 1024)
      return AAC_DEC_DECODE_FRAME_ERROR;
  }
  return AAC_DEC_OK;
}

// Moves each pulse position's quantised value away from zero by its amplitude.
void aacdec_apply_pulse(const aacdec_pulse_t *p, const int16_t *off, int32_t *q)
{
  int k = off[p->start_sfb];
  for (int i = 0; i <= p->number; i++) {
    k += p->offset[i];
    q[k] += q[k] > 0 ? p->amp[i] : -p->amp[i];
  }
}

int aacdec_read_tns(aacdec_bs_t *bs, aacdec_channel_t *ch)
{
  const aacdec_ics_info_t &ics = ch->ics;
  int is_short = ics.window_sequence == AACDEC_EIGHT_SHORT;
  int nw = aacdec_ics_num_windows(&ics);
  for (int w = 0; w < nw; w++) {
    int n = static_cast<int>(aacdec_getbits(bs, is_short ? 1 : 2));
    ch->tns.n_filt[w] = static_cast<int8_t>(n);
    if (!n)
      continue;
    int coef_res = static_cast<int>(aacdec_getbits(bs, 1));
    int top = ics.num_swb;
    for (int f = 0; f < n; f++) {
      aacdec_tns_filt_t &t = ch->tns.f[w][f];
      int len = static_cast<int>(aacdec_getbits(bs, is_short ? 4 : 6));
      int start = top - len;
      if (start < 0)
        return AAC_DEC_TNS_RANGE_ERROR;
      t.start = static_cast<int8_t>(start);
      t.top = static_cast<int8_t>(top);
      int order = static_cast<int>(aacdec_getbits(bs, is_short ? 3 : 5));
      t.order = static_cast<int8_t>(order > 12 ? 12 : order);
      t.coef_bits = static_cast<int8_t>(coef_res + 3);
      t.dir = 1;
      if (order) {
        t.dir = aacdec_getbits(bs, 1) ? -1 : 1;
        int compress = static_cast<int>(aacdec_getbits(bs, 1));
        int bits = coef_res + 3 - compress;
        for (int i = 0; i < order; i++) {
          int v = static_cast<int>(aacdec_getbits(bs, bits));
          if (v & (1 << (bits - 1)))
            v -= 1 << bits;
          t.coef[i] = static_cast<int8_t>(v);
        }
      }
      top = start;
    }
  }
  return AAC_DEC_OK;
}

// Decodes one band's lines (codewords, signs, escapes) into q[]; returns 0 or an error.
// The four base-3 digits of each index of a four-value codebook, two bits
// each, the first value in the top bits.
struct digits4_t {
  uint8_t d[81];
};
constexpr digits4_t make_digits4()
{
  digits4_t t{};
  for (int i = 0; i < 81; i++)
    t.d[i] = static_cast<uint8_t>((i / 27) << 6 | (i / 9 % 3) << 4 | (i / 3 % 3) << 2 | i % 3);
  return t;
}
constexpr digits4_t digits4 = make_digits4();

// The band's code words of codebook cb, its kind fixed at compile time:
// Dim values a word, their signs in the word or after it, escapes (book 11).
template <int Dim, bool Signed, bool Esc>
int read_band_of(aacdec_bs_t *bs, const codebook_t &cb, int32_t *q, int n)
{
  for (int k = 0; k < n; k += Dim) {
    int idx = huff_decode(bs, cb.tree, cb.lut);
    if (idx < 0 || bs->bits_left < 0)
      return AAC_DEC_DECODE_FRAME_ERROR;
    int v[Dim];
    if constexpr (Dim == 4) {
      if (idx >= 81)
        return AAC_DEC_DECODE_FRAME_ERROR;
      int d = digits4.d[idx];
      v[0] = d >> 6;
      v[1] = (d >> 4) & 3;
      v[2] = (d >> 2) & 3;
      v[3] = d & 3;
    } else {
      v[0] = idx / cb.mod;
      v[1] = idx % cb.mod;
      if (v[0] >= cb.mod)
        return AAC_DEC_DECODE_FRAME_ERROR;
    }
    for (int j = 0; j < Dim; j++)
      v[j] -= cb.off;
    if constexpr (!Signed) {
      // The sign bits of the nonzero values follow in order: read at once.
      int nz = 0;
      for (int j = 0; j < Dim; j++)
        nz += v[j] != 0;
      if (nz) {
        uint32_t signs = aacdec_getbits(bs, nz);
        for (int j = 0; j < Dim; j++)
          if (v[j] && ((signs >> --nz) & 1))
            v[j] = -v[j];
      }
    }
    for (int j = 0; j < Dim; j++) {
      if constexpr (Esc) {
        v[j] = aacdec_huff_escape(bs, v[j]);
        if (v[j] > 8191 || v[j] < -8191)
          return AAC_DEC_DECODE_FRAME_ERROR;
      }
      q[k + j] = v[j];
    }
  }
  return AAC_DEC_OK;
}

int read_band(aacdec_bs_t *bs, int c, int32_t *q, int n)
{
  const codebook_t &cb = codebooks[c];
  if (c == 11)
    return read_band_of<2, false, true>(bs, cb, q, n);
  if (cb.dim == 4)
    return cb.is_signed ? read_band_of<4, true, false>(bs, cb, q, n)
                        : read_band_of<4, false, false>(bs, cb, q, n);
  return cb.is_signed ? read_band_of<2, true, false>(bs, cb, q, n)
                      : read_band_of<2, false, false>(bs, cb, q, n);
}

// Quantised lines of one band to mantissas at the band exponent.
void dequant_band(int32_t *x, int n, int s, int16_t *bexp)
{
  int32_t mx = 0;
  for (int i = 0; i < n; i++) {
    int32_t a = x[i] < 0 ? -x[i] : x[i];
    if (a > mx)
      mx = a;
  }
  if (!mx) {
    *bexp = -128;
    return;
  }
  int b = s & 3, a = s >> 2;
  int E = aacdec_iq_exponent(mx, b);
  *bexp = static_cast<int16_t>(a + E - 30);
  for (int i = 0; i < n; i++)
    x[i] = aacdec_iq_value(x[i], b, -E - 1);
}

int read_spectral(aacdec_bs_t *bs, aacdec_channel_t *ch)
{
  const aacdec_ics_info_t &ics = ch->ics;
  const int16_t *off = aacdec_swb_offsets(&ics);
  int32_t *spectrum = ch->spectrum;
  memset(spectrum, 0, 1024 * sizeof(int32_t));
  for (int i = 0; i < 128; i++)
    ch->bexp[i] = -128;
  if (ics.window_sequence != AACDEC_EIGHT_SHORT) {
    for (int b = 0; b < ics.max_sfb; b++) {
      int c = ch->cb[b];
      if (c == 0 || c > 11)
        continue;
      int r = read_band(bs, c, spectrum + off[b], off[b + 1] - off[b]);
      if (r)
        return r;
    }
    if (ch->pulse.present)
      aacdec_apply_pulse(&ch->pulse, off, spectrum);
    for (int b = 0; b < ics.max_sfb; b++) {
      int c = ch->cb[b];
      if (c == 0 || c > 11)
        continue;
      dequant_band(spectrum + off[b], off[b + 1] - off[b], ch->sf[b], &ch->bexp[b]);
    }
    return AAC_DEC_OK;
  }
  int w0 = 0;
  for (int g = 0; g < ics.num_groups; g++) {
    for (int b = 0; b < ics.max_sfb; b++) {
      int c = ch->cb[g * 16 + b];
      if (c == 0 || c > 11)
        continue;
      int n = off[b + 1] - off[b];
      for (int k = 0; k < ics.group_len[g]; k++) {
        int w = w0 + k;
        int r = read_band(bs, c, spectrum + w * 128 + off[b], n);
        if (r)
          return r;
        dequant_band(spectrum + w * 128 + off[b], n, ch->sf[g * 16 + b], &ch->bexp[w * 16 + b]);
      }
    }
    w0 += ics.group_len[g];
  }
  return AAC_DEC_OK;
}

// The individual_channel_stream after its ics_info, for either window
// kind: sections, scale factors, pulses, TNS, the gain-control flag and
// the spectral data; the first error ends it.
int ics_body(aacdec_bs_t *bs, aacdec_channel_t *ch, int global_gain)
{
  ch->global_gain = static_cast<uint8_t>(global_gain);
  int r;
  if ((r = read_sections(bs, ch)) != 0)
    return r;
  if ((r = read_scalefactors(bs, ch)) != 0)
    return r;
  if ((r = aacdec_read_pulse(bs, ch)) != 0)
    return r;
  ch->tns_present = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (aacdec_tns_present(ch) && (r = aacdec_read_tns(bs, ch)) != 0)
    return r;
  if (aacdec_getbits(bs, 1))
    return AAC_DEC_UNIMPLEMENTED_GAIN_CONTROL_DATA;
  if (bs->bits_left < 0)
    return AAC_DEC_DECODE_FRAME_ERROR;
  return read_spectral(bs, ch);
}

}  // namespace

int aacdec_ics_long(aacdec_bs_t *bs, aacdec_channel_t *ch, int global_gain)
{
  return ics_body(bs, ch, global_gain);
}

int aacdec_ics_short(aacdec_bs_t *bs, aacdec_channel_t *ch, int global_gain)
{
  return ics_body(bs, ch, global_gain);
}

int aacdec_ics(aacdec_bs_t *bs, aacdec_channel_t *ch, int common_window)
{
  int global_gain = static_cast<int>(aacdec_getbits(bs, 8));
  int r;
  if (!common_window && (r = aacdec_ics_info(bs, &ch->ics)) != 0)
    return r;
  return aacdec_ics_window_is_long(&ch->ics) ? aacdec_ics_long(bs, ch, global_gain)
                                             : aacdec_ics_short(bs, ch, global_gain);
}

namespace {

void ics_setup(aacdec_channel_t *ch, const aacdec_stream_info_t *info)
{
  memset(&ch->ics, 0, sizeof ch->ics);
  ch->ics.sf_index = static_cast<uint8_t>(info->sf_index);
  ch->ics.profile = static_cast<uint8_t>(info->profile);
  ch->tns_present = 0;
  ch->pulse.present = 0;
  memset(ch->noise_map, 0, sizeof ch->noise_map);
}

}  // namespace

int aacdec_sce(aacdec_bs_t *bs, aacdec_channel_t *ch, const aacdec_stream_info_t *info, int *tag)
{
  ics_setup(ch, info);
  ch->tag = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  ch->common_window = 0;
  int r = aacdec_ics(bs, ch, 0);
  if (!r)
    *tag = ch->tag;
  return r;
}

namespace {

// ms_mask: 1 gives one bit per group and band (bit g of the band's byte),
// 2 every band of every group, 0 and 3 none.
void aacdec_read_ms_mask(aacdec_bs_t *bs, aacdec_ms_t *ms, int groups, int max_sfb)
{
  ms->present = static_cast<uint8_t>(aacdec_getbits(bs, 2));
  memset(ms->used, 0, sizeof ms->used);
  if (ms->present == 1) {
    for (int g = 0; g < groups; g++)
      for (int b = 0; b < max_sfb; b++)
        if (aacdec_getbits(bs, 1))
          ms->used[b] |= static_cast<uint8_t>(1u << g);
  } else if (ms->present == 2) {
    memset(ms->used, 0xff, sizeof ms->used);
  }
}

}  // namespace

int aacdec_cpe(aacdec_t *d, aacdec_channel_t *pair, int *tag)
{
  aacdec_bs_t *bs = d->bs;
  ics_setup(&pair[0], d->info);
  ics_setup(&pair[1], d->info);
  pair[0].tag = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  int cw = static_cast<int>(aacdec_getbits(bs, 1));
  pair[0].common_window = pair[1].common_window = static_cast<uint8_t>(cw);
  aacdec_ms_t *ms = pair[0].ms;
  memset(ms, 0, sizeof *ms);
  int r;
  if (cw) {
    if ((r = aacdec_ics_info(bs, &pair[0].ics)) != 0)
      return r;
    pair[1].ics = pair[0].ics;
    aacdec_read_ms_mask(bs, ms, pair[0].ics.num_groups, pair[0].ics.max_sfb);
  }
  if ((r = aacdec_ics(bs, &pair[0], cw)) != 0)
    return r;
  // The second channel's stream has a protected region of its own.
  bool crc = d->crc && d->crc->enabled;
  if (crc && aacdec_crc_open(d, 128) != 0)
    return AAC_DEC_DECODE_FRAME_ERROR;
  r = aacdec_ics(bs, &pair[1], cw);
  if (crc)
    aacdec_crc_close(d);
  if (r != 0)
    return r;
  *tag = pair[0].tag;
  return AAC_DEC_OK;
}
