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

// Headroom of a block of values, gathered as they are written: any entry
// outside [-2^29, 2^29) sets a bit from bit 30 up of the OR of the entries
// offset by 2^29.
struct range_t {
  uint32_t bits = 0;
  void add(int32_t v) { bits |= static_cast<uint32_t>(v) + (1u << 29); }
  // Less than one bit of headroom left.
  bool full() const { return bits >= (1u << 30); }
};

// b x (c - j s) in Q31, as (re, im).
inline void cmul(int32_t b0, int32_t b1, int32_t c, int32_t s, int32_t &tr, int32_t &ti)
{
  tr = static_cast<int32_t>((static_cast<int64_t>(b0) * c + static_cast<int64_t>(b1) * s) >> 31);
  ti = static_cast<int32_t>((static_cast<int64_t>(b1) * c - static_cast<int64_t>(b0) * s) >> 31);
}

// x times the Q31 twiddle 1 (2^31 - 1): x less one when positive.
inline int32_t q31_one(int32_t x) { return x - (x > 0); }

// In-place radix-2 FFT of n complex points (interleaved), e^-j; each stage
// halves its input when it has less than one bit of headroom. `in` is the
// headroom of the input. Returns the number of halvings. Each stage gathers
// the headroom of its output as it writes it; the first two stages have the
// trivial twiddles 1 and -j of the table (2^31 - 1), worked out without
// multiplying.
int fft(int32_t *z, int n, range_t in)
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
  range_t r = in;
  for (int len = 2; len <= n; len <<= 1) {
    if (r.full()) {
      for (int i = 0; i < 2 * n; i++)
        z[i] >>= 1;
      halvings++;
    }
    r = range_t();
    int half = len >> 1, ts = 2 * step * (n / len);
    if (len == 2) {
      for (int32_t *a = z; a < z + 2 * n; a += 4) {
        int32_t a0 = a[0], a1 = a[1];
        int32_t tr = q31_one(a[2]), ti = q31_one(a[3]);
        a[2] = a0 - tr;
        a[3] = a1 - ti;
        a[0] = a0 + tr;
        a[1] = a1 + ti;
        r.add(a[0]), r.add(a[1]), r.add(a[2]), r.add(a[3]);
      }
      continue;
    }
    if (len == 4) {
      for (int32_t *a = z; a < z + 2 * n; a += 8) {
        // k = 0: twiddle 1; k = 1: twiddle -j.
        int32_t a0 = a[0], a1 = a[1];
        int32_t tr = q31_one(a[4]), ti = q31_one(a[5]);
        a[4] = a0 - tr;
        a[5] = a1 - ti;
        a[0] = a0 + tr;
        a[1] = a1 + ti;
        int32_t c0 = a[2], c1 = a[3];
        int32_t d0 = a[6], d1 = a[7];
        tr = q31_one(d1);
        ti = -d0 - (d0 < 0);
        a[6] = c0 - tr;
        a[7] = c1 - ti;
        a[2] = c0 + tr;
        a[3] = c1 + ti;
        for (int q = 0; q < 8; q++)
          r.add(a[q]);
      }
      continue;
    }
    if (half < 256) {
      // Few twiddles, many groups: each twiddle once over the groups.
      const int32_t *t = aacdec_fft_tw;
      for (int32_t *g = z; g < z + 2 * half; g += 2, t += ts) {
        int32_t c = t[0], sn = t[1];
        for (int32_t *a = g; a < z + 2 * n; a += 2 * len) {
          int32_t *b = a + 2 * half;
          int32_t tr, ti;
          if (sn == 0) {  // a zero part of the twiddle takes out two products
            tr = static_cast<int32_t>((static_cast<int64_t>(b[0]) * c) >> 31);
            ti = static_cast<int32_t>((static_cast<int64_t>(b[1]) * c) >> 31);
          } else if (c == 0) {
            tr = static_cast<int32_t>((static_cast<int64_t>(b[1]) * sn) >> 31);
            ti = static_cast<int32_t>(-(static_cast<int64_t>(b[0]) * sn) >> 31);
          } else {
            cmul(b[0], b[1], c, sn, tr, ti);
          }
          int32_t a0 = a[0], a1 = a[1];
          b[0] = a0 - tr;
          b[1] = a1 - ti;
          a[0] = a0 + tr;
          a[1] = a1 + ti;
          r.add(a[0]), r.add(a[1]), r.add(b[0]), r.add(b[1]);
        }
      }
      continue;
    }
    for (int32_t *g = z; g < z + 2 * n; g += 2 * len) {
      const int32_t *t = aacdec_fft_tw;
      for (int32_t *a = g; a < g + 2 * half; a += 2, t += ts) {
        int32_t *b = a + 2 * half;
        int32_t tr, ti;
        cmul(b[0], b[1], t[0], t[1], tr, ti);
        int32_t a0 = a[0], a1 = a[1];
        b[0] = a0 - tr;
        b[1] = a1 - ti;
        a[0] = a0 + tr;
        a[1] = a1 + ti;
        r.add(a[0]), r.add(a[1]), r.add(b[0]), r.add(b[1]);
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
  range_t r;
  for (int k = 0; k < N4; k++) {
    int32_t re = spectrum[2 * k] >> pre, im = spectrum[N2 - 1 - 2 * k] >> pre;
    cmul(re, im, tw[2 * k], tw[2 * k + 1], z[2 * k], z[2 * k + 1]);
    r.add(z[2 * k]), r.add(z[2 * k + 1]);
  }
  int h = fft(z, N4, r);
  for (int k = 0; k < N4; k++)
    cmul(z[2 * k], z[2 * k + 1], tw[2 * k], tw[2 * k + 1], z[2 * k], z[2 * k + 1]);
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

// y[n] = x[n] >> r windowed by the pieces, for 1024 samples.
void window_half(const int32_t *x, int r, const piece_t *p, int np, int32_t *y)
{
  int n = 0;
  for (int k = 0; k < np; k++) {
    const piece_t &pc = p[k];
    if (!pc.w && pc.dir == 0) {
      for (int i = 0; i < pc.len; i++)
        y[n + i] = 0;
    } else if (!pc.w) {
      for (int i = 0; i < pc.len; i++)
        y[n + i] = q31_one(x[n + i] >> r);
    } else if (pc.dir > 0) {
      for (int i = 0; i < pc.len; i++)
        y[n + i] = mulq31(x[n + i] >> r, pc.w[i]);
    } else {
      for (int i = 0; i < pc.len; i++)
        y[n + i] = mulq31(x[n + i] >> r, pc.w[-i]);
    }
    n += pc.len;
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
  aacdec_imdct(ch->spectrum, 1024, buf, &sh);
  // Output in units where one 16-bit step is 2^15: x 2/N x 2^15 = 2^5.
  // A right shift is folded into the windowing below.
  int s = ch->wexp[0] + sh + 5, r = 0;
  if (s > 0)
    scale(buf, 2048, s);
  else
    r = -s > 31 ? 31 : -s;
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
  int32_t *y = buf;  // windowed in place
  window_half(buf, r, left, nl, y);
  for (int n = 0; n < 1024; n++)
    out[n * stride] = sat_add(y[n], fb->overlap[n]);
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
  window_half(buf + 1024, r, right, nr, fb->overlap);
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
