// SBR transform kernels: small complex FFTs (scaled and saturating), the
// DCT-IV and DST-IV through a half-size FFT, the DCT-III and DCT-II of the
// QMF banks, and the envelope utilities.
#include "aacdec.h"
#include "aacdec_sbr.h"
#include "aacdec_tables.h"

namespace {

inline int32_t sat32(int64_t v)
{
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Reverses the low k bits of i.
int bitrev(int i, int k)
{
  int r = 0;
  for (int b = 0; b < k; b++)
    r |= ((i >> b) & 1) << (k - 1 - b);
  return r;
}

void reorder(int32_t *x, int k)
{
  int n = 1 << k;
  for (int i = 0; i < n; i++) {
    int j = bitrev(i, k);
    if (i < j) {
      int32_t t0 = x[2 * i], t1 = x[2 * i + 1];
      x[2 * i] = x[2 * j];
      x[2 * i + 1] = x[2 * j + 1];
      x[2 * j] = t0;
      x[2 * j + 1] = t1;
    }
  }
}

// Twiddle exp(-j 2 pi m / 2^span_log2) from the 32-point table.
inline void twiddle(const int32_t *tw, int m, int span_log2, int32_t *c, int32_t *s)
{
  int idx = m << (5 - span_log2);
  *c = tw[2 * idx];
  *s = tw[2 * idx + 1];
}

}  // namespace

namespace {

// Radix-2 decimation in time over bit-reversed data; `bf` does one
// butterfly on a and b with the twiddle (c, s) of exp(-j 2 pi m / span).
template <typename Butterfly>
void radix2(int32_t *x, int k, const int32_t *tw, Butterfly bf)
{
  reorder(x, k);
  for (int st = 1; st <= k; st++) {
    int half = 1 << (st - 1), span = 1 << st;
    for (int m = 0; m < half; m++) {
      int32_t c, s;
      twiddle(tw, m, st, &c, &s);
      for (int i = m; i < (1 << k); i += span)
        bf(x + 2 * i, x + 2 * (i + half), c, s);
    }
  }
}

}  // namespace

// X = DFT(x) / 2^k, exp(-j): every butterfly halves, so nothing overflows.
void aacdec_cfft_scaled(int32_t *x, int k, const int32_t *tw)
{
  radix2(x, k, tw, [](int32_t *a, int32_t *b, int32_t c, int32_t s) {
    // b x exp(-j t) = (br c + bi s) + j (bi c - br s), halved.
    int64_t tr = (static_cast<int64_t>(b[0]) * c + static_cast<int64_t>(b[1]) * s) >> 32;
    int64_t ti = (static_cast<int64_t>(b[1]) * c - static_cast<int64_t>(b[0]) * s) >> 32;
    int64_t ar = a[0] >> 1, ai = a[1] >> 1;
    a[0] = sat32(ar + tr);
    a[1] = sat32(ai + ti);
    b[0] = sat32(ar - tr);
    b[1] = sat32(ai - ti);
  });
}

// X = sum x exp(+j ...), unscaled, every sum and product saturating.
void aacdec_cfft_sat(int32_t *x, int k, const int32_t *tw, int quarter)
{
  (void)quarter;
  radix2(x, k, tw, [](int32_t *a, int32_t *b, int32_t c, int32_t s) {
    // b x exp(+j t) = (br c - bi s) + j (bi c + br s).
    int32_t tr = sat32((static_cast<int64_t>(b[0]) * c - static_cast<int64_t>(b[1]) * s) >> 31);
    int32_t ti = sat32((static_cast<int64_t>(b[1]) * c + static_cast<int64_t>(b[0]) * s) >> 31);
    int32_t ar = a[0], ai = a[1];
    a[0] = sat32(static_cast<int64_t>(ar) + tr);
    a[1] = sat32(static_cast<int64_t>(ai) + ti);
    b[0] = sat32(static_cast<int64_t>(ar) - tr);
    b[1] = sat32(static_cast<int64_t>(ai) - ti);
  });
}

void aacdec_cfft(int32_t *data, int n, int mode, int unused)
{
  (void)unused;
  int k = 1;
  while ((1 << k) < n && k < 5)
    k++;
  if (mode == -1)
    aacdec_cfft_scaled(data, k, aacdec_sbr_fft_tw);
  else
    aacdec_cfft_sat(data, k, aacdec_sbr_fft_tw, (1 << k) / 4);
}

namespace {

const int32_t *dct4_table(int n)
{
  return n == 16 ? aacdec_dct4_rot16 : n == 32 ? aacdec_dct4_rot32 : n == 64 ? aacdec_dct4_rot64 : nullptr;
}

}  // namespace

// X[k] = 1/N sum x[n] cos(pi (2n+1)(2k+1) / 4N): the pairs (x[2n], x[N-1-2n])
// rotated, an N/2-point scaled FFT, rotated back and written from both ends.
void aacdec_dct4(int32_t *x, int n)
{
  const int32_t *rot = dct4_table(n);
  if (!rot)
    return;
  int m = n / 2, k = 0;
  while ((1 << k) < m)
    k++;
  int32_t z[64];
  for (int i = 0; i < m; i++) {
    int64_t a = x[2 * i], b = x[n - 1 - 2 * i];
    int64_t c = rot[2 * i], s = rot[2 * i + 1];
    // (a + j b) exp(-j t), halved by the upper-word product.
    z[2 * i] = static_cast<int32_t>((a * c + b * s) >> 32);
    z[2 * i + 1] = static_cast<int32_t>((b * c - a * s) >> 32);
  }
  aacdec_cfft_scaled(z, k, aacdec_sbr_fft_tw);
  const int32_t *post = rot + n;
  for (int i = 0; i < m; i++) {
    int64_t a = z[2 * i], b = z[2 * i + 1];
    int64_t c = post[2 * i], s = post[2 * i + 1];
    x[2 * i] = sat32((a * c + b * s) >> 31);
    x[n - 1 - 2 * i] = sat32(-((b * c - a * s) >> 31));
  }
}

// The DST-IV is the DCT-IV of the reversed input with odd outputs negated.
void aacdec_dst4(int32_t *x, int n)
{
  if (!dct4_table(n))
    return;
  for (int i = 0; i < n / 2; i++) {
    int32_t t = x[i];
    x[i] = x[n - 1 - i];
    x[n - 1 - i] = t;
  }
  aacdec_dct4(x, n);
  for (int i = 1; i < n; i += 2)
    x[i] = x[i] == INT32_MIN ? INT32_MAX : -x[i];
}

namespace {

// Index of grouped slot 4r + j: groups (g, N - g, N/2 - g, N/2 + g).
int grouped(int n, int g, int j)
{
  switch (j) {
  case 0: return g;
  case 1: return g == 0 ? n / 2 : n - g;
  case 2: return g == 0 ? n / 4 : n / 2 - g;
  default: return g == 0 ? 3 * n / 4 : n / 2 + g;
  }
}

}  // namespace

// X[k] = 1/32 sum x[m] cos(pi m (2k+1) / 64), input in grouped order
// (the group of index 0 first).
void aacdec_dct3_32(int32_t *x)
{
  int32_t in[32];
  for (int r = 0; r < 8; r++)
    for (int j = 0; j < 4; j++)
      in[grouped(32, r, j)] = x[4 * r + j];
  for (int k = 0; k < 32; k++) {
    int64_t acc = 0;
    // Products taken down 5 bits so that 32 of them cannot overflow.
    for (int m = 0; m < 32; m++)
      acc += (static_cast<int64_t>(in[m]) * aacdec_cos256[(2 * m * (2 * k + 1)) & 255]) >> 5;
    x[k] = sat32(acc >> 31);
  }
}

// X[k] = 1/N sum x[n] cos(pi k (2n+1) / 2N), N = 32 or 64, output in grouped
// order (the group of index 0 last).
void aacdec_dct2(int32_t *x, int n)
{
  if (n != 32 && n != 64)
    return;
  const int sh = 31, step = 64 / n;
  int32_t out[64];
  for (int k = 0; k < n; k++) {
    int64_t acc = 0;
    // Products taken down by log2(N) bits: no overflow, and the 1/N scale.
    int lg = n == 32 ? 5 : 6;
    for (int i = 0; i < n; i++)
      acc += (static_cast<int64_t>(x[i]) * aacdec_cos256[(step * k * (2 * i + 1)) & 255]) >> lg;
    out[k] = sat32(acc >> sh);
  }
  for (int r = 0; r < n / 4; r++) {
    int g = r + 1 < n / 4 ? r + 1 : 0;
    for (int j = 0; j < 4; j++)
      x[4 * r + j] = out[grouped(n, g, j)];
  }
}

int aacdec_sbr_huff(const int8_t (*tree)[2], aacdec_bs_t *bs)
{
  int node = 0;
  for (int steps = 0; steps < 64; steps++) {
    int e = tree[node][aacdec_getbits(bs, 1)];
    if (e < 0)
      return e + 64;
    node = e;
  }
  return 64;  // a malformed tree: no leaf within its size
}

int aacdec_headroom(const int32_t *v, int n)
{
  // The least redundant-sign count is that of the OR of the values with
  // their sign bits flipped out (0 and -1 add nothing).
  auto f = [](int32_t x) { return static_cast<uint32_t>(x ^ (x >> 31)); };
  uint32_t m = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4)
    m |= f(v[i]) | f(v[i + 1]) | f(v[i + 2]) | f(v[i + 3]);
  for (; i < n; i++)
    m |= f(v[i]);
  return m ? __builtin_clz(m) - 1 : 31;
}

void aacdec_shift_array(int32_t *v, int n, int s)
{
  if (s <= 0) {
    int r = -s > 31 ? 31 : -s;
    for (int i = 0; i < n; i++)
      v[i] >>= r;
  } else {
    for (int i = 0; i < n; i++)
      v[i] = static_cast<int32_t>(static_cast<uint32_t>(v[i]) << (s > 31 ? 31 : s));
  }
}
