// Layer III side information and the scale-factor band boundaries.
#include "mpadec_internal.h"


// Long boundaries (23) and short boundaries (14) per sampling frequency.
const mpadec_bands_t mpadec_bands[9] = {
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
      232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
     {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
};

// Parses the side information at the reader's position into st->si, using the header already in
// st->hdr for channels, granules and band table. Returns the main-data bits this frame itself must
// supply. Invalid combinations set si->bad but do not stop the parse, so the reader still ends up
// just past the side information.
int32_t mpadec_l3_sideinfo(mpadec_state_t *st)
{
  mpadec_sideinfo_t *si = &st->si;
  const mpadec_header_t *h = &st->hdr;
  const mpadec_bands_t *bands = &mpadec_bands[h->sf_index];
  int nch = h->channels;
  int ngr = h->lsf ? 1 : 2;
  si->bad = 0;
  if (!h->lsf) {
    si->main_data_begin = int32_t(mpadec_getbits(st, 9));
    // The width of this field brings the side information to whole bytes. In stereo, 9 + 3 + 2 x 4
    // + 4 x 59 = 256 bits, or 32 bytes; in mono, 9 + 5 + 4 + 2 x 59 = 136 bits, or 17 bytes.
    si->private_bits = int32_t(mpadec_getbits(st, nch == 1 ? 5 : 3));
    for (int ch = 0; ch < nch; ch++)
      si->scfsi[ch] = int32_t(mpadec_getbits(st, 4));
  } else {
    si->main_data_begin = int32_t(mpadec_getbits(st, 8));
    si->private_bits = int32_t(mpadec_getbits(st, nch == 1 ? 1 : 2));
    si->scfsi[0] = si->scfsi[1] = 0;
  }
  int32_t total = 0;
  for (int gr = 0; gr < ngr; gr++)
    for (int ch = 0; ch < nch; ch++) {
      mpadec_gr_t *g = &si->gr[gr][ch];
      g->part2_3_length = int32_t(mpadec_getbits(st, 12));
      total += g->part2_3_length;
      g->big_values = int32_t(mpadec_getbits(st, 9));
      // big_values counts pairs, and mpadec_l3_huffman writes two lines for each, so 288 is the
      // most that fits its 576 lines. The 9-bit field could say 511.
      if (g->big_values > 288)
        g->big_values = 288;
      g->global_gain = int32_t(mpadec_getbits(st, 8));
      g->scalefac_compress = int32_t(mpadec_getbits(st, h->lsf ? 9 : 4));
      g->window_switching = int32_t(mpadec_get1bit(st));
      // Both branches read 22 bits, so a granule's record has the same length whichever is taken.
      if (g->window_switching) {
        g->block_type = int32_t(mpadec_getbits(st, 2));
        g->mixed_block = int32_t(mpadec_get1bit(st));
        g->table_select[0] = int32_t(mpadec_getbits(st, 5));
        g->table_select[1] = int32_t(mpadec_getbits(st, 5));
        g->table_select[2] = 0;
        for (int w = 0; w < 3; w++)
          g->subblock_gain[w] = int32_t(mpadec_getbits(st, 3));
        if (g->block_type == 0)
          si->bad = 1;  // window switching with a normal block: no valid stream
        // Region 1 starts at short band 3 (block type 2) or long band 8.
        g->region1_start = g->block_type == 2 ? 3 * bands->s[3] : bands->l[8];
        g->region2_start = 576;
      } else {
        g->block_type = 0;
        g->mixed_block = 0;
        for (int r = 0; r < 3; r++)
          g->table_select[r] = int32_t(mpadec_getbits(st, 5));
        g->subblock_gain[0] = g->subblock_gain[1] = g->subblock_gain[2] = 0;
        int r0 = int32_t(mpadec_getbits(st, 4));
        int r1 = int32_t(mpadec_getbits(st, 3));
        int i1 = r0 + 1;
        int i2 = r0 + r1 + 2;
        if (i2 > 22) {
          i2 = 22;  // past the last boundary: no valid stream carries it
          si->bad = 1;
        }
        g->region1_start = bands->l[i1];
        g->region2_start = bands->l[i2];
      }
      // Without a bit of its own in the lsf layout, the flag starts at 0 and read_lsf raises it
      // for scalefac_compress values from 500 up.
      g->preflag = h->lsf ? 0 : int32_t(mpadec_get1bit(st));
      g->scalefac_scale = int32_t(mpadec_get1bit(st));
      g->count1table_select = int32_t(mpadec_get1bit(st));
    }
  // main_data_begin counts bytes carried over from earlier frames. With total = 3000 and
  // main_data_begin = 100, this frame has to bring 2200 bits; the result is negative when the
  // carried bytes exceed the need.
  return total - 8 * si->main_data_begin;
}
