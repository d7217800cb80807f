// Noiseless coding: Huffman bit counts per band and codebook, sectioning of
// a channel's bands into runs of one codebook, and the scale-factor bits.
#include <cstring>

#include "audio/aac_common/aac_huff_tables.h"
#include "aacenc_core.h"

namespace {

// Prices quantized spectra in the Huffman books and looks for a cheap sectioning.
// aacenc_count_channel_bits drives it: for each window group it fills a table of bits per band and
// book, lets section_group merge bands into sections, and then walks the coded sections for the
// scale-factor differences. The sectioning works inside that table and appends to the section
// record, whose counters are reset first. This constant marks an impossible choice; two of them
// still add without overflow, and sat_add holds sums to it.
const int32_t INVALID_BITS = 0x1FFFFFFF;

}  // namespace

int32_t aacenc_scf_delta_bits(int32_t diff)
{
  // Differences of -60 to 60 map to entries 0 to 120; a wider step makes the whole channel's total
  // invalid.
  if (diff < -60 || diff > 60)
    return INVALID_BITS;
  return aac_huff_len_sf[diff + 60];
}

int32_t aacenc_side_bits(int window_sequence, int count)
{
  // 4 bits name the book, then length fields of 3 or 5 bits follow, where a full field of 7 or 31
  // calls for another: 30 long bands take 9 bits, 31 take 14.
  return window_sequence == AACENC_SHORT ? 4 + 3 * (count / 7 + 1) : 4 + 5 * (count / 31 + 1);
}

namespace {

inline int iabs(int v) { return v < 0 ? -v : v; }

// Code index of one tuple of a codebook and the number of sign and escape
// bits that follow its code word.
int tuple_index(const aac_huff_book_t *bk, const int16_t *v, int *extra)
{
  int idx = 0, ex = 0;
  int lav = bk->lav;
  if (bk->is_signed) {
    // Shifted by lav, the values are digits: with lav 1, the tuple 1 0 -1 0 becomes 2 1 0 1 in
    // base 3, index 64.
    for (int i = 0; i < bk->dim; i++)
      idx = idx * (2 * lav + 1) + (v[i] + lav);
  } else {
    int base = lav + 1;
    for (int i = 0; i < bk->dim; i++) {
      int a = iabs(v[i]);
      if (a)
        ex++;
      if (lav == 16 && a >= 16) {
        // An escape of size n takes n + 1 prefix bits and n + 4 value bits: 40 gives n = 1 and 7
        // bits. The index itself uses 16.
        int n = 31 - __builtin_clz(static_cast<unsigned>(a)) - 4;
        ex += 2 * n + 5;
        a = 16;
      }
      idx = idx * base + a;
    }
  }
  *extra = ex;
  return idx;
}

int32_t count_book(int cb, const int16_t *v, int lines)
{
  const aac_huff_book_t *bk = &aac_huff_books[cb];
  int32_t bits = 0;
  for (int i = 0; i < lines; i += bk->dim) {
    int ex;
    int idx = tuple_index(bk, v + i, &ex);
    bits += bk->len[idx] + ex;
  }
  return bits;
}

}  // namespace

void aacenc_band_bit_count(const int16_t *v, int lines, int max_value, int32_t bits[12])
{
  static const uint8_t lav[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
  bits[0] = max_value == 0 ? 0 : INVALID_BITS;
  for (int cb = 1; cb < 12; cb++) {
    // A value above a book's largest would give a wrong table index, so such books are marked
    // instead of counted; book 11 has escapes for larger values.
    if (max_value > lav[cb] && cb != 11)
      bits[cb] = INVALID_BITS;
    else
      bits[cb] = count_book(cb, v, lines);
  }
}

namespace {

inline int32_t sat_add(int32_t a, int32_t b)
{
  int32_t s = a + b;
  return s > INVALID_BITS ? INVALID_BITS : s;
}

void best_book(const int32_t *row, int32_t *cb, int32_t *bits)
{
  int best = 0;
  for (int c = 1; c < 12; c++)
    if (row[c] < row[best])
      best = c;
  *cb = best;
  *bits = row[best];
}

// Sections one window group of n bands; rows[b] holds the bit counts of band b.
void section_group(int32_t (*rows)[12], int n, int ws, int first, aacenc_section_data_t *sd)
{
  int32_t start[AACENC_MAX_LONG_BANDS], count[AACENC_MAX_LONG_BANDS], bits[AACENC_MAX_LONG_BANDS];
  int32_t cb[AACENC_MAX_LONG_BANDS];
  int ns = 0;
  for (int b = 0; b < n; b++) {
    int32_t c, bb;
    best_book(rows[b], &c, &bb);
    if (ns > 0 && cb[ns - 1] == c) {
      int s = ns - 1;
      // The first row of a section accumulates the counts of all its bands, so the price of the
      // section in any book is at hand for merging.
      for (int k = 0; k < 12; k++)
        rows[start[s]][k] = sat_add(rows[start[s]][k], rows[b][k]);
      count[s]++;
      bits[s] = sat_add(bits[s], bb);
    } else {
      start[ns] = b;
      count[ns] = 1;
      bits[ns] = bb;
      cb[ns] = c;
      // A section's side bits depend on its final count, so they are added when it closes.
      if (ns > 0)
        bits[ns - 1] += aacenc_side_bits(ws, count[ns - 1]);
      ns++;
    }
  }
  if (ns > 0)
    bits[ns - 1] += aacenc_side_bits(ws, count[ns - 1]);
  // Greedy merging of neighbours while it saves bits.
  for (;;) {
    int best = -1;
    int32_t gain_best = 0;
    for (int s = 0; s + 1 < ns; s++) {
      int32_t row[12];
      for (int k = 0; k < 12; k++)
        row[k] = sat_add(rows[start[s]][k], rows[start[s + 1]][k]);
      int32_t c, bb;
      best_book(row, &c, &bb);
      // Merging can pay even with a dearer book, as one header goes: 20 + 9 and 12 + 9 against 36
      // + 9 gains 5.
      int32_t g = bits[s] + bits[s + 1] - bb - aacenc_side_bits(ws, count[s] + count[s + 1]);
      if (g > gain_best) {
        gain_best = g;
        best = s;
      }
    }
    if (best < 0)
      break;
    int s = best;
    for (int k = 0; k < 12; k++)
      rows[start[s]][k] = sat_add(rows[start[s]][k], rows[start[s + 1]][k]);
    count[s] += count[s + 1];
    bits[s] = bits[s] + bits[s + 1] - gain_best;
    for (int t = s + 1; t + 1 < ns; t++) {
      start[t] = start[t + 1];
      count[t] = count[t + 1];
      bits[t] = bits[t + 1];
    }
    ns--;
  }
  for (int s = 0; s < ns; s++) {
    aacenc_section_info_t *si = &sd->sections[sd->section_count++];
    int32_t c, bb;
    best_book(rows[start[s]], &c, &bb);
    si->codebook = c;
    si->first_band = first + start[s];
    si->band_count = count[s];
    int32_t side = aacenc_side_bits(ws, count[s]);
    si->bits = bb + side;
    sd->spectral_bits = sat_add(sd->spectral_bits, bb);
    sd->side_bits += side;
  }
}

}  // namespace

int32_t aacenc_count_channel_bits(const int16_t *q, const uint16_t *max_value, const int16_t *scf, int ws,
                                  int band_count, int max_bands, int bands_per_group, const int32_t *off,
                                  aacenc_section_data_t *sd)
{
  int32_t rows[AACENC_MAX_LONG_BANDS][12];
  sd->window_sequence = ws;
  sd->band_count = band_count;
  sd->max_bands = max_bands;
  sd->bands_per_group = bands_per_group;
  sd->group_count = band_count / bands_per_group;
  sd->section_count = 0;
  sd->side_bits = sd->spectral_bits = sd->scf_bits = 0;
  sd->first_coded_band = -1;
  for (int g0 = 0; g0 < band_count; g0 += bands_per_group) {
    for (int b = 0; b < max_bands; b++) {
      int i = g0 + b;
      aacenc_band_bit_count(q + off[i], off[i + 1] - off[i], max_value[i], rows[b]);
    }
    // Called once per group, so no section crosses a group border.
    section_group(rows, max_bands, ws, g0, sd);
  }
  // Scale factors: bands with data code their difference to the last one;
  // silent bands inside coded sections code 0.
  int32_t running = 0;
  bool started = false;
  for (int s = 0; s < sd->section_count; s++) {
    const aacenc_section_info_t *si = &sd->sections[s];
    if (si->codebook == 0)
      continue;
    if (!started) {
      sd->first_coded_band = si->first_band;
      running = scf[si->first_band];
      started = true;
    }
    for (int b = si->first_band; b < si->first_band + si->band_count; b++) {
      int32_t d = 0;
      // A silent band leaves the running value alone: factors 100, silent, 97 cost differences 0,
      // 0 and 3.
      if (max_value[b]) {
        d = running - scf[b];
        running = scf[b];
      }
      sd->scf_bits = sat_add(sd->scf_bits, aacenc_scf_delta_bits(d));
    }
  }
  return sat_add(sat_add(sd->spectral_bits, sd->side_bits), sd->scf_bits);
}
