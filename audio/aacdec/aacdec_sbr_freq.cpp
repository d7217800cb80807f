// SBR frequency band tables: master table from the header, the high- and
// low-resolution tables, noise floor bands, patches and limiter bands.
// Integer only: powers and logarithms are compared in the log domain (Q28).
#include "aacdec_sbr_dec.h"

namespace {

const int32_t Q28 = 1 << 28;

// The integer part is the position of the top bit. Squaring m doubles its logarithm, so a square
// of 2 or more makes the next fraction bit 1, and m is halved back into range. For x = 3, n is 1
// and m is 1.5; the square 2.25 sets bit 27 and leaves 1.125, so the result starts as 1.5 on the
// way to 1.585. x must stay below 256, as n = 8 would overflow the Q28 result.
constexpr int32_t log2_of(uint32_t x)
{
  int n = 0;
  while ((x >> (n + 1)) != 0)
    n++;
  uint64_t m = static_cast<uint64_t>(x) << (30 - n);  // Q30 in [1, 2)
  int32_t r = n << 28;
  for (int bit = 27; bit >= 0; bit--) {
    m = (m * m) >> 30;
    if (m >= (2ull << 30)) {
      m >>= 1;
      r |= 1 << bit;
    }
  }
  return r;
}

}  // namespace

struct log2_table_t {
  int32_t v[256];
  constexpr log2_table_t() : v()
  {
    for (uint32_t x = 1; x < 256; x++)
      v[x] = log2_of(x);
  }
};
namespace {

constexpr log2_table_t log2_table;

}  // namespace

int32_t aacdec_sbr_log2_q28(uint32_t x) { return x == 0 || x > 255 ? -1 : log2_table.v[x]; }

namespace {

// An argument outside 1..255 yields -1, which looks like a tiny logarithm inside a sum, so callers
// must keep to that range.
inline int32_t lg(int x) { return aacdec_sbr_log2_q28(static_cast<uint32_t>(x)); }

// NINT(a * (b / a)^(k / n)) for 1 <= a <= b <= 64.
int nint_power(int a, int b, int k, int n)
{
  // Both sides are scaled by n, so no division loses precision. For a = 8, b = 32, k = 1, n = 2
  // the limit is 2 octaves: m = 15 still passes with 1.91, m = 16 stops with 2.09, and the result
  // is 16. With k = n the result is exactly b.
  int64_t lhs = static_cast<int64_t>(k) * (lg(b) - lg(a));
  int m = a;
  // m + 1 is reached when m + 0.5 <= value, i.e. n * (log2(2m + 1) - 1 - log2 a) <= k * D.
  while (m < 127 && static_cast<int64_t>(n) * (lg(2 * m + 1) - Q28 - lg(a)) <= lhs)
    m++;
  return m;
}

}  // namespace

void aacdec_sbr_shell_sort(uint8_t *v, int n)
{
  int gap = 1;
  while (gap * 3 + 1 < n)
    gap = gap * 3 + 1;
  for (; gap > 0; gap /= 3) {
    for (int i = gap; i < n; i++) {
      uint8_t t = v[i];
      int j = i;
      for (; j >= gap && v[j - gap] > t; j -= gap)
        v[j] = v[j - gap];
      v[j] = t;
    }
  }
}

namespace {

const int8_t start_offset[5][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},  // 16000
    {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},   // 22050
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},   // 24000
    {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},   // 32000
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},   // 44100, 48000
};

int rate_row(int32_t rate)
{
  switch (rate) {
  case 16000: return 0;
  case 22050: return 1;
  case 24000: return 2;
  case 32000: return 3;
  case 44100:
  case 48000: return 4;
  default: return -1;
  }
}

// Rounds to nearest for a >= 0 and b > 0.
int rounded_div(int64_t a, int64_t b) { return static_cast<int>((2 * a + b) / (2 * b)); }

}  // namespace

int aacdec_sbr_start_stop(const aacdec_sbr_header_t *h, int32_t out_rate, int *k0, int *k2)
{
  int row = rate_row(out_rate);
  if (row < 0 || h->start_freq > 15 || h->stop_freq > 15)
    return -1;
  // A subband is out_rate / 128 Hz wide, so this turns a frequency into a subband number: 4000 Hz
  // at 44100 is 11.6, giving 12.
  int start_min = rounded_div((out_rate < 32000 ? 3000 : 4000) * 128, out_rate);
  int stop_min = rounded_div((out_rate < 32000 ? 6000 : 8000) * 128, out_rate);
  *k0 = start_min + start_offset[row][h->start_freq];
  if (h->stop_freq == 14) {
    *k2 = 2 * *k0;
  } else if (h->stop_freq == 15) {
    *k2 = 3 * *k0;
  } else {
    // The 13 widths between stop_min and 64 are sorted, so a stop code adds up that many of the
    // narrowest ones. Code 0 stays at stop_min and code 13 reaches 64.
    uint8_t dk[13];
    int prev = stop_min;
    for (int i = 0; i < 13; i++) {
      int v = nint_power(stop_min, 64, i + 1, 13);
      dk[i] = static_cast<uint8_t>(v - prev);
      prev = v;
    }
    aacdec_sbr_shell_sort(dk, 13);
    *k2 = stop_min;
    for (int i = 0; i < h->stop_freq; i++)
      *k2 += dk[i];
  }
  if (*k2 > 64)
    *k2 = 64;
  return 0;
}

namespace {

// Band widths of numbands bands from a to b on a logarithmic scale, sorted.
void log_widths(uint8_t *dk, int a, int b, int bands)
{
  // The last rounded border is b itself, so the widths add up to b - a, and sorting keeps that
  // sum.
  int prev = a;
  for (int k = 0; k < bands; k++) {
    int v = nint_power(a, b, k + 1, bands);
    dk[k] = static_cast<uint8_t>(v - prev);
    prev = v;
  }
  aacdec_sbr_shell_sort(dk, bands);
}

int master_table(aacdec_sbr_tables_t *t, const aacdec_sbr_header_t *h)
{
  int k0 = t->k0, k2 = t->k2;
  uint8_t dk[AACDEC_SBR_MAX_MASTER + 1];
  int n;
  if (h->freq_scale == 0) {
    int step = h->alter_scale ? 2 : 1;
    n = h->alter_scale ? 2 * ((k2 - k0) / 4) : 2 * ((k2 - k0) / 2);
    if (n <= 0 || n > AACDEC_SBR_MAX_MASTER)
      return -1;
    for (int k = 0; k < n; k++)
      dk[k] = static_cast<uint8_t>(step);
    // Rounding n down to an even count leaves up to three subbands over, which widen the topmost
    // bands by one each. With k0 = 10, k2 = 35 and step 2, n is 12, one subband is left and the
    // last band becomes 3 wide.
    int diff = k2 - (k0 + n * step);
    int incr = diff > 0 ? -1 : 1, k = diff > 0 ? n - 1 : 0;
    while (diff != 0 && k >= 0 && k < n) {
      dk[k] = static_cast<uint8_t>(dk[k] - incr);
      k += incr;
      diff += incr;
    }
  } else {
    static const int bands_of[4] = {0, 12, 10, 8};
    int bands = bands_of[h->freq_scale & 3];
    // Above a ratio of 2.2449 the range splits at k1 = 2 * k0, so the lower region is exactly one
    // octave.
    int two = static_cast<int64_t>(k2) * 10000 > static_cast<int64_t>(k0) * 22449;
    int k1 = two ? 2 * k0 : k2;
    // Half the band count is rounded and then doubled, which keeps n0 even: 12 bands per octave
    // from 16 to 24 is 7.02, half of it rounds to 4, and n0 is 8.
    int n0 = 2 * static_cast<int>((static_cast<int64_t>(bands) * (lg(k1) - lg(k0)) + Q28) /
                                  (2 * static_cast<int64_t>(Q28)));
    if (n0 <= 0 || n0 > AACDEC_SBR_MAX_MASTER)
      return -1;
    log_widths(dk, k0, k1, n0);
    n = n0;
    if (two) {
      // The factor 10 against 13 divides the upper region's band density by 1.3. One octave at 12
      // bands gives n1 = 12 without alter_scale and 10 with it.
      int64_t num = static_cast<int64_t>(bands) * (lg(k2) - lg(k1)) * (h->alter_scale ? 10 : 13);
      int n1 = 2 *
               static_cast<int>((num + 13 * static_cast<int64_t>(Q28)) / (26 * static_cast<int64_t>(Q28)));
      if (n1 < 0 || n0 + n1 > AACDEC_SBR_MAX_MASTER)
        return -1;
      if (n1 > 0) {
        uint8_t *dk1 = dk + n0;
        log_widths(dk1, k1, k2, n1);
        // Widths must not shrink across the split. The narrowest upper band borrows from the
        // widest, so the sum holds: after a 4, the widths 3, 4, 5, 6 become 4, 4, 5, 5.
        if (dk1[0] < dk[n0 - 1]) {
          int change = dk[n0 - 1] - dk1[0];
          dk1[0] = static_cast<uint8_t>(dk1[0] + change);
          dk1[n1 - 1] = static_cast<uint8_t>(dk1[n1 - 1] - change);
          aacdec_sbr_shell_sort(dk1, n1);
        }
      }
      n = n0 + n1;
    }
  }
  t->f_master[0] = static_cast<uint8_t>(k0);
  for (int k = 0; k < n; k++) {
    // A zero width would repeat a border, and a width that went negative above has wrapped to more
    // than 64.
    if (dk[k] == 0 || dk[k] > 64)
      return -1;
    t->f_master[k + 1] = static_cast<uint8_t>(t->f_master[k] + dk[k]);
  }
  t->n_master = static_cast<uint8_t>(n);
  return 0;
}

int patches(aacdec_sbr_tables_t *t)
{
  int k0 = t->k0, kx = t->kx, m = t->m, nm = t->n_master;
  int msb = k0, usb = kx, np = 0, sb = 0;
  uint8_t count_of[AACDEC_SBR_MAX_PATCHES + 1], start_of[AACDEC_SBR_MAX_PATCHES + 1];
  // The subband nearest 16 kHz, 46 at 44100. A range reaching beyond it first aims for a patch
  // ending at the first master border from there up.
  int goal = rounded_div(2048000, t->out_rate);
  int k = nm;
  if (goal < kx + m) {
    k = 0;
    while (k < nm && t->f_master[k] < goal)
      k++;
  }
  for (int guard = 0; guard < 64; guard++) {
    int j = k + 1, odd;
    do {
      j--;
      sb = t->f_master[j];
      // odd makes the distance from source to target subband even. With k0 = 8, usb = 16 and sb =
      // 22, odd is 0, six subbands are copied from 2 on, and the shift is 14.
      odd = (sb - 2 + k0) & 1;
    } while (j > 0 && sb > k0 - 1 + msb - odd);
    int count = sb - usb > 0 ? sb - usb : 0;
    if (count > 0) {
      if (np > AACDEC_SBR_MAX_PATCHES)
        return -1;  // one more may still be dropped below
      count_of[np] = static_cast<uint8_t>(count);
      start_of[np] = static_cast<uint8_t>(k0 - odd - count);
      usb = msb = sb;
      np++;
    } else {
      // Nothing above usb could be reached from this source limit; raising it to kx lets the next
      // pass go higher.
      msb = kx;
    }
    if (t->f_master[k] - sb < 3)
      k = nm;
    if (sb == kx + m)
      break;
  }
  if (sb != kx + m)
    return -1;
  // A last patch under three subbands is dropped if others exist, so the patch counts may then add
  // up to less than m.
  if (np > 1 && count_of[np - 1] < 3)
    np--;
  if (np == 0 || np > AACDEC_SBR_MAX_PATCHES)
    return -1;
  for (int i = 0; i < np; i++) {
    t->patch_count[i] = count_of[i];
    t->patch_start[i] = start_of[i];
  }
  t->n_patches = static_cast<uint8_t>(np);
  return 0;
}

// Any patch border, the first (kx) and the last (kx + M) included: the
// limiter never removes the ends of the SBR range.
int is_patch_border(const uint8_t *pb, int np, int v)
{
  for (int i = 0; i <= np; i++)
    if (pb[i] == v)
      return 1;
  return 0;
}

void limiter_table(aacdec_sbr_tables_t *t, int limiter_bands)
{
  if (limiter_bands == 0) {
    t->f_limit[0] = t->f_low[0];
    t->f_limit[1] = t->f_low[t->n_low];
    t->n_limit = 1;
    return;
  }
  static const int tenths[4] = {0, 12, 20, 30};
  uint8_t pb[AACDEC_SBR_MAX_PATCHES + 1];
  pb[0] = t->kx;
  for (int i = 0; i < t->n_patches; i++)
    pb[i + 1] = static_cast<uint8_t>(pb[i] + t->patch_count[i]);
  uint8_t *lim = t->f_limit;
  int n = 0;
  // At most 25 low borders and 5 inner patch borders are merged, which fits f_limit.
  for (int i = 0; i <= t->n_low; i++)
    lim[n++] = t->f_low[i];
  for (int i = 1; i < t->n_patches; i++)
    lim[n++] = pb[i];
  aacdec_sbr_shell_sort(lim, n);
  int nr = n - 1, k = 1;
  auto remove = [&](int at) {
    for (int i = at; i < nr; i++)
      lim[i] = lim[i + 1];
    nr--;
  };
  while (k <= nr) {
    // Neighbours closer than 0.49 of a limiter band are thinned out. At 2 bands per octave, 20 to
    // 23 scores 0.40 and is merged, while 20 to 24 scores 0.53 and stays.
    int64_t oct = static_cast<int64_t>(lg(lim[k]) - lg(lim[k - 1])) * tenths[limiter_bands] * 10;
    if (oct < 49 * static_cast<int64_t>(Q28)) {
      if (lim[k] == lim[k - 1]) {
        remove(k);
      } else if (is_patch_border(pb, t->n_patches, lim[k])) {
        // Two patch borders both stay; otherwise the lower one gives way to the patch border.
        // Index 0 holds kx, itself a patch border, so it is not removed here.
        if (is_patch_border(pb, t->n_patches, lim[k - 1]))
          k++;
        else
          remove(k - 1);
      } else {
        remove(k);
      }
    } else {
      k++;
    }
  }
  t->n_limit = static_cast<uint8_t>(nr);
}

}  // namespace

// The steps build on each other's fields in t, so their order matters, and a failure leaves t
// partly rewritten.
int aacdec_sbr_freq_tables(aacdec_sbr_tables_t *t, const aacdec_sbr_header_t *h, int32_t out_rate)
{
  int k0, k2;
  t->out_rate = out_rate;
  if (aacdec_sbr_start_stop(h, out_rate, &k0, &k2) || k0 < 1 || k2 <= k0)
    return -1;
  t->k0 = static_cast<uint8_t>(k0);
  t->k2 = static_cast<uint8_t>(k2);
  if (master_table(t, h))
    return -1;
  if (h->xover_band >= t->n_master)
    return -1;
  int nh = t->n_master - h->xover_band;
  if (nh > AACDEC_SBR_MAX_HIGH)
    return -1;
  for (int k = 0; k <= nh; k++)
    t->f_high[k] = t->f_master[k + h->xover_band];
  t->n_high = static_cast<uint8_t>(nh);
  t->kx = t->f_high[0];
  t->m = static_cast<uint8_t>(t->f_high[nh] - t->kx);
  // The SBR range starts at most where the core's 32 analysis bands end
  // (kx = 32: the whole core band is kept and patched from).
  if (t->kx > 32)
    return -1;
  int nl = nh / 2 + (nh & 1);
  if (nl <= 0 || nl > AACDEC_SBR_MAX_LOW)
    return -1;
  // Takes every second high border. An odd nh leaves the first low band with a single high band:
  // nh = 5 uses borders 0, 1, 3, 5.
  for (int k = 0; k <= nl; k++)
    t->f_low[k] = t->f_high[k == 0 ? 0 : 2 * k - (nh & 1)];
  t->n_low = static_cast<uint8_t>(nl);
  int nq = static_cast<int>((static_cast<int64_t>(h->noise_bands) * (lg(k2) - lg(t->kx)) + Q28 / 2) >> 28);
  if (nq < 1)
    nq = 1;
  if (nq > AACDEC_SBR_MAX_NOISE)
    return -1;
  int i = 0;
  t->f_noise[0] = t->f_low[0];
  for (int k = 1; k <= nq; k++) {
    // Shares the low bands out evenly, and the final divisor of 1 makes the last border the top: 7
    // low bands in 3 noise bands end at 2, 4 and 7.
    i += (nl - i) / (nq + 1 - k);
    t->f_noise[k] = t->f_low[i];
  }
  t->n_noise = static_cast<uint8_t>(nq);
  if (patches(t))
    return -1;
  limiter_table(t, h->limiter_bands);
  return 0;
}
