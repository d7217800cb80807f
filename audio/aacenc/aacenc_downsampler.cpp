// 2:1 down-sampler of the SBR profiles: a 49-tap decimating low-pass that
// halves each core channel in place before the AAC core codes it.
#include "aacenc_sbr.h"

namespace {

const int16_t coef49[49] = {-6,   -5,    17,    51,   43,  -25, -75,  -11,   108,   92,   -96,  -199, 9,
                            291,  173,   -306,  -443, 162, 761, 247,  -1064, -1191, 1282, 5020, 6831, 5020,
                            1282, -1191, -1064, 247,  761, 162, -443, -306,  173,   291,  9,    -199, -96,
                            92,   108,   -11,   -75,  -25, 43,  51,   17,    -5,    -6};

}  // namespace

int aacenc_downsampler_init(aacenc_downsampler_t *d, int32_t rate_in, int32_t rate_out)
{
  d->coef = coef49;
  d->taps = 49;
  for (int16_t &h : d->delay)
    h = 0;
  d->rate_in = rate_in;
  d->rate_out = rate_out;
  if (rate_in != 2 * rate_out)
    return -1;
  d->latency = 25;
  return 0;
}

int aacenc_downsample(aacenc_downsampler_t *d, const int16_t *in, int32_t count, int32_t in_stride,
                      int16_t *out, int32_t *out_count, int32_t out_stride)
{
  int16_t *h = d->delay;
  int32_t m = 0;
  for (int32_t i = 0; i + 1 < count; i += 2, m++) {
    int16_t a = in[i * in_stride], b = in[(i + 1) * in_stride];
    for (int k = d->taps - 1; k >= 2; k--)
      h[k] = h[k - 2];
    h[0] = b;
    h[1] = a;
    int32_t acc = 0;
    for (int k = 0; k < d->taps; k++)
      acc += d->coef[k] * h[k];
    // Scale by 4 with saturation, then round half up to 16 bits.
    int32_t acc4 = acc > 0x1fffffff    ? 0x7fffffff
                   : acc < -0x20000000 ? static_cast<int32_t>(0x80000000)
                                       : acc * 4;
    int32_t y = (acc4 >> 16) + ((acc4 >> 15) & 1);
    if (y > 32767)
      y = 32767;
    out[m * out_stride] = static_cast<int16_t>(y);
  }
  *out_count = m;
  return 0;
}
