// Layer III IMDCT with windowing and overlap-add: the 36-point transform of
// long blocks and the three 12-point transforms of short blocks.
#include "audio/codec_common/codec_const_math.h"
#include "mpadec_l3.h"

namespace {

using codec_cm::PI;

constexpr double window(int bt, int i)
{
  if (bt == 0 || (bt == 1 && i < 18) || (bt == 3 && i >= 18))
    return codec_cm::sin(PI / 36 * (i + 0.5));
  if (bt == 1)
    return i < 24 ? 1.0 : i < 30 ? codec_cm::sin(PI / 12 * (i - 18 + 0.5)) : 0.0;
  // block type 3
  return i < 6 ? 0.0 : i < 12 ? codec_cm::sin(PI / 12 * (i - 6 + 0.5)) : 1.0;
}

// The windows in Q30.
struct long_t {
  int32_t w[4][36];
};
constexpr long_t make_long()
{
  long_t t{};
  for (int bt = 0; bt < 4; bt++)
    for (int i = 0; i < 36; i++)
      t.w[bt][i] = bt == 2 ? 0 : codec_cm::to_fixed(window(bt, i), 30);
  return t;
}
constexpr long_t long_tab = make_long();

// Short window times cos(pi/24 (2i + 7)(2k + 1)) in Q29.
struct short_t {
  int32_t c[12][6];
};
constexpr short_t make_short()
{
  short_t t{};
  for (int i = 0; i < 12; i++)
    for (int k = 0; k < 6; k++)
      t.c[i][k] = codec_cm::to_fixed(
          codec_cm::sin(PI / 12 * (i + 0.5)) * codec_cm::cos(PI / 24 * (2 * i + 7) * (2 * k + 1)), 29);
  return t;
}
constexpr short_t short_tab = make_short();

// cos(pi k (2n + 1) / 18) in Q30, the 9-point DCT-II.
struct dct9_t {
  int32_t c[9][9];
};
constexpr dct9_t make_dct9()
{
  dct9_t t{};
  for (int k = 0; k < 9; k++)
    for (int n = 0; n < 9; n++)
      t.c[k][n] = codec_cm::to_fixed(codec_cm::cos(PI * k * (2 * n + 1) / 18), 30);
  return t;
}
constexpr dct9_t dct9_tab = make_dct9();
constexpr bool dct9_has_exact_rows()
{
  for (int n = 0; n < 5; n++)
    if (dct9_tab.c[0][n] != 1 << 30)
      return false;
  const int32_t c = dct9_tab.c[3][0];
  return dct9_tab.c[6][0] == 1 << 29 && dct9_tab.c[6][2] == 1 << 29 && dct9_tab.c[6][3] == 1 << 29 &&
         dct9_tab.c[6][1] == -(1 << 30) && dct9_tab.c[6][4] == -(1 << 30) && dct9_tab.c[3][1] == 0 &&
         dct9_tab.c[3][2] == -c && dct9_tab.c[3][3] == -c;
}
static_assert(dct9_has_exact_rows(), "rows 0, 3 and 6 of the 9-point DCT are not the weights taken exactly");

// 2 cos(pi (2n + 1) / (2N)) in Q30: weights of the odd outputs (N = 18, n
// < 9) and of the DCT-IV through the DCT-II (N = 36, n < 18).
struct weights_t {
  int32_t w18[9], w36[18];
};
constexpr weights_t make_weights()
{
  weights_t t{};
  for (int n = 0; n < 9; n++)
    t.w18[n] = codec_cm::to_fixed(2 * codec_cm::cos(PI * (2 * n + 1) / 36), 30);
  for (int n = 0; n < 18; n++)
    t.w36[n] = codec_cm::to_fixed(2 * codec_cm::cos(PI * (2 * n + 1) / 72), 30);
  return t;
}
constexpr weights_t weights = make_weights();

// Q30 product rounded down: the transforms' values are far above their
// last bit (the 16-bit output's step is 2^12 of them), so the half-unit
// bias of each product stays far below it.
inline int32_t mul_q30(int32_t a, int32_t c) { return int32_t((int64_t(a) * c) >> 30); }

// X[k] = sum x[n] cos(pi k (2n + 1) / 18): inputs n and 8 - n carry the
// same weight up to the sign (-1)^k, and the middle one none for odd k.
[[gnu::always_inline]] inline void dct2_9(const int32_t *x, int32_t *X)
{
  int32_t s[5], d[4];
  for (int n = 0; n < 4; n++) {
    s[n] = x[n] + x[8 - n];
    d[n] = x[n] - x[8 - n];
  }
  s[4] = x[4];
  // Outputs 0, 3 and 6 weigh their inputs by 1, by 0 and +-sqrt(3)/2, and
  // by 1/2 and -1: the same sums with those weights taken exactly (the
  // half rounded to nearest), in 32 bits, as the inputs are below 2^28.
  X[0] = s[0] + s[1] + s[2] + s[3] + s[4];
  X[6] = ((s[0] + s[2] + s[3] + 1) >> 1) - (s[1] + s[4]);
  X[3] = int32_t(((int64_t(d[0]) - d[2] - d[3]) * dct9_tab.c[3][0]) >> 30);
  // The other sums rounded down, as the Q30 products.
  for (int k = 2; k < 9; k += 2) {
    if (k == 6)
      continue;
    int64_t acc = 0;
    for (int n = 0; n < 5; n++)
      acc += int64_t(s[n]) * dct9_tab.c[k][n];
    X[k] = int32_t(acc >> 30);
  }
  for (int k = 1; k < 9; k += 2) {
    if (k == 3)
      continue;
    int64_t acc = 0;
    for (int n = 0; n < 4; n++)
      acc += int64_t(d[n]) * dct9_tab.c[k][n];
    X[k] = int32_t(acc >> 30);
  }
}

// The 18-point DCT-II by halving: even outputs from the 9-point transform
// of x[n] + x[17 - n], odd ones from that of the weighted differences, as
// X[1] = Z[0] / 2 and X[2k + 1] = Z[k] - X[2k - 1].
void dct2_18(const int32_t *x, int32_t *X)
{
  int32_t s[9], e[9], S[9], Z[9];
  for (int n = 0; n < 9; n++) {
    s[n] = x[n] + x[17 - n];
    e[n] = mul_q30(x[n] - x[17 - n], weights.w18[n]);
  }
  dct2_9(s, S);
  dct2_9(e, Z);
  int32_t y = Z[0] >> 1;
  X[0] = S[0];
  X[1] = y;
  for (int k = 1; k < 9; k++) {
    y = Z[k] - y;
    X[2 * k] = S[k];
    X[2 * k + 1] = y;
  }
}

// C[m] = sum x[k] cos(pi / 18 (m + 1/2)(k + 1/2)) from the DCT-II of the
// weighted input: neighbouring outputs sum to one of its values.
void dct4_18(const int32_t *x, int32_t *C)
{
  int32_t e[18], Z[18];
  for (int n = 0; n < 18; n++)
    e[n] = mul_q30(x[n], weights.w36[n]);
  dct2_18(e, Z);
  int32_t y = Z[0] >> 1;
  C[0] = y;
  for (int k = 1; k < 18; k++) {
    y = Z[k] - y;
    C[k] = y;
  }
}

}  // namespace

void mpadec_imdct36(const int32_t *x, const int32_t *prev, int32_t *next, int bt, int32_t *out)
{
  int32_t in[18];
  for (int k = 0; k < 18; k++)
    in[k] = x[k] >> 2;
  int32_t raw[36];
  // The input is a quarter down (in[] above), and further down by sh bits
  // when loud: the fast transform needs it below 2^24 so that nothing leaves
  // 32 bits. The outputs go back up, saturated.
  uint32_t mag = 0;
  for (int k = 0; k < 18; k++)
    mag |= uint32_t(in[k] ^ (in[k] >> 31));
  int sh = mag >> 24 ? 8 - __builtin_clz(mag) : 0;
  if (sh)
    for (int k = 0; k < 18; k++)
      in[k] >>= sh;
  // raw[i] = C(i + 9), with C(35 - m) = -C(m) and C(m + 36) = -C(m).
  int32_t C[18];
  dct4_18(in, C);
  // The window is within [0, 1]: its products keep the 32-bit range.
  const int32_t *w = long_tab.w[bt];
  auto win = [](int32_t v, int32_t c) { return int32_t((int64_t(v) * c) >> 30); };
  if (sh) {
    for (int i = 0; i < 9; i++) {
      int32_t v = codec_shl_sat(C[9 + i], 2 + sh), u = codec_shl_sat(C[8 - i], 2 + sh);
      u = u == INT32_MIN ? INT32_MAX : -u;
      raw[i] = v;
      raw[17 - i] = v == INT32_MIN ? INT32_MAX : -v;
      raw[18 + i] = u;
      raw[35 - i] = u;
    }
    for (int i = 0; i < 18; i++)
      out[32 * i] = codec_add_sat(prev[i], win(raw[i], w[i]));
    for (int i = 18; i < 36; i++)
      next[i - 18] = win(raw[i], w[i]);
  } else {
    // Below 2^24 in, every C is below 2^29: four times it fits, and the
    // four values of each pair of C go straight through the window.
    for (int i = 0; i < 9; i++) {
      int32_t v = 4 * C[9 + i], u = -4 * C[8 - i];
      out[32 * i] = codec_add_sat(prev[i], win(v, w[i]));
      out[32 * (17 - i)] = codec_add_sat(prev[17 - i], win(-v, w[17 - i]));
      next[i] = win(u, w[18 + i]);
      next[17 - i] = win(u, w[35 - i]);
    }
  }
}

void mpadec_imdct12x3(const int32_t *x, const int32_t *prev, int32_t *next, int32_t *out)
{
  int32_t frame[36] = {};
  for (int w = 0; w < 3; w++)
    for (int i = 0; i < 12; i++) {
      int64_t acc = 0;
      for (int k = 0; k < 6; k++)
        acc += int64_t(x[3 * k + w] >> 2) * short_tab.c[i][k];
      int32_t v = codec_sat32(acc >> 27);
      int p = 6 + 6 * w + i;
      frame[p] = codec_add_sat(frame[p], v);
    }
  for (int i = 0; i < 18; i++) {
    out[32 * i] = codec_add_sat(prev[i], frame[i]);
    next[i] = frame[18 + i];
  }
}
