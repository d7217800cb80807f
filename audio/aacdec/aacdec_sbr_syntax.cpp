// SBR bit-stream syntax: the header, the time grid of a channel with its
// frame-info check, and the CRC-10 of a protected payload.
#include "aacdec_sbr_dec.h"

// Returns 1 when a field compared at the end differs from the previous header, or when
// had_valid_tables is zero, and 0 otherwise. The new header is stored in either case.
int aacdec_sbr_header(aacdec_bs_t *bs, aacdec_sbr_header_t *h, int had_valid_tables)
{
  // Parsing fills a copy because the old values in *h are still needed for the comparison below.
  aacdec_sbr_header_t n = *h;
  n.amp_res = static_cast<uint8_t>(aacdec_getbits(bs, 1));     // bs_amp_res
  n.start_freq = static_cast<uint8_t>(aacdec_getbits(bs, 4));  // bs_start_freq
  n.stop_freq = static_cast<uint8_t>(aacdec_getbits(bs, 4));   // bs_stop_freq
  n.xover_band = static_cast<uint8_t>(aacdec_getbits(bs, 3));  // bs_xover_band
  aacdec_getbits(bs, 2);                                       // bs_reserved
  int extra1 = static_cast<int>(aacdec_getbits(bs, 1));        // bs_header_extra_1
  int extra2 = static_cast<int>(aacdec_getbits(bs, 1));        // bs_header_extra_2
  // These defaults are set on every header, so values from an earlier one never carry over. If
  // freq_scale was 1 and this header has no first extra part, it goes back to 2, which counts as a
  // change.
  n.freq_scale = 2, n.alter_scale = 1, n.noise_bands = 2;
  if (extra1) {
    n.freq_scale = static_cast<uint8_t>(aacdec_getbits(bs, 2));   // bs_freq_scale
    n.alter_scale = static_cast<uint8_t>(aacdec_getbits(bs, 1));  // bs_alter_scale
    n.noise_bands = static_cast<uint8_t>(aacdec_getbits(bs, 2));  // bs_noise_bands
  }
  n.limiter_bands = 2, n.limiter_gains = 2, n.interpol_freq = 1, n.smoothing_mode = 1;
  if (extra2) {
    n.limiter_bands = static_cast<uint8_t>(aacdec_getbits(bs, 2));   // bs_limiter_bands
    n.limiter_gains = static_cast<uint8_t>(aacdec_getbits(bs, 2));   // bs_limiter_gains
    n.interpol_freq = static_cast<uint8_t>(aacdec_getbits(bs, 1));   // bs_interpol_freq
    n.smoothing_mode = static_cast<uint8_t>(aacdec_getbits(bs, 1));  // bs_smoothing_mode
  }
  // amp_res, the limiter fields, interpol_freq and smoothing_mode are left out, so a change in
  // those alone returns 0.
  int reset = !had_valid_tables || n.start_freq != h->start_freq || n.stop_freq != h->stop_freq ||
              n.xover_band != h->xover_band || n.freq_scale != h->freq_scale ||
              n.alter_scale != h->alter_scale || n.noise_bands != h->noise_bands;
  *h = n;
  return reset;
}

namespace {

// Smallest width that can hold 0 to n_env: 3 envelopes take 2 bits, 4 take 3. Three bits can also
// carry 5 to 7, so the caller has to check the range.
int pointer_bits(int n_env)
{
  int b = 0;
  while ((1 << b) < n_env + 1)
    b++;
  return b;
}

}  // namespace

// Fields of g are written as they are parsed, so after a return of -1 it may hold a mix of old and
// new values.
int aacdec_sbr_grid(aacdec_bs_t *bs, aacdec_sbr_grid_t *g)
{
  const int slots = 16;
  int cls = static_cast<int>(aacdec_getbits(bs, 2));  // bs_frame_class
  int n_env, ptr = 0;
  int rel0[3] = {}, rel1[3] = {}, nrel0 = 0, nrel1 = 0, start = 0, end = slots;
  g->frame_class = static_cast<uint8_t>(cls);
  if (cls == AACDEC_SBR_FIXFIX) {
    n_env = 1 << aacdec_getbits(bs, 2);  // bs_num_env
    // Must come before the loop, since n_env (1, 2, 4 or 8) indexes the arrays of g.
    if (n_env > AACDEC_SBR_MAX_ENV)
      return -1;
    int res = static_cast<int>(aacdec_getbits(bs, 1));  // bs_freq_res
    for (int e = 0; e < n_env; e++) {
      g->freq_res[e] = static_cast<uint8_t>(res);
      g->border[e] = static_cast<uint8_t>(e * slots / n_env);
    }
    g->border[n_env] = slots;
  } else {
    if (cls != AACDEC_SBR_FIXVAR)
      start = static_cast<int>(aacdec_getbits(bs, 2));  // bs_var_bord_0
    if (cls != AACDEC_SBR_VARFIX)
      end += static_cast<int>(aacdec_getbits(bs, 2));  // bs_var_bord_1
    if (cls != AACDEC_SBR_FIXVAR)
      nrel0 = static_cast<int>(aacdec_getbits(bs, 2));  // bs_num_rel_0
    if (cls != AACDEC_SBR_VARFIX)
      nrel1 = static_cast<int>(aacdec_getbits(bs, 2));  // bs_num_rel_1
    // Each relative border splits off one more envelope.
    n_env = nrel0 + nrel1 + 1;
    if (n_env > AACDEC_SBR_MAX_ENV)
      return -1;
    // The 2-bit codes stand for distances of 2, 4, 6 or 8 slots.
    for (int i = 0; i < nrel0; i++)
      rel0[i] = 2 * static_cast<int>(aacdec_getbits(bs, 2)) + 2;  // bs_rel_bord_0
    for (int i = 0; i < nrel1; i++)
      rel1[i] = 2 * static_cast<int>(aacdec_getbits(bs, 2)) + 2;      // bs_rel_bord_1
    ptr = static_cast<int>(aacdec_getbits(bs, pointer_bits(n_env)));  // bs_pointer
    if (ptr > n_env)
      return -1;
    for (int e = 0; e < n_env; e++) {  // bs_freq_res
      // FIXVAR sends these flags last envelope first: with 3 envelopes the first bit lands in
      // index 2.
      int idx = cls == AACDEC_SBR_FIXVAR ? n_env - 1 - e : e;
      g->freq_res[idx] = static_cast<uint8_t>(aacdec_getbits(bs, 1));
    }
    int b = start;
    g->border[0] = static_cast<uint8_t>(start);
    for (int i = 0; i < nrel0; i++)
      g->border[i + 1] = static_cast<uint8_t>(b += rel0[i]);
    // Trailing borders are measured backwards from the end: end 18 with distances 4 and 2 gives
    // 14, then 12.
    b = end;
    g->border[n_env] = static_cast<uint8_t>(end);
    for (int i = 0; i < nrel1; i++) {
      b -= rel1[i];
      // A negative border would wrap in uint8_t. Clamped to 0 it cannot exceed the border before
      // it, so the final check rejects the grid.
      g->border[n_env - 1 - i] = static_cast<uint8_t>(b < 0 ? 0 : b);
    }
  }
  g->n_env = static_cast<uint8_t>(n_env);
  g->pointer = static_cast<uint8_t>(ptr);
  g->n_noise = static_cast<uint8_t>(n_env > 1 ? 2 : 1);
  g->noise_border[0] = g->border[0];
  g->noise_border[g->n_noise] = g->border[n_env];
  if (g->n_noise == 2) {
    int mid;
    // As ptr is at most n_env, mid stays within 1 to n_env - 1, an inner border. FIXFIX with 4
    // envelopes picks border[2], slot 8.
    if (cls == AACDEC_SBR_FIXFIX)
      mid = n_env / 2;
    else if (cls == AACDEC_SBR_VARFIX)
      mid = ptr == 0 ? 1 : ptr == 1 ? n_env - 1 : ptr - 1;
    else
      mid = ptr > 1 ? n_env + 1 - ptr : n_env - 1;
    g->noise_border[1] = g->border[mid];
  }
  return aacdec_sbr_grid_check(g);
}

int aacdec_sbr_grid_check(const aacdec_sbr_grid_t *g)
{
  // Comes first because both counts are used as indices below.
  if (g->n_env < 1 || g->n_env > AACDEC_SBR_MAX_ENV || g->n_noise < 1 || g->n_noise > 2)
    return -1;
  if (g->border[0] > 3 || g->border[g->n_env] < 16 || g->border[g->n_env] > 19)
    return -1;
  for (int e = 0; e < g->n_env; e++)
    if (g->border[e] >= g->border[e + 1])
      return -1;
  if (g->n_env == 1 && g->n_noise != 1)
    return -1;
  if (g->noise_border[0] != g->border[0] || g->noise_border[g->n_noise] != g->border[g->n_env])
    return -1;
  // The inner noise border, present only with two noise spans, must coincide with an inner
  // envelope border.
  for (int q = 1; q < g->n_noise; q++) {
    int found = 0;
    for (int e = 1; e < g->n_env; e++)
      found |= g->border[e] == g->noise_border[q];
    if (!found || g->noise_border[q] <= g->noise_border[q - 1])
      return -1;
  }
  return 0;
}

// Bitwise, most significant bit first, from a zero register. It consumes n bits of bs, so the
// reader ends up past the covered data.
uint32_t aacdec_sbr_crc10(aacdec_bs_t *bs, int32_t n)
{
  uint32_t crc = 0;
  for (int32_t i = 0; i < n; i++) {
    uint32_t fb = ((crc >> 9) & 1) ^ aacdec_getbits(bs, 1);
    crc = (crc << 1) & 0x3ff;
    // 0x233 holds the polynomial terms below x^10; a single 1 bit yields 0x233.
    if (fb)
      crc ^= 0x233;
  }
  return crc;
}
