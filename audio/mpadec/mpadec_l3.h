// Inside the Layer III decoder: scale factors, Huffman decoding and
// requantisation, shared by the granule decoder.
#pragma once

#include "mpadec_internal.h"

// Scale factors of one channel (granule 0's are kept for scfsi), with the
// largest value each band's field could carry (the intensity mark).
struct mpadec_scf_t {
  int32_t l[23];
  int32_t s[13][3];
  int32_t lmax[23];
  int32_t smax[13];
};

// Reads the scale factors of a granule and channel; returns the bits read.
int32_t mpadec_l3_scalefactors(mpadec_state_t *st, mpadec_scf_t *sf, mpadec_gr_t *g, int gr, int ch);
// Decodes the big-value and count1 parts into quantised values; 1 when the
// big values run past the budget (end_bit, counted from base) or a read
// went past the buffer. A count1 quadruple that straddles the budget's end
// is dropped.
int mpadec_l3_huffman(mpadec_state_t *st, int32_t *is, const mpadec_gr_t *g, const uint8_t *base,
                      int32_t end_bit);
// q x |q|^(1/3) x 2^(qe / 4) as saturated Q29 values, for the n values
// q[] of one band into out[0], out[stride], ...
void mpadec_l3_requant_run(const int32_t *q, int n, int32_t qe, int32_t *out, int stride);
int32_t mpadec_l3_pretab(int band);
// Mid/side to left/right over the 576 lines (the 1/sqrt(2) is in the gains).
void mpadec_l3_ms_stereo(int32_t *l, int32_t *r);
// Long (block types 0, 1, 3) and short IMDCT with windowing and overlap of
// one subband: 18 outputs at a stride of 32 words.
void mpadec_imdct36(const int32_t *x, const int32_t *prev, int32_t *next, int block_type, int32_t *out);
void mpadec_imdct12x3(const int32_t *x, const int32_t *prev, int32_t *next, int32_t *out);
