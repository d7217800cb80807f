// Layer III Huffman decoding of one granule and channel, and the
// requantisation of the decoded values into Q29 spectral lines.
#include "audio/codec_common/codec_const_math.h"
#include "mpadec_l3.h"

namespace {

// Decoding trees: node n has children tree[n][0] and tree[n][1]; a child
// with bit 15 set is a leaf holding x << 4 | y (or the quadruple vwxy),
// 0 is an empty slot.
constexpr int TREE_NODES = 1600;
constexpr uint16_t LEAF = 0x8000;
uint16_t tree[TREE_NODES][2];
int tree_used;
int16_t tree_root[MPADEC_HUFF_TABLES];  // -1: table codes nothing

int build_tree(const mpadec_huff_code_t *t, int entries)
{
  int root = tree_used++;
  tree[root][0] = tree[root][1] = 0;
  for (int i = 0; i < entries; i++) {
    int n = root;
    int len = t->len[i];
    for (int b = len - 1; b > 0; b--) {
      int bit = (t->code[i] >> b) & 1;
      if (!tree[n][bit]) {
        int m = tree_used++;
        tree[m][0] = tree[m][1] = 0;
        tree[n][bit] = uint16_t(m);
      }
      n = tree[n][bit];
    }
    int x = t->ysize ? i / t->ysize : 0;
    int y = t->ysize ? i % t->ysize : i;
    tree[n][t->code[i] & 1] = uint16_t(LEAF | (t->ysize ? (x << 4 | y) : i));
  }
  return root;
}

// First-level lookup of each distinct tree: the next 8 bits give either a
// leaf (LEAF, the code length in bits 8..11, the value in bits 0..7; an
// empty slot is the value 0) or the node reached after all 8.
constexpr int LUT_BITS = 8;  // what mpadec_peek8 gives
constexpr int LUT_TREES = 20;
uint16_t lut[LUT_TREES][1 << LUT_BITS];
int8_t lut_of[MPADEC_HUFF_TABLES];  // -1: none

void build_lut(int root, uint16_t *l)
{
  for (int w = 0; w < (1 << LUT_BITS); w++) {
    int n = root;
    uint16_t e = 0;
    for (int d = 0; d < LUT_BITS; d++) {
      uint16_t c = tree[n][(w >> (LUT_BITS - 1 - d)) & 1];
      if (c & LEAF || !c) {
        e = uint16_t(LEAF | (d + 1) << 8 | (c & 0xFF));
        break;
      }
      n = c;
      e = uint16_t(n);
    }
    l[w] = e;
  }
}

// Decodes one code word of the tree at root: the first 8 bits by the
// lookup, the rest one bit at a time (all of it near the end of the data);
// returns the leaf value.
int decode(mpadec_state_t *st, int root, int t)
{
  int n = root, depth = 0;
  uint32_t w;
  if (lut_of[t] >= 0 && mpadec_peek8(st, &w)) {
    uint16_t e = lut[lut_of[t]][w];
    if (e & LEAF) {
      mpadec_skip_seen(st, (e >> 8) & 15);
      return e & 0xFF;
    }
    mpadec_skip_seen(st, LUT_BITS);
    n = e;
    depth = LUT_BITS;
  }
  for (; depth < 20; depth++) {
    uint16_t c = tree[n][mpadec_get1bit(st)];
    if (c & LEAF)
      return c & 0xFF;
    if (!c)
      return 0;
    n = c;
  }
  return 0;
}

// |x|^(4/3) for x = 0..8206 as a Q30 mantissa in (0.5, 1] and an exponent.
constexpr int POW43_SIZE = 8207;
struct pow43_t {
  int32_t mant[POW43_SIZE];
  int8_t exp[POW43_SIZE];
};
constexpr pow43_t make_pow43()
{
  pow43_t t{};
  for (int x = 1; x < POW43_SIZE; x++) {
    double v = double(x) * codec_cm::cbrt(double(x));
    int e = 0;
    while (v > 1.0) {
      v /= 2;
      e++;
    }
    t.mant[x] = codec_cm::to_fixed(v, 30);
    t.exp[x] = int8_t(e);
  }
  return t;
}
constexpr pow43_t pow43 = make_pow43();

// 2^(r/4) in Q30.
constexpr int32_t quarter_gain[4] = {
    codec_cm::to_fixed(1.0, 30), codec_cm::to_fixed(codec_cm::exp2(0.25), 30),
    codec_cm::to_fixed(codec_cm::exp2(0.5), 30), codec_cm::to_fixed(codec_cm::exp2(0.75), 30)};

constexpr int8_t pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

}  // namespace

void mpadec_l3_init_tables(int sblimit)
{
  (void)sblimit;
  tree_used = 0;
  for (int t = 0; t < MPADEC_HUFF_TABLES; t++) {
    const mpadec_huff_code_t *c = &mpadec_huff_codes[t];
    tree_root[t] = -1;
    if (!c->code)
      continue;
    // Tables sharing one code share one tree.
    for (int u = 0; u < t; u++)
      if (mpadec_huff_codes[u].code == c->code) {
        tree_root[t] = tree_root[u];
        break;
      }
    if (tree_root[t] < 0)
      tree_root[t] = int16_t(build_tree(c, c->ysize ? c->ysize * c->ysize : 16));
  }
  int luts = 0;
  for (int t = 0; t < MPADEC_HUFF_TABLES; t++) {
    lut_of[t] = -1;
    if (tree_root[t] < 0)
      continue;
    for (int u = 0; u < t; u++)
      if (tree_root[u] == tree_root[t])
        lut_of[t] = lut_of[u];
    if (lut_of[t] < 0 && luts < LUT_TREES) {
      build_lut(tree_root[t], lut[luts]);
      lut_of[t] = int8_t(luts++);
    }
  }
}

void mpadec_l3_requant_run(const int32_t *q, int n, int32_t qe, int32_t *out, int stride)
{
  const int32_t a = qe >> 2, g = quarter_gain[qe & 3];
  for (int i = 0; i < n; i++, out += stride) {
    int32_t v = q[i];
    if (v == 0) {
      *out = 0;
      continue;
    }
    int32_t mag = v < 0 ? -v : v;
    if (mag >= POW43_SIZE)
      mag = POW43_SIZE - 1;
    int64_t prod = int64_t(pow43.mant[mag]) * g;
    int32_t s = 31 - pow43.exp[mag] - a, r;
    if (s >= 62)
      r = 0;
    else if (s <= 0)
      r = INT32_MAX;
    else if (s > 32)
      // (p + 2^(s-1)) >> s is ((p >> (s - 1)) + 1) >> 1 for any p, and p >>
      // (s - 1) the upper word shifted on (p >= 0, below 2^61).
      r = ((int32_t(prod >> 32) >> (s - 33)) + 1) >> 1;
    else
      r = codec_sat32(((prod >> (s - 1)) + 1) >> 1);
    *out = v < 0 ? -r : r;
  }
}

int mpadec_l3_huffman(mpadec_state_t *st, int32_t *is, const mpadec_gr_t *g, const uint8_t *base,
                      int32_t end_bit)
{
  for (int i = 0; i < 576; i++)
    is[i] = 0;
  int big = g->big_values * 2;
  int i = 0;
  for (; i < big; i += 2) {
    int region = i < g->region1_start ? 0 : i < g->region2_start ? 1 : 2;
    int t = g->table_select[region];
    if (tree_root[t] < 0)
      continue;  // zeros, no bits
    int linbits = mpadec_huff_codes[t].linbits;
    int v = decode(st, tree_root[t], t);
    int32_t x = v >> 4, y = v & 15;
    if (x == 15 && linbits)
      x += int32_t(mpadec_getbits(st, linbits));
    if (x && mpadec_get1bit(st))
      x = -x;
    if (y == 15 && linbits)
      y += int32_t(mpadec_getbits(st, linbits));
    if (y && mpadec_get1bit(st))
      y = -y;
    is[i] = x;
    is[i + 1] = y;
  }
  if (mpadec_bitpos(st, base) > end_bit || mpadec_overrun(st))
    return 1;
  // The count1 region runs to the end of the granule's bits; a quadruple
  // whose code word or signs go past that end is not part of it and is
  // dropped, the rest of the granule kept.
  int qt = 32 + g->count1table_select, root = tree_root[qt];
  while (i + 4 <= 576 && mpadec_bitpos(st, base) < end_bit) {
    int v = decode(st, root, qt);
    int32_t q[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; k++)
      if (v & (8 >> k))
        q[k] = mpadec_get1bit(st) ? -1 : 1;
    if (mpadec_bitpos(st, base) > end_bit)
      break;
    for (int k = 0; k < 4; k++)
      is[i + k] = q[k];
    i += 4;
  }
  return mpadec_overrun(st) ? 1 : 0;
}

int32_t mpadec_l3_pretab(int band) { return pretab[band]; }
