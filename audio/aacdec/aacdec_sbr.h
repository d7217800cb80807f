// Transform kernels and utilities of the SBR and parametric-stereo QMF
// banks, and the parametric-stereo hybrid filterbank. Complex arrays are
// interleaved (real, imaginary) signed 32-bit pairs.
#pragma once
#include <cstdint>
#include "aacdec_bs.h"

void aacdec_cfft(int32_t *data, int n, int mode, int unused);
void aacdec_cfft_scaled(int32_t *data, int k, const int32_t *tw);
void aacdec_cfft_sat(int32_t *data, int k, const int32_t *tw, int quarter);
void aacdec_dct4(int32_t *data, int n);
void aacdec_dst4(int32_t *data, int n);
void aacdec_dct3_32(int32_t *data);
void aacdec_dct2(int32_t *data, int n);
int aacdec_sbr_huff(const int8_t (*tree)[2], aacdec_bs_t *bs);
int aacdec_headroom(const int32_t *v, int n);
void aacdec_shift_array(int32_t *v, int n, int s);

struct aacdec_ps_hybrid_t {
  const int32_t *proto;  // the 8-band prototype (the 2-band taps follow in their own table)
  int32_t delay_len;     // 12
  int32_t work_re[13], work_im[13];
  int32_t delay_re[3][12], delay_im[3][12];
  int32_t out_re[8], out_im[8];
};

int aacdec_ps_hybrid_init(aacdec_ps_hybrid_t **state, uint8_t **run);
void aacdec_ps_hybrid_analysis(const int32_t *re, const int32_t *im, int32_t *out_re, int32_t *out_im,
                               aacdec_ps_hybrid_t *st, int shift);
void aacdec_ps_hybrid_band0(const int32_t *re, const int32_t *im, int32_t *out_re, int32_t *out_im,
                            aacdec_ps_hybrid_t *st, int shift);
void aacdec_ps_hybrid_filter8(const int32_t *buf_re, const int32_t *buf_im, int32_t *out_re, int32_t *out_im);
void aacdec_ps_hybrid_synthesis(const int32_t *h_re, const int32_t *h_im, int32_t *q_re, int32_t *q_im,
                                const int8_t *resolution);
