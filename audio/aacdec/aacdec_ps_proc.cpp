// Parametric-stereo processing of one frame: hybrid analysis of the mono
// QMF slots, a decorrelated copy through all-pass chains (or plain delays
// in the upper bands) with transient attenuation, the mixing of both into
// left and right by the IID and ICC of each envelope, interpolated over
// the envelope's slots, and hybrid synthesis back to QMF bands.
#include <cstring>
#include "aacdec_ps_proc.h"
#include "aacdec_sbr_dec.h"

namespace {

inline int32_t sat32(int64_t v)
{
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Parameter band of each hybrid band (in the analysis' order) and QMF band 3..63.
const uint8_t kParBand[AACDEC_PS_BANDS] = {
    0,  1,  2,  3,  1,  0,  5,  4,  6,  7,  8,  9,  10, 11, 12, 13, 14, 14, 15, 15, 15, 16, 16, 16,
    16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19,
    19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19};

// All-pass link coefficients (Q31).
const int32_t kLink[3] = {1398954724, 1212722933, 1051282709};  // 0.65144, 0.56472, 0.48954
const int32_t kPeakDecay = 25098;                               // 0.76593 in Q15
const int8_t kResolution[3] = {6, 2, 2};

}  // namespace

void aacdec_ps_proc_open(aacdec_ps_proc_t *p)
{
  memset(p, 0, sizeof *p);
  uint8_t *run = reinterpret_cast<uint8_t *>(&p->hyb);
  aacdec_ps_hybrid_t *st;
  aacdec_ps_hybrid_init(&st, &run);
}

namespace {

inline void cmul(int32_t ar, int32_t ai, const int32_t *c, int32_t *r, int32_t *i)
{
  *r = sat32((static_cast<int64_t>(ar) * c[0] - static_cast<int64_t>(ai) * c[1]) >> 31);
  *i = sat32((static_cast<int64_t>(ar) * c[1] + static_cast<int64_t>(ai) * c[0]) >> 31);
}

// Mixing row of an IID index.
inline int mix_row(int iid, int fine) { return iid + 7 + 23 * fine; }

}  // namespace

void aacdec_ps_process(aacdec_ps_proc_t *p, const aacdec_ps_t *ps, const int32_t (*in_re)[64],
                       const int32_t (*in_im)[64], int32_t (*l_re)[64], int32_t (*l_im)[64],
                       int32_t (*r_re)[64], int32_t (*r_im)[64])
{
  // s: the mono signal on the 71 bands; d: its decorrelated copy.
  static int32_t s[32][AACDEC_PS_BANDS][2], d[32][AACDEC_PS_BANDS][2];
  // Hybrid analysis: the filters are centred, so slot n takes the input of
  // slot n + 6 (the caller supplies 38 slots for QMF bands 0..2).
  for (int n = 0; n < 32; n++) {
    int32_t hr[AACDEC_PS_HYBRID], hi[AACDEC_PS_HYBRID];
    aacdec_ps_hybrid_analysis(in_re[n + 6], in_im[n + 6], hr, hi, &p->hyb, 0);
    for (int k = 0; k < AACDEC_PS_HYBRID; k++) {
      s[n][k][0] = hr[k];
      s[n][k][1] = hi[k];
    }
    for (int q = 3; q < 64; q++) {
      s[n][q + 7][0] = in_re[n][q];
      s[n][q + 7][1] = in_im[n][q];
    }
  }
  // Transient attenuation from the peak-decay estimate of each parameter band.
  static int32_t gain[32][AACDEC_PS_PAR];  // Q30
  for (int n = 0; n < 32; n++) {
    int64_t power[AACDEC_PS_PAR] = {};
    for (int k = 0; k < AACDEC_PS_BANDS; k++) {
      int64_t a = s[n][k][0] >> 4, b = s[n][k][1] >> 4;
      power[kParBand[k]] += a * a + b * b;
    }
    for (int i = 0; i < AACDEC_PS_PAR; i++) {
      int64_t decayed = (p->peak[i] >> 15) * kPeakDecay;
      p->peak[i] = decayed > power[i] ? decayed : power[i];
      p->smooth[i] += (power[i] - p->smooth[i]) / 4;
      p->diff[i] += (p->peak[i] - power[i] - p->diff[i]) / 4;
      int64_t num = p->smooth[i], den = p->diff[i] + p->diff[i] / 2;
      if (den > num && den > 0) {
        while (den >= (static_cast<int64_t>(1) << 32)) {
          den >>= 1;
          num >>= 1;
        }
        gain[n][i] = den ? static_cast<int32_t>((num << 30) / den) : 1 << 30;
      } else {
        gain[n][i] = 1 << 30;
      }
    }
  }
  // Decorrelation.
  for (int k = 0; k < AACDEC_PS_BANDS; k++) {
    int32_t x[46][2];
    memcpy(x, p->delay[k], sizeof p->delay[k]);
    for (int n = 0; n < 32; n++) {
      x[14 + n][0] = s[n][k][0];
      x[14 + n][1] = s[n][k][1];
    }
    memcpy(p->delay[k], x[32], sizeof p->delay[k]);
    int g = kParBand[k];
    if (k < AACDEC_PS_ALLPASS) {
      // Decay slope: 1 up to band 10, then 0.05 less per band.
      int32_t slope = k <= 10 ? INT32_MAX
                              : static_cast<int32_t>(static_cast<int64_t>(INT32_MAX) * (30 - k) / 20);
      int32_t ag[3];
      for (int m = 0; m < 3; m++)
        ag[m] = static_cast<int32_t>((static_cast<int64_t>(kLink[m]) * slope) >> 31);
      for (int n = 0; n < 32; n++) {
        int32_t vr, vi;
        cmul(x[12 + n][0], x[12 + n][1], aacdec_ps_phi[k], &vr, &vi);  // two slots back
        for (int m = 0; m < 3; m++) {
          int32_t(*ap)[2] = p->ap[k][m];
          int32_t lr, li;
          cmul(ap[2 - m][0], ap[2 - m][1], aacdec_ps_qap[k][m], &lr, &li);  // 3 + m slots back
          int32_t outr = sat32(static_cast<int64_t>(lr) - ((static_cast<int64_t>(ag[m]) * vr) >> 31));
          int32_t outi = sat32(static_cast<int64_t>(li) - ((static_cast<int64_t>(ag[m]) * vi) >> 31));
          memmove(ap[0], ap[1], 4 * sizeof ap[0]);
          ap[4][0] = sat32(static_cast<int64_t>(vr) + ((static_cast<int64_t>(ag[m]) * outr) >> 31));
          ap[4][1] = sat32(static_cast<int64_t>(vi) + ((static_cast<int64_t>(ag[m]) * outi) >> 31));
          vr = outr;
          vi = outi;
        }
        d[n][k][0] = sat32((static_cast<int64_t>(vr) * gain[n][g]) >> 30);
        d[n][k][1] = sat32((static_cast<int64_t>(vi) * gain[n][g]) >> 30);
      }
    } else {
      int back = k < AACDEC_PS_SHORT ? 14 : 1;
      for (int n = 0; n < 32; n++) {
        d[n][k][0] = sat32((static_cast<int64_t>(x[14 + n - back][0]) * gain[n][g]) >> 30);
        d[n][k][1] = sat32((static_cast<int64_t>(x[14 + n - back][1]) * gain[n][g]) >> 30);
      }
    }
  }
  // Envelopes of the frame: without data the last parameters hold over the
  // whole frame; an envelope ending before the last slot is followed by
  // one with its parameters up to the end.
  int ne = ps->present ? ps->num_env : 0;
  int8_t border[6];
  uint8_t row[5][AACDEC_PS_PAR], icc[5][AACDEC_PS_PAR];
  border[0] = -1;
  for (int e = 0; e < ne; e++) {
    border[e + 1] = ps->border[e + 1];
    for (int b = 0; b < AACDEC_PS_PAR; b++) {
      p->iid[b] = ps->iid20[e][b];
      p->icc[b] = ps->icc20[e][b];
      row[e][b] = static_cast<uint8_t>(mix_row(p->iid[b], ps->fine));
      icc[e][b] = static_cast<uint8_t>(p->icc[b]);
    }
    p->fine = ps->fine;
  }
  if (ne == 0 || border[ne] < 31) {
    for (int b = 0; b < AACDEC_PS_PAR; b++) {
      row[ne][b] = static_cast<uint8_t>(mix_row(p->iid[b], p->fine));
      icc[ne][b] = static_cast<uint8_t>(p->icc[b]);
    }
    ne++;
    border[ne] = 31;
  }
  // Mixing, the matrix moving linearly from the last envelope's to this one's.
  for (int e = 0; e < ne; e++) {
    int start = border[e], stop = border[e + 1], len = stop - start;
    int32_t target[AACDEC_PS_PAR][4];
    for (int b = 0; b < AACDEC_PS_PAR; b++)
      memcpy(target[b], aacdec_ps_mix[row[e][b]][icc[e][b]], sizeof target[b]);
    for (int n = start + 1; n <= stop && len > 0; n++) {
      int32_t h[AACDEC_PS_PAR][4];
      for (int b = 0; b < AACDEC_PS_PAR; b++)
        for (int j = 0; j < 4; j++)
          h[b][j] = static_cast<int32_t>(p->h[b][j] + (static_cast<int64_t>(target[b][j]) - p->h[b][j]) *
                                                          (n - start) / len);
      for (int k = 0; k < AACDEC_PS_BANDS; k++) {
        const int32_t *c = h[kParBand[k]];
        for (int j = 0; j < 2; j++) {
          int64_t sv = s[n][k][j], dv = d[n][k][j];
          s[n][k][j] = sat32((c[0] * sv + c[2] * dv) >> 30);
          d[n][k][j] = sat32((c[1] * sv + c[3] * dv) >> 30);
        }
      }
    }
    if (len > 0)
      memcpy(p->h, target, sizeof p->h);
  }
  p->started = 1;
  // Hybrid synthesis: left from s, right from d.
  for (int n = 0; n < 32; n++) {
    int32_t hr[AACDEC_PS_HYBRID], hi[AACDEC_PS_HYBRID];
    for (int side = 0; side < 2; side++) {
      int32_t(*v)[AACDEC_PS_BANDS][2] = side ? d : s;
      int32_t *ore = side ? r_re[n] : l_re[n];
      int32_t *oim = side ? r_im[n] : l_im[n];
      for (int k = 0; k < AACDEC_PS_HYBRID; k++) {
        hr[k] = v[n][k][0];
        hi[k] = v[n][k][1];
      }
      aacdec_ps_hybrid_synthesis(hr, hi, ore, oim, kResolution);
      for (int q = 3; q < 64; q++) {
        ore[q] = v[n][q + 7][0];
        oim[q] = v[n][q + 7][1];
      }
    }
  }
}
