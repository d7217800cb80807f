// AC-3 downmix matrix, overload test and dynamic-range gains of a block.
#include <cstring>

#include "audio/codec_common/codec_const_math.h"
#include "ac3dec_internal.h"

namespace {

// Fills the 6x6 Q31 matrix that maps coded channel positions to output positions, either from a
// caller's matrix or from the stream's mix levels and the requested output mode.
// ac3dec_build_downmix then tests the rows for overload and turns the dynamic-range words into
// log2 gains, in that order, because drc_gain needs the overload flag. Inputs and results live in
// the shared ac3dec_st, so the header fields, gain words, modes and request must be set before the
// call. The mode lookups and the level index also serve other stages. Coefficients of 1.0 or more
// become INT32_MAX, since Q31 cannot hold 1.0.
constexpr int32_t q31(double v) { return v >= 1.0 ? INT32_MAX : codec_cm::to_fixed(v, 31); }

// Channel index to position for each mode. The entry after the last front or rear channel is 5,
// the LFE slot; later entries are zero-filled and would read as position 0.
constexpr int8_t positions[8][6] = {{0, 2, 5},    {1, 5},          {0, 2, 5},       {0, 1, 2, 5},
                                    {0, 2, 3, 5}, {0, 1, 2, 3, 5}, {0, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}};
constexpr int8_t fronts[8] = {2, 1, 2, 3, 2, 3, 2, 3};
constexpr int8_t rears[8] = {0, 0, 0, 0, 1, 1, 2, 2};

// In this table and the next, code 3 repeats the value of code 1, so any 2-bit code finds a level.
constexpr double clev_tab[4] = {0.7071, 0.5946, 0.5, 0.5946};
constexpr double slev_tab[4] = {0.7071, 0.5, 0, 0.5};
constexpr double annexd_tab[8] = {1, 1, 1, 0.8409, 0.7071, 0.5946, 0.5, 0};
// Front and centre gains are read as a pair with the same code. Codes 0 to 3 hold the centre at
// 0.7071 and lower the front instead; from code 4 the front stays at 1 and the centre falls to 0.
// Neither gain ever exceeds 1.
constexpr double gf_tab[8] = {0.5, 0.5946, 0.7071, 0.8409, 1, 1, 1, 1};
constexpr double gc_tab[8] = {0.7071, 0.7071, 0.7071, 0.7071, 0.7071, 0.5946, 0.5, 0};

// 11 dB in octaves, 27 fraction bits: 11 / (20 log10 2).
constexpr int32_t R_11DB = codec_cm::to_fixed(11.0 / (20.0 * 0.30102999566398119521), 27);

// log2(1 + k / 32) in 27 fraction bits: the gain words carry a linear
// mantissa beside their exponent, so their exact logarithm takes this.
struct mant_log_t {
  int32_t v[32];
  constexpr mant_log_t() : v{}
  {
    for (int k = 0; k < 32; k++) {
      // log2(x) = ln(x) / ln 2 by the series of atanh: ln x = 2 atanh((x-1)/(x+1)).
      double x = 1.0 + k / 32.0, y = (x - 1) / (x + 1), y2 = y * y, term = y, sum = 0;
      // y is at most 31/95, about 0.326, so the thirty odd terms converge well beyond the 27 bits
      // kept.
      for (int i = 1; i < 60; i += 2, term *= y2)
        sum += term / i;
      v[k] = codec_cm::to_fixed(2 * sum / codec_cm::LN2, 27);
    }
  }
};
constexpr mant_log_t mant_log;

// The exact log2 gain (27 fraction bits) of an 8-bit gain word with an
// exponent above frac_bits mantissa bits: 2^exponent x (1 + mantissa).
int32_t word_log(int32_t word, int frac_bits)
{
  int32_t e = word >> frac_bits;  // signed exponent, rounded down
  // The mantissa is widened to a 5-bit table index, so 4-bit mantissas use the even entries.
  // Masking a negative word still gives a positive fraction: -1 with 5 bits has e = -1 and k = 31,
  // which is 63/64 in linear terms.
  int32_t k = (word & ((1 << frac_bits) - 1)) << (5 - frac_bits);
  // Multiplying keeps a negative exponent well defined. For 8-bit words the result stays within
  // -2^30 to 2^30.
  return e * (1 << 27) + mant_log.v[k];
}

// Weights of the skip-field level adjustment: rows acmod 2..7, columns
// output modes 0..6.
constexpr uint8_t wmask[6][7] = {{0, 24, 0, 0, 0, 0, 0},    {28, 28, 28, 0, 28, 0, 28},
                                 {28, 28, 28, 28, 0, 0, 0}, {30, 30, 30, 22, 28, 0, 28},
                                 {30, 30, 30, 30, 6, 6, 0}, {31, 31, 31, 23, 31, 3, 28}};
constexpr double w1[6][7] = {{0, 1, 0, 0, 0, 0, 0},
                             {0.6113, 1, 0.5779, 0, 0.5779, 0, 0.5779},
                             {0.6338, 1, 0.5119, 0.5119, 0, 0, 0},
                             {0.8053, 1, 0.7313, 0.4042, 0.4727, 0, 0.4727},
                             {0.8115, 1, 0.4741, 0.4741, 0.5259, 0.5259, 0},
                             {0.8899, 1, 0.6709, 0.4090, 0.4321, 0.4535, 0.4108}};
constexpr double w2[4][7] = {{0.9581, 1, 0, 0, 0, 0, 0},
                             {0.9845, 1, 0.5779, 0, 0.5779, 0, 0.5779},
                             {1, 1, 0, 0, 1, 1, 0},
                             {1, 1, 0.5779, 0, 0.6079, 0.6380, 0.5779}};

struct weights_t {
  int32_t w1[6][7];
  int32_t w2[4][7];
};
constexpr weights_t make_weights()
{
  weights_t t{};
  for (int a = 0; a < 6; a++)
    for (int o = 0; o < 7; o++)
      t.w1[a][o] = q31(w1[a][o]);
  for (int a = 0; a < 4; a++)
    for (int o = 0; o < 7; o++)
      t.w2[a][o] = q31(w2[a][o]);
  return t;
}
constexpr weights_t weights = make_weights();

// Q31 weight of coded channel ch in output mode o; zero for mode 7, for acmod 0 and 1, and for a
// channel masked out.
int32_t downmix_weight(int o, int ch)
{
  const ac3dec_state_t *s = &ac3dec_st;
  if (o >= 7 || s->acmod < 2)
    return 0;
  // Channel 0 is the top bit of five. For acmod 7 to mode 3 the mask is 23, binary 10111, so
  // channel 1 has no weight.
  if (!(wmask[s->acmod - 2][o] & (16 >> ch)))
    return 0;
  // Surround level code 2 means a surround gain of 0 and has its own weights. That table starts at
  // acmod 4, so lower modes must not reach it.
  if (s->surmixlev == 2 && s->acmod > 3)
    return weights.w2[s->acmod - 4][o];
  return weights.w1[s->acmod - 2][o];
}

// Gain of the block in the log2 domain (27 fraction bits), exact: the
// scaling, the overload step and the words all add and multiply there.
int32_t drc_gain(int16_t dynrng, uint16_t compr, bool overload)
{
  const ac3dec_state_t *s = &ac3dec_st;
  int32_t d = word_log(int32_t(dynrng) >> 7, 5);          // the 8-bit dynrng word
  int32_t p = word_log(int32_t(int16_t(compr)) >> 8, 4);  // the 8-bit compr word
  int32_t cut = s->req->cut_scale, boost = s->req->boost_scale;
  // Scaling a log gain by a fraction scales its decibels: a word of +6 dB with a boost scale of
  // one half gives +3 dB.
  switch (s->compmode) {
  case 2:
    if (d > 0)
      return codec_mul_q31(d, boost);
    // Under overload a cut is applied whole, whatever cut_scale asks.
    return overload ? d : codec_mul_q31(d, cut);
  case 3:
    // A compr word of zero falls back to dynrng; either way 11 dB is added, and the overload flag
    // plays no part.
    if (s->compre)
      return codec_add_sat(R_11DB, compr ? p : d);
    return overload ? d - R_11DB : d;
  default: {
    // Here cuts stay scaled even under overload, and the fixed 11 dB drop supplies the headroom.
    int32_t g = d > 0 ? codec_mul_q31(d, boost) : codec_mul_q31(d, cut);
    return overload ? g - R_11DB : g;
  }
  }
}

// Karaoke streams (acmod 2 or more, bsmod 7): V1 at the Ls position, V2 at
// Rs and the guide melody at C, reproduced by the settings when given.
void karaoke_matrix(int32_t (*M)[6], const int32_t *kp)
{
  const ac3dec_state_t *s = &ac3dec_st;
  const int L = AC3_POS_L, C = AC3_POS_C, R = AC3_POS_R, LS = AC3_POS_LS, RS = AC3_POS_RS;
  int of = fronts[s->outmode];
  int nr = rears[s->acmod];
  double clev = clev_tab[s->cmixlev & 3], slev = slev_tab[s->surmixlev & 3];
  auto set = [&](int o, int i, double v) { M[o][i] = q31(v); };
  auto add = [&](int o, int i, double v) { M[o][i] = codec_add_sat(M[o][i], q31(v)); };
  // kp holds level and pan pairs: 0 and 1 for the LS input, 2 and 3 for RS, 4 and 5 for C. The
  // branches write only some cells, so the matrix must be zeroed beforehand.
  if (kp) {
    // Only a level of exactly 1 switches a part on, and a pan counts by its sign alone.
    auto lvl = [&](int k) { return kp[k] == 1 ? 1 : 0; };
    auto pan = [&](int k) { return kp[k] < 0 ? -1 : kp[k] > 0 ? 1 : 0; };
    if (of == 1) {
      set(C, L, 0.7071), set(C, R, 0.7071);
      if (lvl(4))
        set(C, C, 1);
      set(C, LS, 0.7071 * lvl(0)), set(C, RS, 0.7071 * lvl(2));
    } else if (of == 2) {
      // Pan +1 picks entry 0 for the left and entry 2 for the right, so the part goes fully left;
      // -1 goes fully right, and 0 gives 0.7071 to both.
      static const double K[2][3] = {{0, 0, 0}, {1, 0.7071, 0}};
      set(L, L, 1), set(R, R, 1), set(L, C, clev), set(R, C, clev);
      set(L, LS, K[lvl(0)][1 - pan(1)]), set(R, LS, K[lvl(0)][1 + pan(1)]);
      set(L, RS, K[lvl(2)][1 - pan(3)]), set(R, RS, K[lvl(2)][1 + pan(3)]);
    } else {
      static const double G[2][3] = {{0, 0, 0}, {1, 0, -1}};
      set(L, L, 1), set(R, R, 1);
      const int parts[3][3] = {{C, 4, 5}, {LS, 0, 1}, {RS, 2, 3}};  // input, level, pan
      for (const auto &pt : parts) {
        const double *g = G[lvl(pt[1])];
        int p = pan(pt[2]);
        // Each part lands whole in one output: pan 1 reads g[0] for L and g[1] for C, pan 0 swaps
        // them, and a negative pan sends the part to R.
        if (p >= 0) {
          add(L, pt[0], g[1 - p]);
          add(C, pt[0], g[p]);
        } else {
          add(C, pt[0], g[-p]);
          add(R, pt[0], g[1 + p]);
        }
      }
    }
    return;
  }
  if (of == 1) {
    set(C, L, 0.7071), set(C, R, 0.7071);
    set(C, C, 1.4142 * clev);  // saturates at 1
    set(C, LS, 0.7071 * slev), set(C, RS, 0.7071 * slev);
  } else if (of == 2 && s->outmode == 0) {
    double k;
    if (s->has_xbsi1) {
      double gf = gf_tab[s->ltrtcmixlev & 7], gc = gc_tab[s->ltrtcmixlev & 7];
      double sl = annexd_tab[s->ltrtsurmixlev & 7];
      k = sl * (nr == 1 ? gf * 0.7071 : gf);
      set(L, L, gf), set(R, R, gf), set(L, C, gc), set(R, C, gc);
    } else {
      k = nr == 1 ? 0.7071 * slev : slev;
      set(L, L, 1), set(R, R, 1), set(L, C, clev), set(R, C, clev);
    }
    // The surround enters the two sides in opposite phase. With two surrounds, each feeds only its
    // own side.
    if (nr == 1) {
      set(L, LS, -k), set(R, LS, k);
    } else if (nr == 2) {
      set(L, LS, -k), set(R, RS, k);
    }
  } else if (of == 2 && s->outmode == 2) {
    set(L, L, 1), set(R, R, 1), set(L, C, clev), set(R, C, clev);
    if (nr == 1)
      set(L, LS, 0.7071 * slev), set(R, LS, 0.7071 * slev);
    else if (nr == 2)
      set(L, LS, slev), set(R, RS, slev);
  } else if (of == 3) {
    set(L, L, 1), set(C, C, 1), set(R, R, 1);
    if (nr == 1)
      set(C, LS, slev);
    else if (nr == 2)
      set(L, LS, slev), set(R, RS, slev);
  }
}

}  // namespace

int ac3dec_position(int mode, int index) { return positions[mode & 7][index]; }
int ac3dec_front_count(int mode) { return fronts[mode & 7]; }
int ac3dec_rear_count(int mode) { return rears[mode & 7]; }

int ac3dec_level_index(int ch, int level)
{
  const ac3dec_state_t *s = &ac3dec_st;
  int32_t wc = downmix_weight(s->outmode, ch);
  // The skip channel's own weight is subtracted, so for that channel the two terms cancel and the
  // result is 15 at any level.
  int32_t ws = downmix_weight(s->outmode, s->skip_ch);
  auto round_mul = [](int32_t w, int v) { return int((int64_t(w) * v + (int64_t(1) << 30)) >> 31); };
  return 15 + round_mul(wc, level) - round_mul(ws, level);
}

void ac3dec_build_downmix()
{
  ac3dec_state_t *s = &ac3dec_st;
  int32_t(*M)[6] = s->matrix;
  const int L = AC3_POS_L, C = AC3_POS_C, R = AC3_POS_R, LS = AC3_POS_LS, RS = AC3_POS_RS, S = AC3_POS_LS;
  // A caller's matrix is copied as it stands, with no LFE routing added, but still goes through
  // the overload test below.
  if (s->req->custom_matrix) {
    memcpy(M, s->req->custom_matrix, sizeof(s->matrix));
  } else {
    // The branches below set only the cells they need and rely on the rest being zero.
    memset(M, 0, sizeof(s->matrix));
    int nf = fronts[s->acmod], nr = rears[s->acmod];
    int of = fronts[s->outmode], orr = rears[s->outmode];
    double clev = clev_tab[s->cmixlev & 3], slev = slev_tab[s->surmixlev & 3];
    bool x1 = s->has_xbsi1;
    const int32_t ONE = INT32_MAX, H = q31(0.5), SQ = q31(0.7071);
    auto set = [&](int o, int i, double v) { M[o][i] = q31(v); };
    // Two independent mono channels sit at the L and R inputs, and dualmode chooses the first, the
    // second or a mix. In a single output, mode 0 mixes as well.
    if (s->acmod == 0) {
      int dm = s->dualmode;
      if (of == 1) {
        if (dm == 1)
          M[C][L] = ONE;
        else if (dm == 2)
          M[C][R] = ONE;
        else
          M[C][L] = M[C][R] = H;
      } else if (of == 2) {
        if (dm == 0)
          M[L][L] = M[R][R] = ONE;
        else if (dm == 1)
          M[L][L] = M[R][L] = H;
        else if (dm == 2)
          M[L][R] = M[R][R] = H;
        else
          M[L][L] = M[L][R] = M[R][L] = M[R][R] = H;
      } else {
        if (dm == 0)
          M[L][L] = M[R][R] = ONE;
        else if (dm == 1)
          M[C][L] = ONE;
        else if (dm == 2)
          M[C][R] = ONE;
        else
          M[C][L] = M[C][R] = H;
      }
    } else if (s->karaoke) {
      karaoke_matrix(M, s->req->karaoke_params);
    } else if (s->outmode == 0 || s->outmode == 2) {
      bool ltrt = s->outmode == 0;
      int ccode = ltrt ? s->ltrtcmixlev : s->lorocmixlev;
      int scode = ltrt ? s->ltrtsurmixlev : s->lorosurmixlev;
      double gf = gf_tab[ccode & 7], gc = gc_tab[ccode & 7];
      if (nf == 1) {
        M[L][C] = M[R][C] = SQ;
      } else if (nf == 2) {
        M[L][L] = M[R][R] = ONE;
      } else if (x1) {
        set(L, L, gf), set(R, R, gf), set(L, C, gc), set(R, C, gc);
      } else {
        M[L][L] = M[R][R] = ONE;
        set(L, C, ltrt ? 0.7071 : clev);
        set(R, C, ltrt ? 0.7071 : clev);
      }
      double sl = annexd_tab[scode & 7];
      if (ltrt) {
        // With three fronts the surround is lowered by the same gf as L and R, keeping their
        // balance: gf 0.5946 and sl 0.7071 give k = 0.4204.
        double k = x1 ? sl * (nf == 3 ? gf : 1.0) : 0.7071;
        if (nr == 1) {
          set(L, S, -k), set(R, S, k);
        } else if (nr == 2) {
          set(L, LS, -k), set(L, RS, -k), set(R, LS, k), set(R, RS, k);
        }
      } else if (nr == 1) {
        // A lone surround feeds both outputs, hence the extra 0.7071.
        double k = x1 ? (nf == 3 ? gf_tab[ccode & 7] * 0.7071 * sl : 0.7071 * sl) : 0.7071 * slev;
        set(L, S, k), set(R, S, k);
      } else if (nr == 2) {
        double k = x1 ? (nf == 3 ? gf * sl : sl) : slev;
        set(L, LS, k), set(R, RS, k);
      }
    } else if (s->outmode == 1) {
      if (nf == 1) {
        M[C][C] = ONE;
      } else {
        // Every contribution is halved against the stereo mix, so plain L and R add up to exactly
        // 1.
        M[C][L] = M[C][R] = H;
        if (nf == 3)
          set(C, C, 0.5 * clev);
      }
      if (nr == 1)
        set(C, S, 0.5 * slev);
      else if (nr == 2)
        set(C, LS, 0.5 * slev), set(C, RS, 0.5 * slev);
    } else {
      if (of == 2) {
        if (nf == 1) {
          M[L][C] = M[R][C] = SQ;
        } else {
          M[L][L] = M[R][R] = ONE;
          if (nf == 3)
            set(L, C, clev), set(R, C, clev);
        }
      } else {
        if (nf != 1)
          M[L][L] = M[R][R] = ONE;
        if (nf != 2)
          M[C][C] = ONE;
      }
      // Surrounds the output lacks fold into L and R; otherwise a pair merges into one rear at
      // slev, or a single one is split at 0.7071.
      if (orr == 0) {
        if (nr == 1)
          set(L, S, 0.7071 * slev), set(R, S, 0.7071 * slev);
        else if (nr == 2)
          set(L, LS, slev), set(R, RS, slev);
      } else if (orr == 1) {
        if (nr == 1)
          M[S][S] = ONE;
        else if (nr == 2)
          set(S, LS, slev), set(S, RS, slev);
      } else {
        if (nr == 1)
          M[LS][S] = M[RS][S] = SQ;
        else if (nr == 2)
          M[LS][LS] = M[RS][RS] = ONE;
      }
    }
    if (s->lfeon && s->outlfe)
      M[AC3_POS_LFE][AC3_POS_LFE] = ONE;
  }
  // Overload: a row whose coefficients sum above 1.
  s->overload = s->karaoke;
  // Karaoke frames start out flagged, so their row sums cannot clear the overload.
  for (int o = 0; o < 6; o++) {
    int32_t sum = 0;
    for (int i = 0; i < 6; i++) {
      // The magnitude of INT32_MIN is clamped because it cannot be negated. Dividing by 8 keeps
      // six full-scale terms below 2^31.
      int32_t c = M[o][i];
      sum = codec_add_sat(sum, (c < 0 ? (c == INT32_MIN ? INT32_MAX : -c) : c) / 8);
    }
    // The limit is 1.0 divided by 8. Two coefficients of 0.5 reach exactly 0x10000000 and pass; 1
    // plus 0.7071 does not.
    if (sum > 0x10000000)
      s->overload = 1;
  }
  s->gain_log[0] = drc_gain(s->dynrng, s->compr, s->overload);
  // Only dual mono has a second set of gain words; other modes use the first gain for both.
  s->gain_log[1] = s->acmod == 0 ? drc_gain(s->dynrng2, s->compr2, s->overload) : s->gain_log[0];
}
