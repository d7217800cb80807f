// SBR band tables: start and stop bands, the master table, the high- and
// low-resolution tables and the noise-floor table. The geometric tables use
// the same double-precision powers and roundings as the decoders that read
// the header, so both sides derive the very same band borders.
#include <cmath>

#include "aacenc_sbr.h"

namespace {

// Resolves the header's start and stop indices to a band range, cuts that range into a master
// table of borders and derives the other tables from it. The update function drives this in a
// fixed order: start and stop band, master table, high table, low table, noise table; a step that
// fails ends it with 1. The patch builder works afterwards on a finished master table and maps
// high bands to the lower bands they are copied from. A table of n bands holds n + 1 borders.
void sort_ascending(int32_t *v, int n)
{
  int h = 1;
  while (3 * h + 1 < n)
    h = 3 * h + 1;
  for (; h > 0; h /= 3)
    for (int i = h; i < n; i++) {
      int32_t x = v[i];
      int j = i;
      for (; j >= h && v[j - h] > x; j -= h)
        v[j] = v[j - h];
      v[j] = x;
    }
}

// Geometric widths from a to b in n bands, sorted ascending.
void geometric_widths(int32_t *w, int32_t a, int32_t b, int n)
{
  double q = static_cast<double>(b) / a;
  int32_t prev = a;
  for (int k = 0; k < n; k++) {
    // Each border is rounded from its exact power, not from the previous rounded one, so errors do
    // not build up and the widths add up to b - a. For a = 16, b = 32 and n = 2 the borders are 23
    // and 32, the widths 7 and 9.
    int32_t next = static_cast<int32_t>(a * pow(q, static_cast<double>(k + 1) / n) + 0.5);
    w[k] = next - prev;
    prev = next;
  }
  sort_ascending(w, n);
}

}  // namespace

int32_t aacenc_sbr_start_band(int32_t fs, int32_t start_index)
{
  static const int8_t off16[16] = {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7};
  static const int8_t off22[16] = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13};
  static const int8_t off24[16] = {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16};
  static const int8_t off32[16] = {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16};
  static const int8_t off44[16] = {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20};
  static const int8_t off96[16] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24};
  static const int8_t offx[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33};
  if (start_index < 0 || start_index > 15)
    return -1;
  int32_t min;
  const int8_t *o;
  switch (fs) {
  case 16000:
    min = 24;
    o = off16;
    break;
  case 22050:
    min = 17;
    o = off22;
    break;
  case 24000:
    min = 16;
    o = off24;
    break;
  case 32000:
    min = 16;
    o = off32;
    break;
  case 44100:
    min = 12;
    o = off44;
    break;
  case 48000:
    min = 11;
    o = off44;
    break;
  case 64000:
    min = 10;
    o = off44;
    break;
  case 88200:
  case 96000:
    min = 7;
    o = off96;
    break;
  default:
    min = 11;
    o = offx;
    break;
  }
  // At 44100 with index 5 this is 12 + 2 = 14. The lowest band the tables can give is 5, so -1
  // stays distinct as the error value.
  return min + o[start_index];
}

int32_t aacenc_sbr_stop_band(int32_t fs, int32_t stop_index)
{
  static const uint8_t v32[14] = {32, 34, 36, 38, 40, 42, 44, 46, 49, 52, 55, 58, 61, 64};
  static const uint8_t v44[14] = {23, 25, 27, 29, 32, 34, 37, 40, 43, 47, 51, 55, 59, 64};
  static const uint8_t v48[14] = {21, 23, 25, 27, 30, 32, 35, 38, 42, 45, 49, 54, 59, 64};
  const uint8_t *v = fs == 32000 ? v32 : fs == 44100 ? v44 : fs == 48000 ? v48 : nullptr;
  if (!v || stop_index < 0 || stop_index > 13)
    return -1;
  // The steps between the listed bands are sorted before they are summed, so a result can differ
  // from the listed value: at 48000, index 4 gives 21 + 2 + 2 + 2 + 2 = 29, not 30. Index 13 adds
  // all steps and gives 64.
  int32_t d[13];
  for (int i = 0; i < 13; i++)
    d[i] = v[i + 1] - v[i];
  sort_ascending(d, 13);
  int32_t k = v[0];
  for (int i = 0; i < stop_index; i++)
    k += d[i];
  return k;
}

int aacenc_sbr_find_start_stop(int32_t fs, int32_t qmf_bands, int32_t start_index, int32_t stop_index,
                               int32_t rate_mode, int32_t *k0, int32_t *k2)
{
  *k0 = aacenc_sbr_start_band(fs, start_index);
  if (*k0 < 0)
    return 1;
  if (rate_mode == 1 && qmf_bands < 2 * *k0)
    return 1;
  if (stop_index < 14)
    *k2 = aacenc_sbr_stop_band(fs, stop_index);
  else if (stop_index == 14)
    *k2 = 2 * *k0;
  else if (stop_index == 15)
    *k2 = 3 * *k0;
  else
    return 1;
  if (*k2 < 0)
    return 1;
  if (*k2 > qmf_bands)
    *k2 = qmf_bands;
  int32_t d = *k2 - *k0;
  // The widest range allowed shrinks as the rate grows. A width of 0 passes here, but the master
  // table then gets no bands and returns 1.
  if (d < 0 || d > 48 || (fs == 44100 && d > 35) || (fs >= 48000 && d > 32))
    return 1;
  return 0;
}

int aacenc_sbr_master_table(uint8_t *table, int32_t *count, int32_t k0, int32_t k2, int32_t freq_scale,
                            int32_t alter_scale)
{
  int32_t w[64];
  int n = 0;
  if (freq_scale == 0) {
    int32_t dk = alter_scale ? 2 : 1;
    n = 2 * ((k2 - k0) / (2 * dk));
    if (n < 1)
      return 1;
    for (int i = 0; i < n; i++)
      w[i] = dk;
    int32_t diff = k2 - k0 - n * dk;
    int i = diff < 0 ? 0 : n - 1;
    int incr = diff < 0 ? 1 : -1;
    // The slots left over widen the last bands by one each. A range of 11 with dk = 2 gives n = 4
    // and diff = 3, so the widths become 2, 3, 3, 3. If the bands run out first, the test of the
    // last border below returns 1.
    while (diff != 0 && i >= 0 && i < n) {
      w[i] -= incr;
      i += incr;
      diff += incr;
    }
  } else {
    static const int32_t per_octave[4] = {0, 12, 10, 8};
    if (freq_scale < 1 || freq_scale > 3)
      return 1;
    int32_t bands = per_octave[freq_scale];
    double warp = alter_scale ? 1.3 : 1.0;
    // A wide range is split one octave above k0, and only the upper part is thinned by warp. With
    // k0 = 12, k2 = 36 and freq_scale 2, the part from 24 to 36 gets 4 bands with warp 1.3 and 6
    // without.
    bool two = static_cast<double>(k2) / k0 > 2.2449;
    int32_t k1 = two ? 2 * k0 : k2;
    int n0 = 2 * static_cast<int>(bands * log(static_cast<double>(k1) / k0) / (2.0 * log(2.0)) + 0.5);
    if (n0 < 1 || n0 > 48)
      return 1;
    geometric_widths(w, k0, k1, n0);
    // The widths are sorted, so the first one shows whether two borders rounded to the same band.
    // From 10 to 20 in 10 bands, the first two borders both become 11 and this returns 1.
    if (w[0] <= 0)
      return 1;
    n = n0;
    if (two) {
      int n1 = 2 *
               static_cast<int>(bands * log(static_cast<double>(k2) / k1) / (2.0 * log(2.0) * warp) + 0.5);
      if (n1 < 1 || n0 + n1 > 48)
        return 1;
      int32_t *w1 = w + n0;
      geometric_widths(w1, k1, k2, n1);
      // The upper part must not start narrower than the lower part ends. The shortfall is taken
      // from its widest band, which keeps the sum: after a last width of 3, the widths 2, 3, 4, 5
      // become 3, 3, 4, 4.
      if (w1[0] < w[n0 - 1]) {
        int32_t change = w[n0 - 1] - w1[0];
        w1[0] += change;
        w1[n1 - 1] -= change;
        sort_ascending(w1, n1);
      }
      n += n1;
    }
  }
  if (n < 1 || n > 48)
    return 1;
  int32_t b = k0;
  table[0] = static_cast<uint8_t>(k0);
  for (int i = 0; i < n; i++) {
    if (w[i] <= 0)
      return 1;
    b += w[i];
    table[i + 1] = static_cast<uint8_t>(b);
  }
  *count = n;
  // The byte table must end exactly on k2, which catches widths that do not fill the range. The
  // count is already written when this fails.
  return table[n] == k2 ? 0 : 1;
}

int aacenc_sbr_update_freq_tables(aacenc_sbr_t *s, aacenc_sbr_header_t *h, int32_t qmf_bands)
{
  int32_t k0, k2;
  if (aacenc_sbr_find_start_stop(s->sbr_rate, qmf_bands, h->start_freq, h->stop_freq, h->rate_mode, &k0, &k2))
    return 1;
  if (aacenc_sbr_master_table(s->master, &s->n_master, k0, k2, h->freq_scale, h->alter_scale))
    return 1;
  h->xover_band = 0;
  s->n_high = s->n_master;
  for (int i = 0; i <= s->n_high; i++)
    s->high[i] = s->master[i];
  // Low resolution: every other border of the high table.
  bool odd = s->n_high & 1;
  s->n_low = (s->n_high + 1) / 2;
  s->low[0] = s->high[0];
  // Both cases keep the first and last border. Six high bands give borders 0, 2, 4, 6; five give
  // 0, 1, 3, 5, so the odd band stands alone at the bottom.
  for (int i = 1; i <= s->n_low; i++)
    s->low[i] = s->high[odd ? 2 * i - 1 : 2 * i];
  int32_t kx = s->low[0], kend = s->low[s->n_low];
  if (kx + (kend - kx) > qmf_bands || kend - kx > 48)
    return 1;
  // Noise-floor bands.
  int32_t nq = 1;
  if (h->noise_bands > 0) {
    nq = static_cast<int32_t>(h->noise_bands * (log(static_cast<double>(kend) / kx) / log(2.0)) + 0.5);
    if (nq < 1)
      nq = 1;
  }
  if (nq > AACENC_SBR_MAX_NOISE)
    return 1;
  int32_t idx = 0;
  s->noise_table[0] = s->low[0];
  for (int k = 1; k <= nq; k++) {
    // Each step takes an even share of the low bands still left. Eight low bands in three noise
    // bands give the indices 2, 5 and 8; the last step divides by 1 and so lands on the end.
    idx += (s->n_low - idx) / (nq + 1 - k);
    s->noise_table[k] = s->low[idx];
  }
  if (idx != s->n_low)
    return 1;
  s->n_noise = nq;
  s->start_freq_hz = (s->sbr_rate * kx / qmf_bands + 1) >> 1;
  return 0;
}

int aacenc_sbr_patches(aacenc_sbr_patches_t *p, uint8_t *band_map, int32_t patch_source, int32_t kx,
                       int32_t guard_width, const uint8_t *master, int32_t n_master, int32_t fs,
                       int32_t qmf_bands, int32_t offset_base)
{
  int32_t k0 = master[0], usb = master[n_master];
  int32_t msb = patch_source == 1 ? kx : k0;
  int32_t xoff = patch_source == 1 ? 0 : kx - k0;
  // This is the band nearest 16 kHz, 43 for 64 bands at 48000. It is then held within the master
  // table and moved up to the next border.
  int32_t goal = (64000 * qmf_bands / fs + 1) >> 1;
  if (k0 >= goal) {
    goal = k0;
  } else if (usb <= goal) {
    goal = usb;
  } else {
    int i = 0;
    while (i < n_master && master[i] < goal)
      i++;
    goal = master[i];
  }
  // Both patch_source cases start the target at kx; they differ in where the source range ends and
  // in its base.
  int32_t sb = msb + xoff, base = offset_base + xoff;
  int n = 0;
  // Each round either adds a patch or moves the goal to usb; a few more
  // than the patch limit cannot happen with valid tables.
  for (int round = 0; sb < usb; round++) {
    if (n >= AACENC_SBR_MAX_PATCHES || round > 4 * AACENC_SBR_MAX_PATCHES)
      return 1;
    int32_t guard = sb;
    sb += guard_width;
    int32_t target = sb;
    int32_t bands = goal - sb;
    if (msb - base <= bands) {
      int32_t cand = msb + ((sb - base) & ~1);
      int32_t border;
      if (cand < master[0]) {
        border = master[0];
      } else if (cand > usb) {
        border = usb;
      } else {
        int i = n_master;
        while (i > 0 && master[i] > cand)
          i--;
        border = master[i];
      }
      bands = border - sb;
    }
    // Rounding up to an even offset keeps source and target bands of equal parity and the source's
    // end at or below msb. For a target end of 21 and msb of 12, the offset is 10 and the source
    // ends at 11.
    int32_t offset = (sb + bands - msb + 1) & ~1;
    if (bands > 0) {
      p->guard_start[n] = guard;
      p->target_start[n] = target;
      p->source_start[n] = sb - offset;
      p->source_stop[n] = sb - offset + bands;
      sb += bands;
      n++;
    } else {
      sb = guard;
    }
    if (sb - goal < 3 && goal - sb < 3)
      goal = usb;
  }
  if (n > 1 && p->source_stop[n - 1] - p->source_start[n - 1] < 3)
    n--;
  p->count = n;
  for (int i = 0; i < 64; i++)
    band_map[i] = static_cast<uint8_t>(i);
  // The map starts as identity, so bands outside the patches keep their own index. Guard bands are
  // marked as having no source.
  for (int i = 0; i < n; i++) {
    for (int k = p->guard_start[i]; k < p->target_start[i]; k++)
      band_map[k] = AACENC_SBR_NO_SOURCE;
    for (int k = 0; k < p->source_stop[i] - p->source_start[i]; k++) {
      int32_t src = p->source_start[i] + k;
      band_map[p->target_start[i] + k] = static_cast<uint8_t>(src < 0 ? 0 : src);
    }
  }
  return 0;
}
