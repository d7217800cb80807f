// Filter bank: IMDCT through an N/4-point complex FFT,
// windowing (sine or KBD) and overlap-add.
#include <cstring>
#include "aacdec.h"
#include "aacdec_tables.h"
#include "audio/codec_common/codec_fft.h"
#include "audio/codec_common/codec_fixed.h"

namespace {

inline int32_t sat32(int64_t v)
{
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline int32_t mulq31(int32_t a, int32_t b)
{
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31);
}

// The OR of the magnitudes (INT32_MIN's is 2^31): its top bit is the
// largest magnitude's.
uint32_t maxabs(const int32_t *x, int n)
{
  uint32_t m = 0;
  for (int i = 0; i < n; i++) {
    uint32_t v = static_cast<uint32_t>(x[i]);
    m |= x[i] < 0 ? 0u - v : v;
  }
  return m;
}

// b x (c - j s) in Q31, as (re, im), from the products' upper words (one
// multiply each on a 32-bit machine): the values are below 2^29.5 in
// magnitude, so the doubled sums fit, and the lowest bit is dropped.
inline void cmul(int32_t b0, int32_t b1, int32_t c, int32_t s, int32_t &tr, int32_t &ti)
{
  tr = static_cast<int32_t>(static_cast<uint32_t>(codec_mulhi(b0, c) + codec_mulhi(b1, s)) << 1);
  ti = static_cast<int32_t>(static_cast<uint32_t>(codec_mulhi(b1, c) - codec_mulhi(b0, s)) << 1);
}

// x times the Q31 twiddle 1 (2^31 - 1): x less one when positive.
inline int32_t q31_one(int32_t x) { return x - (x > 0); }

}  // namespace

// out[0..2n) = IMDCT of spectrum[0..n) (n = 1024 or 128), without the 2/N factor,
// times 2^shift: pre-twiddle, an n/2-point complex FFT (which divides by its
// length), post-twiddle.
namespace {

// The N/4 complex values of the last IMDCT, post-twiddled (the output's
// samples in the order imdct() writes them).
int32_t zr[512], zi[512];

// The pre-twiddle, the FFT and the post-twiddle of imdct() into zr, zi;
// returns the OR of the post-twiddled values' magnitudes (one less for
// negative values): every output (a value or its negation) is at most that
// OR plus one in magnitude.
uint32_t imdct_core(int32_t *spectrum, int n, int *shift)
{
  int N2 = n, N4 = n / 2;
  int bits = n == 1024 ? 9 : 6;  // log2(N4)
  const int32_t *tw = n == 1024 ? aacdec_imdct_tw_long : aacdec_imdct_tw_short;
  // The input is scaled to a peak in [2^28, 2^29): the pre-twiddled values
  // stay below 2^29.5, within the FFT's range, and keep their precision
  // through its division by the length.
  uint32_t m = maxabs(spectrum, n);
  int pre = m ? 31 - __builtin_clz(m) - 28 : 0;
  for (int k = 0; k < N4; k++) {
    int32_t re = spectrum[2 * k], im = spectrum[N2 - 1 - 2 * k];
    if (pre >= 0) {
      re >>= pre;
      im >>= pre;
    } else {
      re = static_cast<int32_t>(static_cast<uint32_t>(re) << -pre);
      im = static_cast<int32_t>(static_cast<uint32_t>(im) << -pre);
    }
    int j = codec_fft_bitrev(k, bits);
    cmul(re, im, tw[2 * k], tw[2 * k + 1], zr[j], zi[j]);
  }
  codec_fft<-1, false>(zr, zi, N4);
  uint32_t mag = 0;
  for (int k = 0; k < N4; k++) {
    cmul(zr[k], zi[k], tw[2 * k], tw[2 * k + 1], zr[k], zi[k]);
    mag |= static_cast<uint32_t>(zr[k] ^ (zr[k] >> 31)) | static_cast<uint32_t>(zi[k] ^ (zi[k] >> 31));
  }
  *shift = pre + bits;
  return mag;
}

// aacdec_imdct(), returning imdct_core()'s bound.
uint32_t imdct(int32_t *spectrum, int n, int32_t *out, int *shift)
{
  uint32_t mag = imdct_core(spectrum, n, shift);
  int N2 = n, N4 = n / 2, N8 = n / 4;
  for (int i = 0; i < N8; i++) {
    out[2 * i] = zr[N8 + i];
    out[2 * i + 1] = -zi[N8 - 1 - i];
    out[N4 + 2 * i] = zi[i];
    out[N4 + 2 * i + 1] = -zr[N4 - 1 - i];
    out[N2 + 2 * i] = zi[N8 + i];
    out[N2 + 2 * i + 1] = -zr[N8 - 1 - i];
    out[3 * N4 + 2 * i] = -zr[i];
    out[3 * N4 + 2 * i + 1] = zi[N4 - 1 - i];
  }
  return mag;
}

}  // namespace

void aacdec_imdct(int32_t *spectrum, int n, int32_t *out, int *shift) { imdct(spectrum, n, out, shift); }

void aacdec_fb_open(aacdec_fb_state_t *fb)
{
  fb->win[0] = aacdec_sine_long;
  fb->win[1] = aacdec_kbd_long;
  fb->win[2] = aacdec_sine_short;
  fb->win[3] = aacdec_kbd_short;
  fb->prev_shape = 0;
  fb->prev_seq = 0;
  memset(fb->overlap, 0, sizeof fb->overlap);
}

namespace {

// Scales x by 2^s with saturation.
void scale(int32_t *x, int n, int s)
{
  if (s <= 0) {
    int r = -s > 31 ? 31 : -s;
    for (int i = 0; i < n; i++)
      x[i] >>= r;
  } else {
    for (int i = 0; i < n; i++)
      x[i] = codec_shl_sat(x[i], s);
  }
}

// Rising window value i of a half of length n (falling: index n - 1 - i).
inline int32_t wr(const int32_t *w, int i) { return w[i]; }

// Saturating sum of two 32-bit values.
inline int32_t sat_add(int32_t a, int32_t b)
{
  int32_t v;
  if (__builtin_add_overflow(a, b, &v))
    return a < 0 ? INT32_MIN : INT32_MAX;
  return v;
}

// The window value w of sample x (shifted right by r first): in pieces of
// zeros, ones (2^31 - 1) and a window half read forwards or backwards.
struct piece_t {
  int len;
  const int32_t *w;  // nullptr: a constant
  int dir;           // 1 forwards, -1 backwards; 0 with no table: zero, 2: one
};

// x[n] x 2^s: Up 0 shifts right by s, 1 left, 2 left with saturation.
template <int Up>
inline int32_t scaled(int32_t x, int s)
{
  return Up == 2 ? codec_shl_sat(x, s) : Up ? int32_t(uint32_t(x) << s) : x >> s;
}

// y[n] = x[n] x 2^s windowed run by run, for 1024 samples; s is the
// shift of scaled(). With Add, the overlap ov[n] is added (saturating) and
// the sum goes to y[n x stride]: windowing and overlap-add in one pass.
template <int Up, bool Add>
void window_runs(const int32_t *x, int s, const piece_t *p, int np, int32_t *y, const int32_t *ov, int stride)
{
  auto put = [&](int n, int32_t v) {
    if constexpr (Add)
      y[n * stride] = sat_add(v, ov[n]);
    else
      y[n] = v;
  };
  int n = 0;
  for (int k = 0; k < np; k++) {
    const piece_t &pc = p[k];
    if (!pc.w && pc.dir == 0) {
      for (int i = 0; i < pc.len; i++)
        put(n + i, 0);
    } else if (!pc.w) {
      for (int i = 0; i < pc.len; i++)
        put(n + i, q31_one(scaled<Up>(x[n + i], s)));
    } else if (pc.dir > 0) {
      for (int i = 0; i < pc.len; i++)
        put(n + i, mulq31(scaled<Up>(x[n + i], s), pc.w[i]));
    } else {
      for (int i = 0; i < pc.len; i++)
        put(n + i, mulq31(scaled<Up>(x[n + i], s), pc.w[-i]));
    }
    n += pc.len;
  }
}

// The window of x x 2^s (plus the overlap ov, to y[n x stride], when ov
// is given); `mag` is imdct()'s bound on the magnitudes of x, which tells
// whether a left shift can overflow: below 2^(30 - s), one more still fits
// after the shift.
template <bool Add>
void window_half(const int32_t *x, int s, uint32_t mag, const piece_t *p, int np, int32_t *y,
                 const int32_t *ov = nullptr, int stride = 1)
{
  if (s <= 0)
    window_runs<0, Add>(x, -s > 31 ? 31 : -s, p, np, y, ov, stride);
  else if (s < 31 && (mag >> (30 - s)) == 0)
    window_runs<1, Add>(x, s, p, np, y, ov, stride);
  else
    window_runs<2, Add>(x, s, p, np, y, ov, stride);
}

// ONLY_LONG with both halves a whole long window: the samples are read
// from zr, zi where imdct() would have written them (quarter by quarter,
// the even samples and the odd ones in turn), windowed as window_runs()
// does, the left half plus the overlap to out, the right half kept as the
// next overlap.
template <int Up>
void long_windows(int s, const int32_t *rise, const int32_t *fall, int32_t *ov, int32_t *out, int stride)
{
  auto left = [&](int n, int32_t x) { out[n * stride] = sat_add(mulq31(scaled<Up>(x, s), rise[n]), ov[n]); };
  for (int i = 0; i < 256; i++) {
    left(2 * i, zr[256 + i]);
    left(2 * i + 1, -zi[255 - i]);
  }
  for (int i = 0; i < 256; i++) {
    left(512 + 2 * i, zi[i]);
    left(513 + 2 * i, -zr[511 - i]);
  }
  auto right = [&](int n, int32_t x) { ov[n] = mulq31(scaled<Up>(x, s), fall[1023 - n]); };
  for (int i = 0; i < 256; i++) {
    right(2 * i, zi[256 + i]);
    right(2 * i + 1, -zr[255 - i]);
  }
  for (int i = 0; i < 256; i++) {
    right(512 + 2 * i, -zr[i]);
    right(513 + 2 * i, zi[511 - i]);
  }
}

}  // namespace

// ONLY_LONG, LONG_START and LONG_STOP: one 2048-point IMDCT, the window
// halves of the sequence and overlap-add; the output is written every
// stride samples.
void aacdec_filterbank_long(aacdec_fb_state_t *fb, aacdec_channel_t *ch, int32_t *out, int stride)
{
  static int32_t buf[2048];
  const aacdec_ics_info_t &ics = ch->ics;
  int seq = ics.window_sequence, shape = ics.window_shape, ps = fb->prev_shape;
  const int32_t *lw_prev = fb->win[ps];
  const int32_t *sw_prev = fb->win[2 + ps];
  const int32_t *lw = fb->win[shape];
  const int32_t *sw = fb->win[2 + shape];
  int sh;
  if (seq == AACDEC_ONLY_LONG) {
    uint32_t mag = imdct_core(ch->spectrum, 1024, &sh);
    // Output in units where one 16-bit step is 2^15 (see below).
    int s = ch->wexp[0] + sh + 5;
    if (s <= 0)
      long_windows<0>(-s > 31 ? 31 : -s, lw_prev, lw, fb->overlap, out, stride);
    else if (s < 31 && (mag >> (30 - s)) == 0)
      long_windows<1>(s, lw_prev, lw, fb->overlap, out, stride);
    else
      long_windows<2>(s, lw_prev, lw, fb->overlap, out, stride);
    fb->prev_shape = static_cast<int8_t>(shape);
    fb->prev_seq = static_cast<int8_t>(seq);
    return;
  }
  uint32_t mag = imdct(ch->spectrum, 1024, buf, &sh);
  // Output in units where one 16-bit step is 2^15: x 2/N x 2^15 = 2^5.
  // The shift is folded into the windowing below.
  int s = ch->wexp[0] + sh + 5;
  // Left half.
  piece_t left[3];
  int nl = 0;
  if (seq == AACDEC_LONG_STOP) {
    left[nl++] = {448, nullptr, 0};
    left[nl++] = {128, sw_prev, 1};
    left[nl++] = {448, nullptr, 2};
  } else {
    left[nl++] = {1024, lw_prev, 1};
  }
  window_half<true>(buf, s, mag, left, nl, out, fb->overlap, stride);
  // Right half, kept for the next frame.
  piece_t right[3];
  int nr = 0;
  if (seq == AACDEC_LONG_START) {
    right[nr++] = {448, nullptr, 2};
    right[nr++] = {128, sw + 127, -1};
    right[nr++] = {448, nullptr, 0};
  } else {
    right[nr++] = {1024, lw + 1023, -1};
  }
  window_half<false>(buf + 1024, s, mag, right, nr, fb->overlap);
  fb->prev_shape = static_cast<int8_t>(shape);
  fb->prev_seq = static_cast<int8_t>(seq);
}

// EIGHT_SHORT: eight 256-point IMDCTs, 128 apart from sample 448 on, each
// overlapping the one before it (the first the previous frame's half).
void aacdec_filterbank_short(aacdec_fb_state_t *fb, aacdec_channel_t *ch, int32_t *out, int stride)
{
  static int32_t buf[256];
  static int32_t frame[2048];
  const aacdec_ics_info_t &ics = ch->ics;
  int seq = ics.window_sequence, shape = ics.window_shape, ps = fb->prev_shape;
  const int32_t *sw_prev = fb->win[2 + ps];
  const int32_t *sw = fb->win[2 + shape];
  memset(frame, 0, sizeof frame);
  for (int w = 0; w < 8; w++) {
    int sh;
    int32_t *o = buf;
    aacdec_imdct(ch->spectrum + 128 * w, 128, o, &sh);
    scale(o, 256, ch->wexp[w] + sh + 8);
    const int32_t *left = w == 0 ? sw_prev : sw;
    int32_t *f = frame + 448 + 128 * w;
    for (int n = 0; n < 128; n++) {
      f[n] = sat32(static_cast<int64_t>(f[n]) + mulq31(o[n], wr(left, n)));
      f[128 + n] = sat32(static_cast<int64_t>(f[128 + n]) + mulq31(o[128 + n], wr(sw, 127 - n)));
    }
  }
  for (int n = 0; n < 1024; n++)
    out[n * stride] = sat32(static_cast<int64_t>(frame[n]) + fb->overlap[n]);
  memcpy(fb->overlap, frame + 1024, sizeof fb->overlap);
  fb->prev_shape = static_cast<int8_t>(shape);
  fb->prev_seq = static_cast<int8_t>(seq);
}
