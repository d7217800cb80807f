// Polyphase synthesis: 32 subband samples of one channel become 32 PCM
// samples through the 32-point matrixing (a DCT-II) and the 512-tap window.
#include "audio/codec_common/codec_const_math.h"
#include "mpadec_internal.h"

namespace {

// The synthesis window D[j + 32 i] x 65536 for j = 0..16 (row j, column i).
// D[512 - n] = -D[n] except at multiples of 64, which gives rows 17..31.
constexpr int32_t window_rows[17][16] = {
    {0, -29, 213, -459, 2037, -5153, 6574, -37489, 75038, 37489, 6574, 5153, 2037, 459, 213, 29},
    {-1, -31, 218, -519, 2000, -5517, 5959, -39336, 74992, 35640, 7134, 4788, 2063, 401, 208, 26},
    {-1, -35, 222, -581, 1952, -5879, 5288, -41176, 74856, 33791, 7640, 4425, 2080, 347, 202, 24},
    {-1, -38, 225, -645, 1893, -6237, 4561, -43006, 74630, 31947, 8092, 4063, 2087, 294, 196, 21},
    {-1, -41, 227, -711, 1822, -6589, 3776, -44821, 74313, 30112, 8492, 3705, 2085, 244, 190, 19},
    {-1, -45, 228, -779, 1739, -6935, 2935, -46617, 73908, 28289, 8840, 3351, 2075, 197, 183, 17},
    {-1, -49, 228, -848, 1644, -7271, 2037, -48390, 73415, 26482, 9139, 3004, 2057, 153, 176, 16},
    {-2, -53, 227, -919, 1535, -7597, 1082, -50137, 72835, 24694, 9389, 2663, 2032, 111, 169, 14},
    {-2, -58, 224, -991, 1414, -7910, 70, -51853, 72169, 22929, 9592, 2330, 2001, 72, 161, 13},
    {-2, -63, 221, -1064, 1280, -8209, -998, -53534, 71420, 21189, 9750, 2006, 1962, 36, 154, 11},
    {-2, -68, 215, -1137, 1131, -8491, -2122, -55178, 70590, 19478, 9863, 1692, 1919, 2, 147, 10},
    {-3, -73, 208, -1210, 970, -8755, -3300, -56778, 69679, 17799, 9935, 1388, 1870, -29, 139, 9},
    {-3, -79, 200, -1283, 794, -8998, -4533, -58333, 68692, 16155, 9966, 1095, 1817, -57, 132, 8},
    {-4, -85, 189, -1356, 605, -9219, -5818, -59838, 67629, 14548, 9959, 814, 1759, -83, 125, 7},
    {-4, -91, 177, -1428, 402, -9416, -7154, -61289, 66494, 12980, 9916, 545, 1698, -106, 117, 7},
    {-5, -97, 163, -1498, 185, -9585, -8540, -62684, 65290, 11455, 9838, 288, 1634, -127, 111, 6},
    {-5, -104, 146, -1567, -45, -9727, -9975, -64019, 64019, 9975, 9727, 45, 1567, -146, 104, 5},
};

// The window of output sample j with the signs of its taps folded in,
// in Q30, twice in succession: wtab[j][t] and wtab[j][t + 16] weigh the
// block of age t. Samples 0..15 add the even taps (the vector's first half)
// and subtract the odd ones (its second half); sample 16 takes only the odd
// taps; samples 17..31 subtract all of them.
struct window_t {
  int32_t w[32][32];
};
constexpr window_t make_window()
{
  window_t t{};
  for (int j = 0; j < 32; j++)
    for (int i = 0; i < 16; i++) {
      int32_t d = j <= 16 ? window_rows[j][i] : -window_rows[32 - j][15 - i];
      int32_t w = d * (1 << 14);
      if (j < 16)
        w = i % 2 ? -w : w;
      else if (j == 16)
        w = i % 2 ? -w : 0;
      else
        w = -w;
      t.w[j][i] = t.w[j][i + 16] = w;
    }
  return t;
}
constexpr window_t win = make_window();

// Sample of the window w over the row v: the exact sum of the 16
// products, its upper word taken down to 16 bits. Unrolled and inlined
// into the sample loops, whose pointers then step by constants.
[[gnu::always_inline]] inline int16_t dot16(const int32_t *v, const int32_t *w)
{
  int64_t acc = 0;
#pragma GCC unroll 16
  for (int q = 0; q < 16; q++)
    acc += int64_t(v[q]) * w[q];
  return codec_sat16(int32_t(acc >> 32) >> 12);
}

// Synthesises one block of channel ch into 32 samples.
void synth_block(mpadec_state_t *st, const int32_t *s, int ch, int16_t *pcm)
{
  if (ch == 0)
    st->synth_phase = (st->synth_phase + 15) & 15;
  const int p = st->synth_phase;
  // Sample j < 16 weighs X[16 + j] of the blocks of even age and X[16 - j]
  // of the odd ones; sample 16 X[0] of the odd ones; sample 32 - r (r =
  // 1..15) the same values as sample r. Row r of a bank holds them for
  // every ring position: the block at position p goes into bank p & 1 as
  // X[16 + r] (0 for r = 16) and into the other bank as X[16 - r], so that
  // in bank p & 1 the even ages carry the first and the odd ages the second.
  int32_t c17[17], c16[17];
  mpadec_dct32(c17, c16, s);
  c16[16] = 0;
  int32_t(*even)[16] = st->synth_mem[ch][p & 1];
  int32_t(*odd)[16] = st->synth_mem[ch][(p & 1) ^ 1];
  for (int r = 0; r < 17; r++) {
    even[r][p] = c16[r];
    odd[r][p] = c17[r];
  }
  // Position q holds the block of age (q - p) mod 16: the window read from
  // word 16 - p lines its taps up with the positions 0..15. The exact sum
  // does not depend on the order of its terms.
  const int32_t *w = win.w[0] + 16 - p;
  for (int j = 0; j <= 16; j++)
    pcm[j] = dot16(even[j], w + 32 * j);
  for (int j = 17; j < 32; j++)
    pcm[j] = dot16(even[32 - j], w + 32 * j);
}

}  // namespace

namespace {

// 2 cos(pi (2n + 1) / (2N)) in Q30 for n < N/2: the odd outputs' weights.
template <int N>
struct odd_weights_t {
  int32_t c[N / 2];
};
template <int N>
constexpr odd_weights_t<N> make_odd_weights()
{
  odd_weights_t<N> t{};
  for (int n = 0; n < N / 2; n++)
    t.c[n] = codec_cm::to_fixed(2 * codec_cm::cos(codec_cm::PI * (2 * n + 1) / (2 * N)), 30);
  return t;
}
template <int N>
constexpr odd_weights_t<N> odd_weights = make_odd_weights<N>();

// X[k] = sum x[n] cos(pi k (2n + 1) / (2N)) by halving: the even outputs
// are the half-size transform of x[n] + x[N-1-n]; the odd ones come from
// the half-size transform Z of e[n] = 2 cos(pi (2n + 1) / (2N)) (x[n] -
// x[N-1-n]) as X[1] = Z[0] / 2 and X[2k+1] = Z[k] - X[2k-1] (the sum of
// two neighbouring odd outputs is one such output). Every value stays
// below N times the largest input.
template <int N>
[[gnu::always_inline]] inline void dct2(const int32_t *x, int32_t *X)
{
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr int H = N / 2;
    int32_t s[H], e[H], S[H], Z[H];
    for (int n = 0; n < H; n++) {
      int32_t a = x[n], b = x[N - 1 - n];
      s[n] = a + b;
      e[n] = int32_t((int64_t(a - b) * odd_weights<N>.c[n]) >> 30);  // rounded down
    }
    dct2<H>(s, S);
    dct2<H>(e, Z);
    int32_t y = Z[0] >> 1;
    X[0] = S[0];
    X[1] = y;
    for (int k = 1; k < H; k++) {
      y = Z[k] - y;
      X[2 * k] = S[k];
      X[2 * k + 1] = y;
    }
  }
}

}  // namespace

// X[k] = sum x[n] cos(pi k (2n + 1) / 64): X[16 - j] into col17[j] (j = 0..16)
// and X[16 + j] into col16[j] (j = 0..15).
void mpadec_dct32(int32_t *col17, int32_t *col16, const int32_t *s)
{
  // The input a quarter down, as the direct sums took it, and further down
  // by sh bits when loud: the fast transform needs it below 2^24 so that
  // nothing leaves 32 bits. The outputs go back up, saturated.
  int32_t in[32], X[32];
  uint32_t mag = 0;
  for (int n = 0; n < 32; n++) {
    in[n] = s[n] >> 2;
    mag |= uint32_t(in[n] ^ (in[n] >> 31));
  }
  int sh = mag >> 24 ? 8 - __builtin_clz(mag) : 0;
  if (sh)
    for (int n = 0; n < 32; n++)
      in[n] >>= sh;
  dct2<32>(in, X);
  if (sh) {
    for (int j = 0; j <= 16; j++)
      col17[j] = codec_shl_sat(X[16 - j], 2 + sh);
    for (int j = 0; j < 16; j++)
      col16[j] = codec_shl_sat(X[16 + j], 2 + sh);
  } else {
    for (int j = 0; j <= 16; j++)
      col17[j] = 4 * X[16 - j];
    for (int j = 0; j < 16; j++)
      col16[j] = 4 * X[16 + j];
  }
}

int mpadec_synth_channel(mpadec_state_t *st, const int32_t *s, int ch, uint8_t *out, int32_t *pos)
{
  int16_t pcm[32];
  synth_block(st, s, ch, pcm);
  uint8_t *o = out + *pos + 2 * ch;
  for (int j = 0; j < 32; j++)
    put_le16(o + 4 * j, uint16_t(pcm[j]));
  *pos += 128;
  return 0;
}

int mpadec_synth_mono(mpadec_state_t *st, const int32_t *s, uint8_t *out, int32_t *pos)
{
  int16_t pcm[32];
  synth_block(st, s, 0, pcm);
  uint8_t *o = out + *pos;
  for (int j = 0; j < 32; j++) {
    put_le16(o + 4 * j, uint16_t(pcm[j]));
    put_le16(o + 4 * j + 2, uint16_t(pcm[j]));
  }
  *pos += 128;
  return 0;
}
