// Windowing and MDCT through a complex FFT, in 32-bit fixed point with a
// block exponent: a spectral value V of a channel stands for the MDCT
// coefficient V x 2^(mdct_scale - 16) of the 16-bit input.
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_fixed.h"
#include "aacenc_tables.h"

// Turns 1024 new 16-bit samples per call, plus the history in delay, into 1024 normalised spectral
// values. The function here counts the sign bits a run of samples can spare (a peak of 1000 gives
// 5, a run of only 0 and -1 gives 31), and aacenc_transform uses that to choose a shift before
// windowing. The windowed samples are folded to half length, then rotated, sent through the FFT
// and rotated again to finish the DCT-IV in place. The delay line must be advanced only after the
// spectrum has been computed, because the windows read from it.
int aacenc_input_headroom(const int16_t *x, int count, int stride)
{
  int32_t acc = 0;
  for (int i = 0; i < count; i++) {
    int32_t v = x[i * stride];
    acc |= v ^ (v >> 15);
  }
  acc &= 0xffff;
  if (acc == 0)
    return 31;
  return aacenc_clz(static_cast<uint32_t>(acc) << 16) - 1;
}

// Complex FFT of 64 or 512 points in place (re, im interleaved); every pass
// halves, so the result is the DFT divided by the point count.
void aacenc_fft(int32_t *d, int n)
{
  // Bit-reversal reordering: j counts upwards with its bits mirrored, and the i < j test swaps
  // each pair once instead of swapping it back.
  for (int i = 1, j = 0; i < n; i++) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) {
      int32_t t0 = d[2 * i], t1 = d[2 * i + 1];
      d[2 * i] = d[2 * j];
      d[2 * i + 1] = d[2 * j + 1];
      d[2 * j] = t0;
      d[2 * j + 1] = t1;
    }
  }
  for (int len = 2; len <= n; len <<= 1) {
    // The twiddle table is laid out for 512 points, so shorter passes stride through it; len 64
    // takes every 8th entry.
    int step = 512 / len;
    int half = len >> 1;
    for (int i = 0; i < n; i += len) {
      for (int k = 0; k < half; k++) {
        int32_t wr = aacenc_fft_twiddle[2 * k * step], wi = aacenc_fft_twiddle[2 * k * step + 1];
        int32_t *a = d + 2 * (i + k), *b = d + 2 * (i + k + half);
        // The shift by 32 leaves the rotated value at half size, matching the halved a below, so
        // the butterfly sums have room in 32 bits.
        int32_t br = static_cast<int32_t>(
            (static_cast<int64_t>(b[0]) * wr - static_cast<int64_t>(b[1]) * wi) >> 32);
        int32_t bi = static_cast<int32_t>(
            (static_cast<int64_t>(b[0]) * wi + static_cast<int64_t>(b[1]) * wr) >> 32);
        int32_t ar = a[0] >> 1, ai = a[1] >> 1;
        a[0] = ar + br;
        a[1] = ai + bi;
        b[0] = ar - br;
        b[1] = ai - bi;
      }
    }
  }
}

namespace {

// DCT-IV of m folded values in place (m = 1024 or 128).
void dct4(int32_t *v, int m, int32_t *scratch)
{
  const int32_t *pre = m == 1024 ? aacenc_pre_twiddle_long : aacenc_pre_twiddle_short;
  const int32_t *post = m == 1024 ? aacenc_post_twiddle_long : aacenc_post_twiddle_short;
  int h = m / 2;
  for (int n = 0; n < h; n++) {
    // Pairs even values from the front with odd ones from the back, for m = 128 first v[0] with
    // v[127]. All of v is read into scratch before the second loop overwrites it.
    int32_t re = v[2 * n], im = v[m - 1 - 2 * n];
    int32_t c = pre[2 * n], s = pre[2 * n + 1];
    scratch[2 * n] = static_cast<int32_t>((static_cast<int64_t>(re) * c - static_cast<int64_t>(im) * s) >>
                                          32);
    scratch[2 * n + 1] = static_cast<int32_t>((static_cast<int64_t>(re) * s + static_cast<int64_t>(im) * c) >>
                                              32);
  }
  aacenc_fft(scratch, h);
  for (int k = 0; k < h; k++) {
    int32_t re = scratch[2 * k], im = scratch[2 * k + 1];
    int32_t c = post[2 * k], s = post[2 * k + 1];
    // Shifting by 30 rather than 32 returns two bits of scale, so the result can exceed 32 bits
    // and is saturated.
    int64_t yr = (static_cast<int64_t>(re) * c - static_cast<int64_t>(im) * s) >> 30;
    int64_t yi = (static_cast<int64_t>(re) * s + static_cast<int64_t>(im) * c) >> 30;
    v[2 * k] = aacenc_sat32(yr);
    v[m - 1 - 2 * k] = aacenc_sat32(-yi);
  }
}

// The table holds only the rising half; the falling half is its mirror image, so k = 2047 reads
// entry 0.
inline int32_t win_long(int k) { return k < 1024 ? aacenc_kbd_long[k] : aacenc_kbd_long[2047 - k]; }

// Folds n windowed values z(k) into n/2 values u for the DCT-IV.
template <class Z>
void fold(Z z, int n, int32_t *u)
{
  int m = n / 2, q = m / 2;
  for (int i = 0; i < q; i++) {
    // Each input is used once: for n = 2048, i = 0 combines z(1535) with z(1536) and z(0) with
    // z(1023). The 64-bit sums are needed because two full-scale values can overflow.
    u[i] = aacenc_sat32(-static_cast<int64_t>(z(3 * q - 1 - i)) - z(3 * q + i));
    u[q + i] = aacenc_sat32(static_cast<int64_t>(z(i)) - z(m - 1 - i));
  }
}

}  // namespace

int aacenc_transform(int16_t *delay, const int16_t *in, int stride, int32_t *spectrum, int32_t *mdct_scale,
                     int ws, int32_t *scratch)
{
  // scratch: 1024 values (512 complex points) for the FFT.
  int32_t *fft = scratch;
  int h;
  // Each window shape measures just the samples it weights: short windows stay within delay from
  // 448 on, START ends with delay, and the others also reach 448 new samples.
  int hn = aacenc_input_headroom(delay, AACENC_DELAY, 1);
  int hx = aacenc_input_headroom(in, 448, stride);
  int hs = aacenc_input_headroom(delay + 448, 1152, 1);
  switch (ws) {
  case AACENC_LONG:
    h = hn < hx ? hn : hx;
    if (h > 11)
      h = 11;
    break;
  case AACENC_START: h = hn < 11 ? hn : 11; break;
  case AACENC_SHORT: h = hs < 8 ? hs : 8; break;
  default:
    h = hs < hx ? hs : hx;
    if (h > 11)
      h = 11;
    break;
  }
  auto sample = [&](int k) -> int32_t {
    return k < AACENC_DELAY ? delay[k] : in[(k - AACENC_DELAY) * stride];
  };
  if (ws == AACENC_SHORT) {
    for (int w = 0; w < 8; w++) {
      auto z = [&](int k) -> int32_t {
        int32_t wv = k < 128 ? aacenc_sine_short[k] : aacenc_sine_short[255 - k];
        return (sample(448 + 128 * w + k) << h) * wv;
      };
      fold(z, 256, spectrum + 128 * w);
      dct4(spectrum + 128 * w, 128, fft);
    }
  } else {
    auto z = [&](int k) -> int32_t {
      int32_t wv;
      if (ws == AACENC_LONG)
        wv = win_long(k);
      else if (ws == AACENC_START)
        wv = k < 1024   ? aacenc_kbd_long[k]
             : k < 1472 ? 32767
             : k < 1600 ? aacenc_sine_short[127 - (k - 1472)]
                        : 0;
      else
        wv = k < 448 ? 0 : k < 576 ? aacenc_sine_short[k - 448] : k < 1024 ? 32767 : win_long(k);
      // A zero weight skips the sample altogether, since it was left out of the headroom count and
      // might not survive the shift by h.
      return wv ? (sample(k) << h) * wv : 0;
    };
    fold(z, 2048, spectrum);
    dct4(spectrum, 1024, fft);
  }
  memmove(delay, delay + 1024, 576 * sizeof(int16_t));
  for (int i = 0; i < 1024; i++)
    delay[576 + i] = in[i * stride];
  int32_t e = 0;
  for (int i = 0; i < 1024; i++)
    e = aacenc_add_sat(e, aacenc_mul_hi(spectrum[i], spectrum[i]));
  e = aacenc_add_sat(e, e);
  // Energy grows with the square of amplitude, so only half its spare bits may be applied. With e
  // = 0x00400000, n is 8 and the shift 4; for a long block with h = 5 the scale becomes 11 - 5 - 4
  // = 2. The limit top - h keeps the scale from going negative.
  int n = e == 0 ? 31 : aacenc_clz(static_cast<uint32_t>(e)) - 1;
  int top = ws == AACENC_SHORT ? 8 : 11;
  int g = n / 2 < top - h ? n / 2 : top - h;
  for (int i = 0; i < 1024; i++)
    spectrum[i] = aacenc_shl_sat(spectrum[i], g);
  *mdct_scale = top - h - g;
  return 0;
}
