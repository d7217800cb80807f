// The stand-in's CAVLC front half. Each picture is an I or a P picture with
// one reference, one slice and the deblocking filter off, so the picture
// reconstructed here is exactly the decoder's and serves as the next
// reference. Macroblock kinds: I16x16 (vertical, horizontal, DC), I4x4
// (vertical, horizontal, DC), P_Skip, P_L0_16x16 and P_8x8 with integer
// motion (a predictor-seeded descent bounded to +-16), chroma DC-predicted
// or motion-compensated at eighth-sample positions. One QP per picture,
// steered by the coded sizes the ARM reports back. In field coding each
// field of a frame is such a picture (Main profile field pictures, the
// field scan, picture order counts per field).
#include "sim/dsp/dsp_cavlc_fe.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "sim/dsp/dsp_mb_records.h"
#include "sim/dsp/dsp_test.h"

namespace dspsim {
namespace {

constexpr int PADL = 32, PADC = 16;  // edge extension of the reference planes
constexpr int RANGE = 16;            // integer search range

constexpr uint8_t ZIGZAG[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t FIELD_SCAN[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr int32_t MF[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                              {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
constexpr int32_t DQ[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                              {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr uint8_t QPC[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                             36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

constexpr int pos_class(int i) { return (i & 5) == 0 ? 0 : (i & 5) == 5 ? 1 : 2; }  // by raster position
int chroma_qp(int qp) { return qp < 30 ? qp : QPC[qp - 30]; }
uint8_t clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Blocks of a macroblock in luma4x4BlkIdx order: their x and y.
constexpr int blk_x(int b) { return (b >> 2 & 1) * 8 + (b & 1) * 4; }
constexpr int blk_y(int b) { return (b >> 3 & 1) * 8 + (b >> 1 & 1) * 4; }

uint32_t se_bits(int v)
{
  uint32_t code = v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v);
  return 2 * (31 - uint32_t(__builtin_clz(code + 1))) + 1;
}

// RBSP bits, most significant first.
struct rbsp {
  std::vector<uint8_t> b;
  uint32_t acc = 0;
  int n = 0;
  void put(int bits, uint32_t v)
  {
    for (int i = bits - 1; i >= 0; --i) {
      acc = acc << 1 | (v >> i & 1);
      if (++n == 8) {
        b.push_back(uint8_t(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  void ue(uint32_t v)
  {
    uint32_t len = 31 - uint32_t(__builtin_clz(v + 1));
    put(int(len), 0);
    put(int(len + 1), v + 1);
  }
  void se(int v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
  void pad()
  {
    if (n)
      put(8 - n, 0);
  }
  void trailing()
  {
    put(1, 1);
    pad();
  }
};

// A NAL unit with its 4-byte start code and emulation prevention.
void put_nal(std::vector<uint8_t> &out, uint8_t header, const std::vector<uint8_t> &payload)
{
  out.insert(out.end(), {0, 0, 0, 1, header});
  int zeros = 0;
  for (uint8_t c : payload) {
    if (zeros >= 2 && c < 4) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(c);
    zeros = c ? 0 : zeros + 1;
  }
}

void fdct4(const int16_t *res, int32_t *c)  // res and c raster
{
  int32_t t[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t *x = res + 4 * i;
    int32_t s0 = x[0] + x[3], s3 = x[0] - x[3], s1 = x[1] + x[2], s2 = x[1] - x[2];
    t[4 * i] = s0 + s1;
    t[4 * i + 2] = s0 - s1;
    t[4 * i + 1] = 2 * s3 + s2;
    t[4 * i + 3] = s3 - 2 * s2;
  }
  for (int j = 0; j < 4; ++j) {
    int32_t s0 = t[j] + t[12 + j], s3 = t[j] - t[12 + j], s1 = t[4 + j] + t[8 + j], s2 = t[4 + j] - t[8 + j];
    c[j] = s0 + s1;
    c[8 + j] = s0 - s1;
    c[4 + j] = 2 * s3 + s2;
    c[12 + j] = s3 - 2 * s2;
  }
}

// The decoder's inverse transform of scaled coefficients d (raster), added
// to the prediction in place.
void idct4_add(const int32_t *d, uint8_t *p, int stride)
{
  int32_t g[16];
  for (int i = 0; i < 4; ++i) {
    const int32_t *x = d + 4 * i;
    int32_t e0 = x[0] + x[2], e1 = x[0] - x[2], e2 = (x[1] >> 1) - x[3], e3 = x[1] + (x[3] >> 1);
    g[4 * i] = e0 + e3;
    g[4 * i + 1] = e1 + e2;
    g[4 * i + 2] = e1 - e2;
    g[4 * i + 3] = e0 - e3;
  }
  for (int j = 0; j < 4; ++j) {
    int32_t e0 = g[j] + g[8 + j], e1 = g[j] - g[8 + j], e2 = (g[4 + j] >> 1) - g[12 + j],
            e3 = g[4 + j] + (g[12 + j] >> 1);
    int32_t h[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
    for (int i = 0; i < 4; ++i)
      p[i * stride + j] = clip8(p[i * stride + j] + ((h[i] + 32) >> 6));
  }
}

int16_t quant(int32_t c, int32_t mf, int32_t f, int qbits)
{
  int32_t m = ((c < 0 ? -c : c) * mf + f) >> qbits;
  if (m > 32767)
    m = 32767;
  return int16_t(c < 0 ? -m : m);
}

// Quantises a 4x4 block's coefficients into scan order from `first`; the
// number of non-zero levels.
int quant4(const int32_t *c, int qp, bool intra, int16_t *zz, int first, const uint8_t *scan)
{
  int qbits = 15 + qp / 6, f = (1 << qbits) / (intra ? 3 : 6), nz = 0;
  for (int k = first; k < 16; ++k) {
    int r = scan[k];
    zz[k] = quant(c[r], MF[qp % 6][pos_class(r)], f, qbits);
    nz += zz[k] != 0;
  }
  return nz;
}

// Scaled coefficients of a block from its levels (raster out); d[0] as given
// when the block's DC comes from a DC transform.
void dequant4(const int16_t *zz, int qp, int first, int32_t *d, const uint8_t *scan)
{
  for (int k = first; k < 16; ++k) {
    int r = scan[k];
    d[r] = int32_t(zz[k]) * DQ[qp % 6][pos_class(r)] * (1 << (qp / 6));
  }
}

void hadamard4(int32_t *m)  // in place, rows then columns
{
  for (int i = 0; i < 4; ++i) {
    int32_t *x = m + 4 * i;
    int32_t s0 = x[0] + x[1], s1 = x[2] + x[3], d0 = x[0] - x[1], d1 = x[2] - x[3];
    x[0] = s0 + s1, x[1] = s0 - s1, x[2] = d0 - d1, x[3] = d0 + d1;
  }
  for (int j = 0; j < 4; ++j) {
    int32_t a = m[j], b = m[4 + j], c = m[8 + j], d = m[12 + j];
    int32_t s0 = a + b, s1 = c + d, d0 = a - b, d1 = c - d;
    m[j] = s0 + s1, m[4 + j] = s0 - s1, m[8 + j] = d0 - d1, m[12 + j] = d0 + d1;
  }
}

struct mv_t {
  int16_t x = 0, y = 0;  // quarter samples
  bool operator==(const mv_t &o) const { return x == o.x && y == o.y; }
};

// One macroblock's decisions and levels.
struct mb_code {
  enum kind_t { SKIP, P16, P8, I16, I4 } kind = SKIP;
  int i16_mode = 0;
  uint8_t i4_modes[16] = {}, i4_pred[16] = {};
  mv_t mvd[4];
  int cbp_luma = 0, cbp_chroma = 0;
  bool ac = false;
  int16_t luma[16][16] = {};  // per block, scan order
  int16_t dc[16] = {};        // Intra16x16DCLevel
  int16_t cdc[2][4] = {};
  int16_t cac[2][4][16] = {};
};

}  // namespace

struct cavlc_fe {
  h264_params p{};
  int W = 0, H = 0, mbw = 0, mbh = 0;                  // coded size (of a field in field coding)
  int crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;  // in chroma samples of the frame
  // Field coding: each field a picture of its own, the top one first; the
  // reference is the last top field (the previous pair's for a top field,
  // its own pair's for a bottom field), the only field the one-frame
  // reference store of the decoder holds at either.
  bool field = false;
  int parity = 0;         // of the field being coded: 0 top, 1 bottom
  uint32_t poc_pair = 0;  // pairs since the last IDR
  const uint8_t *scan = ZIGZAG;
  std::vector<uint8_t> frame[3];  // the pair's reconstruction, woven
  uint32_t mb_base = 0, mb_limit = 0, mb_wp = 0;
  int qp_min = 12, qp_max = 51;
  double qpf = 30;
  uint32_t frame_num = 0, idr_id = 0, coded = 0;
  uint64_t target_bits = 0;     // per picture
  std::deque<bool> sent_intra;  // pictures coded and not reported yet
  std::vector<uint8_t> src[3], rec[3], ref[3];
  int rstride[3] = {};
  bool have_ref = false;
  std::vector<int8_t> mode4;  // per 4x4 luma block: I4x4 mode, 2 otherwise
  std::vector<mv_t> mv8;      // per 8x8 block of the picture
  std::vector<int8_t> ref8;   // 0 inter, -1 intra
  std::vector<uint8_t> recs;  // this picture's macroblock records
  // Per picture.
  int qp = 30, qpc = 30, lambda = 4;
  bool intra_pic = false;
  int cur_mb = 0;
  uint32_t kinds[5] = {};  // macroblocks of each mb_code kind
  uint8_t pred_y[256] = {}, pred_c[2][64] = {};
};

cavlc_fe *cavlc_run = nullptr;

namespace {

std::vector<dsp_test::cavlc_picture> coded_pics;
size_t reported = 0;  // pictures whose size came back

uint8_t *refp(cavlc_fe *f, int c, int x, int y)
{
  int pad = c ? PADC : PADL;
  return f->ref[c].data() + (y + pad) * f->rstride[c] + x + pad;
}

// Availability of an 8x8 block (grid position) while the partition `part`
// (z-order) of the current macroblock is coded.
bool avail8(const cavlc_fe *f, int gx, int gy, int part)
{
  if (gx < 0 || gy < 0 || gx >= 2 * f->mbw)
    return false;
  int mb = (gy / 2) * f->mbw + gx / 2;
  if (mb != f->cur_mb)
    return mb < f->cur_mb;
  return (gy % 2) * 2 + gx % 2 < part;
}

struct nb {
  bool avail;
  int ref;
  mv_t mv;
};
nb neighbour(const cavlc_fe *f, int gx, int gy, int part)
{
  if (!avail8(f, gx, gy, part))
    return {false, -1, {}};
  size_t i = size_t(gy) * size_t(2 * f->mbw) + size_t(gx);
  return {true, f->ref8[i], f->ref8[i] < 0 ? mv_t{} : f->mv8[i]};
}

int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Motion vector prediction of a partition w8 8x8 blocks wide at (gx, gy).
mv_t mv_pred(const cavlc_fe *f, int gx, int gy, int w8, int part)
{
  nb a = neighbour(f, gx - 1, gy, part), b = neighbour(f, gx, gy - 1, part);
  nb c = neighbour(f, gx + w8, gy - 1, part);
  if (!c.avail)
    c = neighbour(f, gx - 1, gy - 1, part);
  if (!b.avail && !c.avail && a.avail)
    b = c = a;
  int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
  if (matches == 1)
    return a.ref == 0 ? a.mv : b.ref == 0 ? b.mv : c.mv;
  return {int16_t(median3(a.mv.x, b.mv.x, c.mv.x)), int16_t(median3(a.mv.y, b.mv.y, c.mv.y))};
}

mv_t skip_mv(const cavlc_fe *f, int gx, int gy)
{
  nb a = neighbour(f, gx - 1, gy, 0), b = neighbour(f, gx, gy - 1, 0);
  if (!a.avail || !b.avail || (a.ref == 0 && a.mv == mv_t{}) || (b.ref == 0 && b.mv == mv_t{}))
    return {};
  return mv_pred(f, gx, gy, 2, 0);
}

#if defined(__i386__) || defined(__x86_64__)
// The search's inner loop on the host's SSE2 (the build targets a plain
// i686): rows of 16 or 8 samples, 4 of them one block of the generic loop.
__attribute__((target("sse2"))) int sad(const uint8_t *a, int sa, const uint8_t *b, int sb, int w, int h)
{
  if (w == 16 || w == 8) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < h; ++y, a += sa, b += sb) {
      __m128i x = w == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(a))
                          : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a));
      __m128i z = w == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(b))
                          : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(x, z));
    }
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
  }
  int s = 0;
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int x = 0; x < w; ++x)
      s += std::abs(a[x] - b[x]);
  return s;
}
#else
int sad(const uint8_t *a, int sa, const uint8_t *b, int sb, int w, int h)
{
  int s = 0;
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int x = 0; x < w; ++x)
      s += std::abs(a[x] - b[x]);
  return s;
}
#endif

// Integer search of a w x h block at (x, y): the candidates, then a descent
// by single steps, bounded to +-RANGE samples. Returns the cost; mv in
// whole samples.
int search(cavlc_fe *f, int x, int y, int w, int h, mv_t pred, const mv_t *cands, int ncand, mv_t &best)
{
  const uint8_t *s = f->src[0].data() + y * f->W + x;
  int rs = f->rstride[0];
  auto cost = [&](int dx, int dy) {
    const uint8_t *r = refp(f, 0, x + dx, y + dy);
    return sad(s, f->W, r, rs, w, h) + f->lambda * int(se_bits(dx * 4 - pred.x) + se_bits(dy * 4 - pred.y));
  };
  int bc = cost(0, 0);
  best = {};
  for (int i = 0; i < ncand; ++i) {
    int dx = std::clamp(cands[i].x / 4, -RANGE, RANGE), dy = std::clamp(cands[i].y / 4, -RANGE, RANGE);
    if (dx == best.x && dy == best.y)
      continue;
    int c = cost(dx, dy);
    if (c < bc)
      bc = c, best = {int16_t(dx), int16_t(dy)};
  }
  static constexpr int STEPS[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (int iter = 0; iter < 2 * RANGE; ++iter) {
    mv_t at = best;
    for (const auto &st8 : STEPS) {
      int dx = at.x + st8[0], dy = at.y + st8[1];
      if (dx < -RANGE || dx > RANGE || dy < -RANGE || dy > RANGE)
        continue;
      int c = cost(dx, dy);
      if (c < bc)
        bc = c, best = {int16_t(dx), int16_t(dy)};
    }
    if (best == at)
      break;
  }
  best = {int16_t(best.x * 4), int16_t(best.y * 4)};
  return bc;
}

// Motion-compensated prediction of a luma block and its chroma (integer
// luma motion, chroma at eighth samples).
void predict_inter(cavlc_fe *f, int mbx, int mby, int bx, int by, int bw, mv_t mv)
{
  const uint8_t *r = refp(f, 0, mbx * 16 + bx + mv.x / 4, mby * 16 + by + mv.y / 4);
  for (int y = 0; y < bw; ++y)
    memcpy(f->pred_y + (by + y) * 16 + bx, r + y * f->rstride[0], size_t(bw));
  int cw = bw / 2, cx = mbx * 8 + bx / 2, cy = mby * 8 + by / 2;
  // A bottom field's chroma sits half a chroma line of its field below the
  // top field's it is predicted from.
  int cy8 = mv.y + (f->field && f->parity ? 2 : 0);
  int xi = mv.x >> 3, yi = cy8 >> 3, xf = mv.x & 7, yf = cy8 & 7;
  for (int c = 0; c < 2; ++c) {
    const uint8_t *q = refp(f, c + 1, cx + xi, cy + yi);
    int rs = f->rstride[c + 1];
    for (int y = 0; y < cw; ++y)
      for (int x = 0; x < cw; ++x) {
        const uint8_t *a = q + y * rs + x;
        int v = (8 - xf) * (8 - yf) * a[0] + xf * (8 - yf) * a[1] + (8 - xf) * yf * a[rs] +
                xf * yf * a[rs + 1];
        f->pred_c[c][(by / 2 + y) * 8 + bx / 2 + x] = uint8_t((v + 32) >> 6);
      }
  }
}

// Intra 16x16 prediction of mode m (0 vertical, 1 horizontal, 2 DC) into
// pred_y; false when the mode's neighbours are missing.
bool predict_i16(cavlc_fe *f, int mbx, int mby, int m)
{
  const uint8_t *r = f->rec[0].data() + mby * 16 * f->W + mbx * 16;
  bool top = mby > 0, left = mbx > 0;
  if ((m == 0 && !top) || (m == 1 && !left))
    return false;
  int dc = 128;
  if (m == 2) {
    int s = 0;
    for (int i = 0; i < 16; ++i)
      s += (top ? r[i - f->W] : 0) + (left ? r[i * f->W - 1] : 0);
    dc = top && left ? (s + 16) >> 5 : top || left ? (s + 8) >> 4 : 128;
  }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      f->pred_y[y * 16 + x] = uint8_t(m == 0 ? r[x - f->W] : m == 1 ? r[y * f->W - 1] : dc);
  return true;
}

// Chroma DC prediction (intra_chroma_pred_mode 0), per 4x4 block.
void predict_chroma_dc(cavlc_fe *f, int mbx, int mby)
{
  int cw = f->W / 2;
  bool top = mby > 0, left = mbx > 0;
  for (int c = 0; c < 2; ++c) {
    const uint8_t *r = f->rec[c + 1].data() + mby * 8 * cw + mbx * 8;
    for (int b = 0; b < 4; ++b) {
      int xo = (b & 1) * 4, yo = (b >> 1) * 4, st4 = 0, sl4 = 0;
      for (int i = 0; i < 4; ++i) {
        st4 += top ? r[xo + i - cw] : 0;
        sl4 += left ? r[(yo + i) * cw - 1] : 0;
      }
      int dc = 128;
      if ((xo == 0 && yo == 0) || (xo && yo)) {
        dc = top && left ? (st4 + sl4 + 4) >> 3 : left ? (sl4 + 2) >> 2 : top ? (st4 + 2) >> 2 : 128;
      } else if (xo) {
        dc = top ? (st4 + 2) >> 2 : left ? (sl4 + 2) >> 2 : 128;
      } else {
        dc = left ? (sl4 + 2) >> 2 : top ? (st4 + 2) >> 2 : 128;
      }
      for (int y = 0; y < 4; ++y)
        memset(f->pred_c[c] + (yo + y) * 8 + xo, dc, 4);
    }
  }
}

// Chroma residual against pred_c: levels into m, reconstruction into rec.
void code_chroma(cavlc_fe *f, int mbx, int mby, bool intra, mb_code &m)
{
  int cw = f->W / 2, qp = f->qpc, qbits = 15 + qp / 6;
  int fq = (1 << qbits) / (intra ? 3 : 6);
  int32_t coef[2][4][16];
  bool any_dc = false, any_ac = false;
  for (int c = 0; c < 2; ++c) {
    const uint8_t *s = f->src[c + 1].data() + mby * 8 * cw + mbx * 8;
    int32_t dc[4];
    for (int b = 0; b < 4; ++b) {
      int xo = (b & 1) * 4, yo = (b >> 1) * 4;
      int16_t res[16];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          res[y * 4 + x] = int16_t(s[(yo + y) * cw + xo + x] - f->pred_c[c][(yo + y) * 8 + xo + x]);
      fdct4(res, coef[c][b]);
      dc[b] = coef[c][b][0];
      any_ac |= quant4(coef[c][b], qp, intra, m.cac[c][b], 1, f->scan) != 0;
    }
    int32_t h[4] = {dc[0] + dc[1] + dc[2] + dc[3], dc[0] - dc[1] + dc[2] - dc[3],
                    dc[0] + dc[1] - dc[2] - dc[3], dc[0] - dc[1] - dc[2] + dc[3]};
    for (int i = 0; i < 4; ++i) {
      m.cdc[c][i] = quant(h[i], MF[qp % 6][0], 2 * fq, qbits + 1);
      any_dc |= m.cdc[c][i] != 0;
    }
  }
  m.cbp_chroma = any_ac ? 2 : any_dc ? 1 : 0;
  for (int c = 0; c < 2; ++c) {
    const int16_t *l = m.cdc[c];
    int32_t g[4] = {l[0] + l[1] + l[2] + l[3], l[0] - l[1] + l[2] - l[3], l[0] + l[1] - l[2] - l[3],
                    l[0] - l[1] - l[2] + l[3]};
    uint8_t *r = f->rec[c + 1].data() + mby * 8 * cw + mbx * 8;
    for (int y = 0; y < 8; ++y)
      memcpy(r + y * cw, f->pred_c[c] + y * 8, 8);
    if (!m.cbp_chroma)
      continue;
    for (int b = 0; b < 4; ++b) {
      int32_t d[16] = {};
      if (m.cbp_chroma == 2)
        dequant4(m.cac[c][b], qp, 1, d, f->scan);
      d[0] = (g[b] * DQ[qp % 6][0] * (1 << (qp / 6))) >> 1;
      idct4_add(d, r + (b >> 1) * 4 * cw + (b & 1) * 4, cw);
    }
  }
  if (m.cbp_chroma < 2)
    memset(m.cac, 0, sizeof m.cac);
}

// Luma residual of the 16 blocks against pred_y (inter or I16x16 kinds):
// levels into m, reconstruction into rec.
void code_luma16(cavlc_fe *f, int mbx, int mby, bool i16, mb_code &m)
{
  int qp = f->qp;
  const uint8_t *s = f->src[0].data() + mby * 16 * f->W + mbx * 16;
  int32_t coef[16][16];
  m.cbp_luma = 0;
  bool ac = false;
  for (int b = 0; b < 16; ++b) {
    int bx = blk_x(b), by = blk_y(b);
    int16_t res[16];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        res[y * 4 + x] = int16_t(s[(by + y) * f->W + bx + x] - f->pred_y[(by + y) * 16 + bx + x]);
    fdct4(res, coef[b]);
    int nz = quant4(coef[b], qp, i16, m.luma[b], i16 ? 1 : 0, f->scan);
    if (nz)
      m.cbp_luma |= 1 << (b / 4);
    ac |= nz != 0;
  }
  int32_t dcy[16] = {};
  if (i16) {
    int32_t h[16];
    for (int b = 0; b < 16; ++b)
      h[blk_y(b) + blk_x(b) / 4] = coef[b][0];
    hadamard4(h);
    int qbits = 15 + qp / 6, fq = (1 << qbits) / 3;
    for (int k = 0; k < 16; ++k)
      m.dc[k] = quant(h[f->scan[k]] / 2, MF[qp % 6][0], 2 * fq, qbits + 1);
    int32_t g[16] = {};
    for (int k = 0; k < 16; ++k)
      g[f->scan[k]] = m.dc[k];
    hadamard4(g);
    int32_t ls = 16 * DQ[qp % 6][0];
    for (int i = 0; i < 16; ++i)
      dcy[i] = qp >= 36 ? g[i] * ls * (1 << (qp / 6 - 6)) : (g[i] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
    m.ac = ac;
    m.cbp_luma = ac ? 15 : 0;
    if (!ac)
      memset(m.luma, 0, sizeof m.luma);
  }
  uint8_t *r = f->rec[0].data() + mby * 16 * f->W + mbx * 16;
  for (int y = 0; y < 16; ++y)
    memcpy(r + y * f->W, f->pred_y + y * 16, 16);
  for (int b = 0; b < 16; ++b) {
    bool coded = i16 ? true : (m.cbp_luma >> (b / 4) & 1);
    if (!coded)
      continue;
    int32_t d[16] = {};
    if (!i16 || m.ac)
      dequant4(m.luma[b], qp, i16 ? 1 : 0, d, f->scan);
    if (i16)
      d[0] = dcy[blk_y(b) + blk_x(b) / 4];
    idct4_add(d, r + blk_y(b) * f->W + blk_x(b), f->W);
  }
}

// Intra 4x4: each block predicted from the reconstruction so far (vertical,
// horizontal or DC, whichever is closest), coded and reconstructed in order.
// Returns the macroblock's cost.
int code_i4(cavlc_fe *f, int mbx, int mby, mb_code &m)
{
  int qp = f->qp, W = f->W, cost = 0;
  const uint8_t *s = f->src[0].data() + mby * 16 * W + mbx * 16;
  uint8_t *r = f->rec[0].data() + mby * 16 * W + mbx * 16;
  int m4w = f->mbw * 4;
  m.cbp_luma = 0;
  for (int b = 0; b < 16; ++b) {
    int bx = blk_x(b), by = blk_y(b), gx = mbx * 4 + bx / 4, gy = mby * 4 + by / 4;
    bool top = gy > 0, left = gx > 0;
    int pm = 2;
    if (top && left)
      pm = std::min(f->mode4[size_t(gy * m4w + gx - 1)], f->mode4[size_t((gy - 1) * m4w + gx)]);
    uint8_t *rb = r + by * W + bx;
    const uint8_t *sb = s + by * W + bx;
    uint8_t pred[3][16];
    int best = -1, bcost = 0;
    for (int mode = 0; mode < 3; ++mode) {
      if ((mode == 0 && !top) || (mode == 1 && !left))
        continue;
      int dc = 128;
      if (mode == 2) {
        int st4 = 0, sl4 = 0;
        for (int i = 0; i < 4; ++i) {
          st4 += top ? rb[i - W] : 0;
          sl4 += left ? rb[i * W - 1] : 0;
        }
        dc = top && left ? (st4 + sl4 + 4) >> 3 : top ? (st4 + 2) >> 2 : left ? (sl4 + 2) >> 2 : 128;
      }
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          pred[mode][y * 4 + x] = uint8_t(mode == 0 ? rb[x - W] : mode == 1 ? rb[y * W - 1] : dc);
      int c = sad(sb, W, pred[mode], 4, 4, 4) + f->lambda * (mode == pm ? 1 : 4);
      if (best < 0 || c < bcost)
        best = mode, bcost = c;
    }
    cost += bcost;
    m.i4_modes[b] = uint8_t(best);
    m.i4_pred[b] = best == pm ? 8 : uint8_t(best < pm ? best : best - 1);
    f->mode4[size_t(gy * m4w + gx)] = int8_t(best);
    int16_t res[16];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        res[y * 4 + x] = int16_t(sb[y * W + x] - pred[best][y * 4 + x]);
        rb[y * W + x] = pred[best][y * 4 + x];
      }
    int32_t coef[16], d[16] = {};
    fdct4(res, coef);
    if (quant4(coef, qp, true, m.luma[b], 0, f->scan)) {
      m.cbp_luma |= 1 << (b / 4);
      dequant4(m.luma[b], qp, 0, d, f->scan);
      idct4_add(d, rb, W);
    }
  }
  return cost + f->lambda * 8;
}

void put_record(cavlc_fe *f, const mb_code &m)
{
  mb_rec_writer o{f->recs};
  uint32_t cbp = uint32_t(m.cbp_chroma << 4 | m.cbp_luma);
  switch (m.kind) {
  case mb_code::SKIP: o.put(32, 1u << 31 | 1u << 30 | 2u << 8); break;
  case mb_code::I16:
    o.put(32, 1u << 30 | 1u << 29 | uint32_t(m.cbp_chroma) << 26 | uint32_t(m.i16_mode) << 24 |
                  (m.ac ? 3u << 22 : 0));
    break;
  case mb_code::I4: {
    o.put(32, 1u << 29 | cbp << 22);
    for (int w = 0; w < 2; ++w) {
      uint32_t word = 0;
      for (int b = 0; b < 8; ++b)
        word = word << 4 | m.i4_pred[w * 8 + b];
      o.put(32, word);
    }
    break;
  }
  case mb_code::P16:
  case mb_code::P8: {
    bool p16 = m.kind == mb_code::P16;
    o.put(32, (p16 ? 1u << 30 : 0) | cbp << 22 | 1u << 8);
    if (!p16)
      o.put(32, 0);  // reference word: every sub-macroblock on reference 0
    for (int i = 0; i < (p16 ? 1 : 4); ++i)
      o.put(32, (uint32_t(m.mvd[i].x) & 0x7fff) << 16 | (uint32_t(m.mvd[i].y) & 0xfff));
    break;
  }
  }
  if (m.kind != mb_code::SKIP) {
    bool i16 = m.kind == mb_code::I16;
    if (i16)
      mb_rec_block(o, CAVLC_JPEG_LUMA, m.dc, 16);
    for (int b = 0; b < 16; ++b)
      if (m.cbp_luma >> (b / 4) & 1)
        mb_rec_block(o, CAVLC_JPEG_LUMA, m.luma[b] + (i16 ? 1 : 0), i16 ? 15 : 16);
    if (m.cbp_chroma)
      for (int c = 0; c < 2; ++c)
        mb_rec_block(o, CAVLC_JPEG_CHROMA, m.cdc[c], 4);
    if (m.cbp_chroma == 2)
      for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 4; ++b)
          mb_rec_block(o, CAVLC_JPEG_CHROMA, m.cac[c][b] + 1, 15);
  }
  o.align32();
}

void set_motion(cavlc_fe *f, int mbx, int mby, const mv_t *mv4, int ref)
{
  size_t gw = size_t(2 * f->mbw);
  for (int k = 0; k < 4; ++k) {
    size_t i = size_t(2 * mby + k / 2) * gw + size_t(2 * mbx + k % 2);
    f->mv8[i] = mv4[k];
    f->ref8[i] = int8_t(ref);
  }
}

// The best intra 16x16 mode by SAD into pred_y; its cost.
int best_i16(cavlc_fe *f, int mbx, int mby, int &mode)
{
  const uint8_t *s = f->src[0].data() + mby * 16 * f->W + mbx * 16;
  int bc = -1;
  mode = 2;
  for (int m = 0; m < 3; ++m) {
    if (!predict_i16(f, mbx, mby, m))
      continue;
    int c = sad(s, f->W, f->pred_y, 16, 16, 16);
    if (bc < 0 || c < bc)
      bc = c, mode = m;
  }
  return bc + f->lambda * 4;
}

void code_intra(cavlc_fe *f, int mbx, int mby, mb_code &m)
{
  int mode = 2;
  int c16 = best_i16(f, mbx, mby, mode);
  int c4 = code_i4(f, mbx, mby, m);
  if (c4 < c16) {
    m.kind = mb_code::I4;
  } else {
    m.kind = mb_code::I16;
    m.i16_mode = mode;
    predict_i16(f, mbx, mby, mode);
    code_luma16(f, mbx, mby, true, m);
    int m4w = f->mbw * 4;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        f->mode4[size_t((mby * 4 + y) * m4w + mbx * 4 + x)] = 2;
  }
  predict_chroma_dc(f, mbx, mby);
  code_chroma(f, mbx, mby, true, m);
  mv_t zero[4];
  set_motion(f, mbx, mby, zero, -1);
}

void code_inter(cavlc_fe *f, int mbx, int mby, mb_code &m)
{
  int gx = 2 * mbx, gy = 2 * mby;
  mv_t pred = mv_pred(f, gx, gy, 2, 0), skip = skip_mv(f, gx, gy);
  nb left = neighbour(f, gx - 1, gy, 0), top = neighbour(f, gx, gy - 1, 0);
  mv_t cands[4] = {skip, pred, left.mv, top.mv};
  mv_t best16;
  int c16 = search(f, mbx * 16, mby * 16, 16, 16, pred, cands, 4, best16);
  // Four 8x8 partitions, each predicted from the ones before it.
  mv_t mv4[4], mvd4[4];
  int c8 = f->lambda * 10;
  for (int k = 0; k < 4; ++k) {
    mv_t p8 = mv_pred(f, gx + k % 2, gy + k / 2, 1, k);
    mv_t c[2] = {best16, p8};
    c8 += search(f, mbx * 16 + (k % 2) * 8, mby * 16 + (k / 2) * 8, 8, 8, p8, c, 2, mv4[k]);
    mvd4[k] = {int16_t(mv4[k].x - p8.x), int16_t(mv4[k].y - p8.y)};
    size_t i = size_t(gy + k / 2) * size_t(2 * f->mbw) + size_t(gx + k % 2);
    f->mv8[i] = mv4[k];
    f->ref8[i] = 0;
  }
  int cinter = std::min(c16, c8);
  if (!f->intra_pic) {
    int mode = 2;
    if (best_i16(f, mbx, mby, mode) < cinter) {
      code_intra(f, mbx, mby, m);
      return;
    }
  }
  if (c8 < c16) {
    m.kind = mb_code::P8;
    for (int k = 0; k < 4; ++k) {
      m.mvd[k] = mvd4[k];
      predict_inter(f, mbx, mby, (k % 2) * 8, (k / 2) * 8, 8, mv4[k]);
    }
  } else {
    m.kind = mb_code::P16;
    m.mvd[0] = {int16_t(best16.x - pred.x), int16_t(best16.y - pred.y)};
    predict_inter(f, mbx, mby, 0, 0, 16, best16);
    for (mv_t &v : mv4)
      v = best16;
  }
  code_luma16(f, mbx, mby, false, m);
  code_chroma(f, mbx, mby, false, m);
  if (m.kind == mb_code::P16 && !m.cbp_luma && !m.cbp_chroma && best16 == skip)
    m.kind = mb_code::SKIP;
  set_motion(f, mbx, mby, mv4, 0);
  int m4w = f->mbw * 4;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      f->mode4[size_t((mby * 4 + y) * m4w + mbx * 4 + x)] = 2;
}

// The picture, or in field coding the lines of the field being coded
// (luma and chroma lines alternate between the fields).
void load_source(cavlc_fe *f, const picture &pic)
{
  for (int c = 0; c < 3; ++c) {
    int w = c ? f->W / 2 : f->W, h = c ? f->H / 2 : f->H;
    int pw = c ? pic.w / 2 : pic.w, ph = c ? pic.h / 2 : pic.h;
    const std::vector<uint8_t> &pl = c == 0 ? pic.y : c == 1 ? pic.u : pic.v;
    for (int y = 0; y < h; ++y) {
      int sy = f->field ? 2 * y + f->parity : y;
      if (sy >= ph)
        sy = f->field ? ph - 1 - ((ph - 1 - f->parity) & 1) : ph - 1;
      const uint8_t *row = pl.data() + std::max(sy, 0) * pw;
      uint8_t *d = f->src[c].data() + y * w;
      memcpy(d, row, size_t(std::min(w, pw)));
      for (int x = pw; x < w; ++x)
        d[x] = row[pw - 1];
    }
  }
}

// The reconstruction becomes the reference, edges extended.
void keep_reference(cavlc_fe *f)
{
  for (int c = 0; c < 3; ++c) {
    int w = c ? f->W / 2 : f->W, h = c ? f->H / 2 : f->H, pad = c ? PADC : PADL, rs = f->rstride[c];
    for (int y = -pad; y < h + pad; ++y) {
      const uint8_t *s = f->rec[c].data() + std::clamp(y, 0, h - 1) * w;
      uint8_t *d = f->ref[c].data() + (y + pad) * rs;
      memset(d, s[0], size_t(pad));
      memcpy(d + pad, s, size_t(w));
      memset(d + pad + w, s[w - 1], size_t(pad));
    }
  }
  f->have_ref = true;
}

// The field just coded into its lines of the pair's picture.
void weave(cavlc_fe *f)
{
  for (int c = 0; c < 3; ++c) {
    int w = c ? f->W / 2 : f->W, h = c ? f->H / 2 : f->H;
    for (int y = 0; y < h; ++y)
      memcpy(f->frame[c].data() + (2 * y + f->parity) * w, f->rec[c].data() + y * w, size_t(w));
  }
}

// MD5 of the cropped picture (in field coding, of the pair's).
std::string recon_md5(const cavlc_fe *f)
{
  AVMD5 *m = av_md5_alloc();
  uint8_t sum[16];
  av_md5_init(m);
  int lines = f->field ? 2 : 1;
  for (int c = 0; c < 3; ++c) {
    int w = c ? f->W / 2 : f->W, h = (c ? f->H / 2 : f->H) * lines, u = c ? 1 : 2;  // crop unit
    int x0 = f->crop_l * u, x1 = w - f->crop_r * u, y0 = f->crop_t * u, y1 = h - f->crop_b * u;
    const std::vector<uint8_t> &pl = f->field ? f->frame[c] : f->rec[c];
    for (int y = y0; y < y1; ++y)
      av_md5_update(m, pl.data() + y * w + x0, size_t(x1 - x0));
  }
  av_md5_final(m, sum);
  av_free(m);
  char hex[33];
  for (int i = 0; i < 16; ++i)
    snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

// Field coding: Main profile (field pictures are not Baseline), fields in
// frame-sized map units, picture order counts 2k and 2k + 1 for the pair's
// top and bottom field.
constexpr uint32_t FIELD_POC_BITS = 8;

void write_headers(const cavlc_fe *f, bool idr, bool intra, std::vector<uint8_t> &out)
{
  rbsp aud;
  aud.put(3, intra ? 0 : 1);  // primary_pic_type: I, or I and P
  aud.trailing();
  put_nal(out, 0x09, aud.b);
  if (intra && f->parity == 0) {
    uint32_t level = uint32_t(f->p.level_idc ? f->p.level_idc : 40);
    if (f->field && level > 41)
      level = 41;  // the highest level with field pictures
    rbsp s;
    s.put(8, f->field ? 77 : 66);      // profile_idc: Main, Baseline
    s.put(8, f->field ? 0x40 : 0xc0);  // constraint_set0/1 flags, reserved
    s.put(8, level);                   // level_idc
    s.ue(0);                           // seq_parameter_set_id
    s.ue(0);                           // log2_max_frame_num_minus4
    s.ue(f->field ? 0 : 2);            // pic_order_cnt_type
    if (f->field)
      s.ue(FIELD_POC_BITS - 4);  // log2_max_pic_order_cnt_lsb_minus4
    s.ue(1);                     // max_num_ref_frames
    s.put(1, 0);                 // gaps_in_frame_num_value_allowed_flag
    s.ue(uint32_t(f->mbw - 1));  // pic_width_in_mbs_minus1
    s.ue(uint32_t(f->mbh - 1));  // pic_height_in_map_units_minus1
    s.put(1, !f->field);         // frame_mbs_only_flag
    if (f->field)
      s.put(1, 0);  // mb_adaptive_frame_field_flag
    s.put(1, 1);    // direct_8x8_inference_flag
    // Vertical offsets count lines of both fields in field coding.
    uint32_t ct = uint32_t(f->field ? (f->crop_t + 1) / 2 : f->crop_t),
             cb = uint32_t(f->field ? (f->crop_b + 1) / 2 : f->crop_b);
    bool crop = f->crop_l || f->crop_r || ct || cb;
    s.put(1, crop);  // frame_cropping_flag
    if (crop) {
      s.ue(uint32_t(f->crop_l));
      s.ue(uint32_t(f->crop_r));
      s.ue(ct);
      s.ue(cb);
    }
    s.put(1, 0);  // vui_parameters_present_flag
    s.trailing();
    put_nal(out, 0x67, s.b);
    rbsp p;
    p.ue(0);      // pic_parameter_set_id
    p.ue(0);      // seq_parameter_set_id
    p.put(1, 0);  // entropy_coding_mode_flag: CAVLC
    p.put(1, 0);  // bottom_field_pic_order_in_frame_present_flag
    p.ue(0);      // num_slice_groups_minus1
    p.ue(0);      // num_ref_idx_l0_default_active_minus1
    p.ue(0);      // num_ref_idx_l1_default_active_minus1
    p.put(1, 0);  // weighted_pred_flag
    p.put(2, 0);  // weighted_bipred_idc
    p.se(0);      // pic_init_qp_minus26
    p.se(0);      // pic_init_qs_minus26
    p.se(0);      // chroma_qp_index_offset
    p.put(1, 1);  // deblocking_filter_control_present_flag
    p.put(1, 0);  // constrained_intra_pred_flag
    p.put(1, 0);  // redundant_pic_cnt_present_flag
    p.trailing();
    put_nal(out, 0x68, p.b);
  }
  rbsp h;
  h.ue(0);                      // first_mb_in_slice
  h.ue(intra ? 7 : 5);          // slice_type
  h.ue(0);                      // pic_parameter_set_id
  h.put(4, f->frame_num & 15);  // frame_num
  if (f->field) {
    h.put(1, 1);                    // field_pic_flag
    h.put(1, uint32_t(f->parity));  // bottom_field_flag
  }
  if (idr)
    h.ue(f->idr_id & 0xffff);  // idr_pic_id
  if (f->field)
    h.put(int(FIELD_POC_BITS), (2 * f->poc_pair + uint32_t(f->parity)) & ((1u << FIELD_POC_BITS) - 1));
  if (!intra) {
    h.put(1, 0);  // num_ref_idx_active_override_flag
    h.put(1, 0);  // ref_pic_list_modification_flag_l0
  }
  if (idr) {
    h.put(1, 0);  // no_output_of_prior_pics_flag
    h.put(1, 0);  // long_term_reference_flag
  } else {
    h.put(1, 0);  // adaptive_ref_pic_marking_mode_flag
  }
  h.se(f->qp - 26);  // slice_qp_delta
  h.ue(1);           // disable_deblocking_filter_idc
  h.pad();
  put_nal(out, idr ? 0x65 : 0x61, h.b);
}

}  // namespace

cavlc_fe *cavlc_fe_open(const h264_params &p, uint32_t mb_base, uint32_t mb_limit, uint8_t qp_min,
                        uint8_t qp_max)
{
  if (p.w < 16 || p.h < 16 || p.w > int(MAX_W) || p.h > int(MAX_H) || mb_limit <= mb_base + 64 ||
      !dram_at(mb_base, mb_limit - mb_base + 1)) {
    log("cavlc: %dx%d with the record ring 0x%x-0x%x cannot be coded", p.w, p.h, mb_base, mb_limit);
    return nullptr;
  }
  cavlc_fe *f = new cavlc_fe;
  f->p = p;
  f->field = p.field;
  f->scan = p.field ? FIELD_SCAN : ZIGZAG;
  int lines = p.field ? 2 : 1;  // frame lines a coded line stands for
  f->mbw = (p.w + 15) / 16, f->mbh = (p.h + 16 * lines - 1) / (16 * lines);
  f->W = f->mbw * 16, f->H = f->mbh * 16;
  if (p.enc && p.enc->frame_cropping_flag) {
    f->crop_l = p.enc->crop_left, f->crop_r = p.enc->crop_right;
    f->crop_t = p.enc->crop_top, f->crop_b = p.enc->crop_bottom;
  } else {
    f->crop_r = (f->W - p.w) / 2, f->crop_b = (f->H * lines - p.h) / 2;
  }
  f->mb_base = f->mb_wp = mb_base;
  f->mb_limit = mb_limit;
  if (qp_min && qp_min <= 51)
    f->qp_min = qp_min;
  if (qp_max && qp_max <= 51 && qp_max >= f->qp_min)
    f->qp_max = qp_max;
  if (p.bitrate && p.fps_num)
    f->target_bits = uint64_t(p.bitrate) * p.fps_den / p.fps_num / (p.field ? 2 : 1);
  f->qpf = std::clamp(30.0, double(f->qp_min), double(f->qp_max));
  for (int c = 0; c < 3; ++c) {
    int w = c ? f->W / 2 : f->W, h = c ? f->H / 2 : f->H, pad = c ? PADC : PADL;
    f->src[c].assign(size_t(w * h), 0);
    f->rec[c].assign(size_t(w * h), 0);
    f->rstride[c] = w + 2 * pad;
    f->ref[c].assign(size_t((w + 2 * pad) * (h + 2 * pad)), 128);
    if (f->field)
      f->frame[c].assign(size_t(w * h * 2), 0);
  }
  f->mode4.assign(size_t(f->mbw * f->mbh * 16), 2);
  f->mv8.assign(size_t(f->mbw * f->mbh * 4), mv_t{});
  f->ref8.assign(size_t(f->mbw * f->mbh * 4), -1);
  coded_pics.clear();
  reported = 0;
  return f;
}

void cavlc_fe_close(cavlc_fe *f) { delete f; }

int cavlc_fe_qp(const cavlc_fe *f) { return int(std::lround(f->qpf)); }

namespace {

// One picture (a frame, or one field of the pair n) into the rings.
void code_picture(cavlc_fe *f, const picture &pic, uint32_t n, bool idr, bool intra,
                  std::vector<coded_pic> &out)
{
  f->intra_pic = intra;
  f->qp = std::clamp(cavlc_fe_qp(f) - (intra ? 3 : 0), f->qp_min, f->qp_max);
  f->qpc = chroma_qp(f->qp);
  f->lambda = std::max(1, int(0.9 * std::pow(2.0, (f->qp - 12) / 6.0)));
  load_source(f, pic);
  f->recs.clear();
  memset(f->kinds, 0, sizeof f->kinds);
  std::fill(f->ref8.begin(), f->ref8.end(), int8_t(-1));
  for (int mby = 0; mby < f->mbh; ++mby)
    for (int mbx = 0; mbx < f->mbw; ++mbx) {
      f->cur_mb = mby * f->mbw + mbx;
      mb_code m;
      if (intra)
        code_intra(f, mbx, mby, m);
      else
        code_inter(f, mbx, mby, m);
      put_record(f, m);
      f->kinds[m.kind]++;
    }
  // The records, then where the next picture's start: 32-byte steps from
  // this one's, wrapping at the ring's end.
  uint32_t ring = f->mb_limit - f->mb_base + 1, bytes = uint32_t(f->recs.size());
  if (bytes > ring)
    log("cavlc: picture %u: %u bytes of macroblock records pass the %u-byte record ring", n, bytes, ring);
  uint32_t wp = f->mb_wp;
  ring_write(f->mb_base, f->mb_limit, wp, f->recs.data(), bytes);
  f->mb_wp = f->mb_base + (f->mb_wp - f->mb_base + ((bytes + 31) & ~31u)) % ring;
  coded_pic c;
  write_headers(f, idr, intra, c.bytes);
  coded_pics.push_back({c.bytes, bytes, {}, f->qp, recon_md5(f), 0});
  memcpy(coded_pics.back().kinds, f->kinds, sizeof f->kinds);
  c.type = idr ? DSP_FT_IDR : intra ? DSP_FT_I : DSP_FT_P;
  if (f->field && f->parity == 0)
    c.type |= DSP_FT_TOP_FIELD;
  c.display_index = n;
  out.push_back(std::move(c));
  if (f->field) {
    weave(f);
    if (f->parity)  // the pair's picture, once both fields are in
      coded_pics[coded_pics.size() - 2].md5 = coded_pics.back().md5 = recon_md5(f);
  }
  if (!f->field || f->parity == 0)
    keep_reference(f);
  f->sent_intra.push_back(intra);
  f->coded++;
}

}  // namespace

int cavlc_fe_encode(cavlc_fe *f, const picture &pic, uint32_t n, std::vector<coded_pic> &out)
{
  uint32_t N = uint32_t(f->p.N > 0 ? f->p.N : 0),
           idr_every = N * uint32_t(f->p.idr_interval > 0 ? f->p.idr_interval : 0);
  bool idr = n == 0 || !f->have_ref || (idr_every && n % idr_every == 0);
  bool intra = idr || (N && n % N == 0);
  if (idr) {
    if (n)
      f->idr_id++;
    f->frame_num = 0;
    f->poc_pair = 0;
  }
  // A key pair is an IDR (or I) top field and an I bottom field; the
  // fields of a pair share their frame number.
  for (f->parity = 0; f->parity < (f->field ? 2 : 1); ++f->parity)
    code_picture(f, pic, n, idr && f->parity == 0, intra, out);
  f->parity = 0;
  f->frame_num = (f->frame_num + 1) & 15;
  f->poc_pair++;
  return 0;
}

void cavlc_fe_results(cavlc_fe *f, const uint8_t *slot)
{
  uint32_t n = slot[4];
  if (n > 6)
    n = 6;
  for (uint32_t i = 0; i < n && reported < coded_pics.size(); ++i) {
    uint32_t bits;
    memcpy(&bits, slot + 104 + 4 * i, 4);
    coded_pics[reported++].reported_bits = bits;
    if (!f || f->sent_intra.empty())
      continue;  // reports of a run's last pictures come after its end
    bool intra = f->sent_intra.front();
    f->sent_intra.pop_front();
    if (!f->target_bits || !bits)
      continue;
    // An I picture may take about four P pictures' share; the QP moves by
    // the size's distance from its share, at most two steps a picture.
    double want = double(f->target_bits) * (intra ? 3.0 : 0.9);
    double step = std::clamp(6.0 * std::log2(double(bits) / want) * 0.5, -2.0, 2.0);
    f->qpf = std::clamp(f->qpf + step, double(f->qp_min), double(f->qp_max));
  }
}

}  // namespace dspsim

namespace dsp_test {
const std::vector<cavlc_picture> &cavlc_pictures() { return dspsim::coded_pics; }
}  // namespace dsp_test
