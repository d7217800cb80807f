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

// cos(pi/72 (2i + 19)(2k + 1)) in Q29 for the outputs i = 0..8 and 18..26;
// the others follow from x[17 - i] = -x[i] and x[53 - i] = x[i].
struct long_t {
  int32_t c[18][18];
  int32_t w[4][36];  // windows, Q30
};
constexpr long_t make_long()
{
  long_t t{};
  for (int r = 0; r < 18; r++) {
    int i = r < 9 ? r : r + 9;
    for (int k = 0; k < 18; k++)
      t.c[r][k] = codec_cm::to_fixed(codec_cm::cos(PI / 72 * (2 * i + 19) * (2 * k + 1)), 29);
  }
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

}  // namespace

void mpadec_imdct36(const int32_t *x, const int32_t *prev, int32_t *next, int bt, int32_t *out)
{
  int32_t in[18];
  for (int k = 0; k < 18; k++)
    in[k] = x[k] >> 2;
  int32_t raw[36];
  for (int r = 0; r < 18; r++) {
    const int32_t *c = long_tab.c[r];
    int64_t acc = 0;
    for (int k = 0; k < 18; k++)
      acc += int64_t(in[k]) * c[k];
    int32_t v = codec_sat32(acc >> 27);
    if (r < 9) {
      raw[r] = v;
      raw[17 - r] = v == INT32_MIN ? INT32_MAX : -v;
    } else {
      raw[r + 9] = v;
      raw[53 - (r + 9)] = v;
    }
  }
  const int32_t *w = long_tab.w[bt];
  for (int i = 0; i < 18; i++)
    out[32 * i] = codec_add_sat(prev[i], codec_sat32((int64_t(raw[i]) * w[i]) >> 30));
  for (int i = 18; i < 36; i++)
    next[i - 18] = codec_sat32((int64_t(raw[i]) * w[i]) >> 30);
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
