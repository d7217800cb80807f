// Filter bank: IMDCT through an N/4-point complex FFT with block scaling,
// windowing (sine or KBD) and overlap-add.
#include <cstring>
#include "aacdec.h"
#include "aacdec_tables.h"

namespace {

inline int32_t sat32(int64_t v)
{
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline int32_t mulq31(int32_t a, int32_t b)
{
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31);
}

int32_t maxabs(const int32_t *x, int n)
{
  uint32_t m = 0;
  for (int i = 0; i < n; i++)
    m |= static_cast<uint32_t>(x[i] < 0 ? -static_cast<int64_t>(x[i]) : x[i]);
  return static_cast<int32_t>(m);
}

// In-place radix-2 FFT of n complex points (interleaved), e^-j; each stage
// halves its input when it has less than one bit of headroom. Returns the
// number of halvings.
int fft(int32_t *z, int n)
{
  for (int i = 1, j = 0; i < n; i++) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) {
      int32_t t0 = z[2 * i], t1 = z[2 * i + 1];
      z[2 * i] = z[2 * j];
      z[2 * i + 1] = z[2 * j + 1];
      z[2 * j] = t0;
      z[2 * j + 1] = t1;
    }
  }
  int halvings = 0;
  int step = 512 / n;  // twiddle stride into the 512-point table
  for (int len = 2; len <= n; len <<= 1) {
    if (maxabs(z, 2 * n) >= (1 << 29)) {
      for (int i = 0; i < 2 * n; i++)
        z[i] >>= 1;
      halvings++;
    }
    int half = len >> 1, ts = step * (n / len);
    for (int i = 0; i < n; i += len) {
      for (int k = 0; k < half; k++) {
        int32_t c = aacdec_fft_tw[2 * k * ts], s = aacdec_fft_tw[2 * k * ts + 1];
        int32_t *a = z + 2 * (i + k);
        int32_t *b = z + 2 * (i + k + half);
        // b x (c - j s)
        int32_t tr = static_cast<int32_t>((static_cast<int64_t>(b[0]) * c + static_cast<int64_t>(b[1]) * s) >>
                                          31);
        int32_t ti = static_cast<int32_t>((static_cast<int64_t>(b[1]) * c - static_cast<int64_t>(b[0]) * s) >>
                                          31);
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
  return halvings;
}

}  // namespace

// out[0..2n) = IMDCT of spectrum[0..n) (n = 1024 or 128), without the 2/N factor,
// times 2^shift.
void aacdec_imdct(int32_t *spectrum, int n, int32_t *out, int *shift)
{
  int N = 2 * n, N2 = n, N4 = n / 2, N8 = n / 4;
  const int32_t *tw = n == 1024 ? aacdec_imdct_tw_long : aacdec_imdct_tw_short;
  static int32_t z[1024];
  // Headroom for the pre-twiddle sums.
  int pre = 0;
  int32_t m = maxabs(spectrum, n);
  while (m >= (1 << 29)) {
    m >>= 1;
    pre++;
  }
  for (int k = 0; k < N4; k++) {
    int32_t re = spectrum[2 * k] >> pre, im = spectrum[N2 - 1 - 2 * k] >> pre;
    int32_t c = tw[2 * k], s = tw[2 * k + 1];
    z[2 * k] = static_cast<int32_t>((static_cast<int64_t>(re) * c + static_cast<int64_t>(im) * s) >> 31);
    z[2 * k + 1] = static_cast<int32_t>((static_cast<int64_t>(im) * c - static_cast<int64_t>(re) * s) >> 31);
  }
  int h = fft(z, N4);
  for (int k = 0; k < N4; k++) {
    int32_t c = tw[2 * k], s = tw[2 * k + 1];
    int32_t re = z[2 * k], im = z[2 * k + 1];
    z[2 * k] = static_cast<int32_t>((static_cast<int64_t>(re) * c + static_cast<int64_t>(im) * s) >> 31);
    z[2 * k + 1] = static_cast<int32_t>((static_cast<int64_t>(im) * c - static_cast<int64_t>(re) * s) >> 31);
  }
#define RE(k) z[2 * (k)]
#define IM(k) z[2 * (k) + 1]
  for (int i = 0; i < N8; i++) {
    out[2 * i] = RE(N8 + i);
    out[2 * i + 1] = -IM(N8 - 1 - i);
    out[N4 + 2 * i] = IM(i);
    out[N4 + 2 * i + 1] = -RE(N4 - 1 - i);
    out[N2 + 2 * i] = IM(N8 + i);
    out[N2 + 2 * i + 1] = -RE(N8 - 1 - i);
    out[3 * N4 + 2 * i] = -RE(i);
    out[3 * N4 + 2 * i + 1] = IM(N4 - 1 - i);
  }
#undef RE
#undef IM
  (void)N;
  *shift = pre + h;
}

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
      x[i] = sat32(static_cast<int64_t>(x[i]) << (s > 32 ? 32 : s));
  }
}

// Rising window value i of a half of length n (falling: index n - 1 - i).
inline int32_t wr(const int32_t *w, int i) { return w[i]; }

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
  aacdec_imdct(ch->spectrum, 1024, buf, &sh);
  // Output in units where one 16-bit step is 2^15: x 2/N x 2^15 = 2^5.
  scale(buf, 2048, ch->wexp[0] + sh + 5);
  // Left half.
  for (int n = 0; n < 1024; n++) {
    int32_t w;
    if (seq == AACDEC_LONG_STOP) {
      w = n < 448 ? 0 : n < 576 ? wr(sw_prev, n - 448) : INT32_MAX;
    } else {
      w = wr(lw_prev, n);
    }
    out[n * stride] = sat32(static_cast<int64_t>(mulq31(buf[n], w)) + fb->overlap[n]);
  }
  // Right half, kept for the next frame.
  for (int n = 0; n < 1024; n++) {
    int32_t w;
    if (seq == AACDEC_LONG_START) {
      w = n < 448 ? INT32_MAX : n < 576 ? wr(sw, 127 - (n - 448)) : 0;
    } else {
      w = wr(lw, 1023 - n);
    }
    fb->overlap[n] = mulq31(buf[1024 + n], w);
  }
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
