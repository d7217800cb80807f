// Layer III scale factors: MPEG-1 (with scale-factor reuse between granules)
// and the low-sampling-frequency scheme of slen groups.
#include "mpadec_l3.h"

namespace {

// Unpacks the scale factors of one granule and channel into an mpadec_scf_t, with the largest
// value each band's field could hold, and returns the bits taken. The header's lsf flag picks the
// reader: one looks two field widths up in slen_tab, the other works four out of scalefac_compress
// by division and remainder. The side information must be parsed first, as block type, scfsi and
// scalefac_compress steer the reading. Granule 1 may leave bands unread, so it needs the structure
// granule 0 filled.
constexpr uint8_t slen_tab[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                     {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};

// Number of factors per slen group by variant and block kind (long, short, mixed).
constexpr uint8_t nr_of_sfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

int32_t read_mpeg1(mpadec_state_t *st, mpadec_scf_t *sf, const mpadec_gr_t *g, int gr, int ch)
{
  // scalefac_compress is a 4-bit field for these streams, so the index stays in 0..15. Value 15
  // gives widths 4 and 3, and a long block with no reuse takes 11 x 4 + 10 x 3 = 74 bits.
  int slen1 = slen_tab[0][g->scalefac_compress];
  int slen2 = slen_tab[1][g->scalefac_compress];
  int32_t bits = 0;
  if (g->block_type == 2) {
    int b = 0;
    if (g->mixed_block) {
      for (; b < 8; b++)
        sf->l[b] = int32_t(mpadec_getbits(st, slen1));
      bits += 8 * slen1;
      b = 3;
    }
    for (; b < 12; b++) {
      int n = b < 6 ? slen1 : slen2;
      for (int w = 0; w < 3; w++)
        sf->s[b][w] = int32_t(mpadec_getbits(st, n));
      bits += 3 * n;
      sf->smax[b] = 7;
    }
    sf->s[12][0] = sf->s[12][1] = sf->s[12][2] = 0;
    sf->smax[12] = 7;
  } else {
    static const int8_t group_start[5] = {0, 6, 11, 16, 21};
    int scfsi = gr == 1 ? st->si.scfsi[ch] : 0;
    for (int grp = 0; grp < 4; grp++) {
      // Bit 8 stands for bands 0..5, 4 for 6..10, 2 for 11..15 and 1 for 16..20; a reused group
      // adds nothing to bits.
      if (scfsi & (8 >> grp))
        continue;  // granule 0's factors stay
      int n = grp < 2 ? slen1 : slen2;
      for (int b = group_start[grp]; b < group_start[grp + 1]; b++)
        sf->l[b] = int32_t(mpadec_getbits(st, n));
      bits += n * (group_start[grp + 1] - group_start[grp]);
    }
    sf->l[21] = 0;
  }
  for (int b = 0; b < 23; b++)
    sf->lmax[b] = 7;
  return bits;
}

int32_t read_lsf(mpadec_state_t *st, mpadec_scf_t *sf, mpadec_gr_t *g, int ch)
{
  const mpadec_header_t *h = &st->hdr;
  int sfc = g->scalefac_compress;
  int slen[4] = {0, 0, 0, 0};
  int variant;
  bool is_right = ch == 1 && h->mode == 1 && (h->mode_ext & 1);
  if (is_right) {
    // The low bit is dropped, leaving 0..255. 301 gives c = 150 and widths 4, 1 and 0.
    int c = sfc >> 1;
    if (c < 180) {
      slen[0] = c / 36;
      slen[1] = (c % 36) / 6;
      slen[2] = (c % 36) % 6;
      variant = 3;
    } else if (c < 244) {
      c -= 180;
      slen[0] = (c % 64) >> 4;
      slen[1] = (c % 16) >> 2;
      slen[2] = c % 4;
      variant = 4;
    } else {
      c -= 244;
      slen[0] = c / 3;
      slen[1] = c % 3;
      variant = 5;
    }
  } else if (sfc < 400) {
    // 237 gives 14 and 13 from its upper and lower parts, hence widths 2, 4, 3 and 1.
    slen[0] = (sfc >> 4) / 5;
    slen[1] = (sfc >> 4) % 5;
    slen[2] = (sfc % 16) >> 2;
    slen[3] = sfc % 4;
    variant = 0;
  } else if (sfc < 500) {
    int c = sfc - 400;
    slen[0] = (c >> 2) / 5;
    slen[1] = (c >> 2) % 5;
    slen[2] = c % 4;
    variant = 1;
  } else {
    int c = sfc - 500;
    slen[0] = c / 3;
    slen[1] = c % 3;
    variant = 2;
  }
  int kind = g->block_type == 2 ? (g->mixed_block ? 2 : 1) : 0;
  // Factors fill long bands (long kind, or the first 6 of a mixed block),
  // then short bands from band 0 (short) or band 3 (mixed), window by window.
  int idx = 0;
  int32_t bits = 0;
  int32_t last_mark = 0;
  int long_count = kind == 0 ? 22 : kind == 2 ? 6 : 0;
  int short_first = kind == 2 ? 3 : 0;
  for (int grp = 0; grp < 4; grp++) {
    int n = nr_of_sfb[variant][kind][grp];
    int len = slen[grp];
    int32_t mark = (1 << len) - 1;
    // An empty group must not replace the mark that the unread bands inherit.
    if (n)
      last_mark = mark;
    for (int k = 0; k < n; k++, idx++) {
      int32_t v = int32_t(mpadec_getbits(st, len));
      bits += len;
      if (idx < long_count) {
        if (idx < 22) {
          sf->l[idx] = v;
          sf->lmax[idx] = mark;
        }
      } else {
        int j = idx - long_count;
        int b = short_first + j / 3;
        if (b < 13) {
          sf->s[b][j % 3] = v;
          sf->smax[b] = mark;
        }
      }
    }
  }
  // The bands past the read ones are zero (their mark is that of the last group).
  if (kind == 0) {
    // The long rows of nr_of_sfb each add up to 21, so this fills bands 21 and 22.
    for (int b = idx; b < 23; b++) {
      sf->l[b] = 0;
      sf->lmax[b] = last_mark;
    }
  } else {
    // 36 short factors, or 27 after the 6 long ones of a mixed block, both lead to band 12.
    int b0 = short_first + (idx - long_count) / 3;
    for (int b = b0; b < 13; b++) {
      sf->s[b][0] = sf->s[b][1] = sf->s[b][2] = 0;
      sf->smax[b] = last_mark;
    }
  }
  // The side information has no preflag bit for these streams and clears the flag, so it has to be
  // set here, after that parse.
  if (variant == 2)
    g->preflag = 1;
  return bits;
}

}  // namespace

int32_t mpadec_l3_scalefactors(mpadec_state_t *st, mpadec_scf_t *sf, mpadec_gr_t *g, int gr, int ch)
{
  if (st->hdr.lsf)
    return read_lsf(st, sf, g, ch);
  return read_mpeg1(st, sf, g, gr, ch);
}
