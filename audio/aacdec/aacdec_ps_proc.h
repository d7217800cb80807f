// Parametric-stereo processing: the mono QMF slots of a frame into a left
// and a right set through the hybrid filterbank, the decorrelator and the
// IID/ICC mixing.
#pragma once
#include <cstdint>
#include "aacdec_sbr.h"

enum {
  AACDEC_PS_HYBRID = 10,   // hybrid bands below QMF band 3
  AACDEC_PS_BANDS = 71,    // hybrid bands and QMF bands 3..63
  AACDEC_PS_ALLPASS = 30,  // bands through the all-pass chains
  AACDEC_PS_SHORT = 42,    // bands below this one: a 14-slot delay; above: 1 slot
  AACDEC_PS_PAR = 20,
};

// Mixing matrices (h11, h12, h21, h22; Q30) by IID index (coarse 0..14,
// fine 15..45) and ICC index; all-pass phases (Q31 complex).
extern const int32_t aacdec_ps_mix[46][8][4];
extern const int32_t aacdec_ps_phi[30][2];
extern const int32_t aacdec_ps_qap[30][3][2];

struct aacdec_ps_proc_t {
  aacdec_ps_hybrid_t hyb;
  int32_t delay[AACDEC_PS_BANDS][14][2];   // last 14 input slots, oldest first
  int32_t ap[AACDEC_PS_ALLPASS][3][5][2];  // all-pass link delays, oldest first
  int64_t peak[AACDEC_PS_PAR], smooth[AACDEC_PS_PAR], diff[AACDEC_PS_PAR];
  int32_t h[AACDEC_PS_PAR][4];                    // mixing at the end of the last frame
  int8_t iid[AACDEC_PS_PAR], icc[AACDEC_PS_PAR];  // parameters of the last envelope
  uint8_t fine;
  uint8_t started;  // parameters have been received
};

void aacdec_ps_proc_open(aacdec_ps_proc_t *p);
// One frame: 32 slots of 64 complex QMF bands (mono) in, left and right
// out (may be the input arrays for the left).
void aacdec_ps_process(aacdec_ps_proc_t *p, const struct aacdec_ps_t *ps, const int32_t (*in_re)[64],
                       const int32_t (*in_im)[64], int32_t (*l_re)[64], int32_t (*l_im)[64],
                       int32_t (*r_re)[64], int32_t (*r_im)[64]);
