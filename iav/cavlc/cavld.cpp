// The CAVLC decoder library: its interface and the macroblock layer. Each
// macroblock of the slice becomes a macroblock record (header words, then
// its residual blocks re-coded from CAVLC into JPEG-style run/size codes,
// highest frequency first) in one private NAL unit.
#include "iav/cavlc/cavld.h"

#include <string.h>

#include "iav/cavlc/cavlc_tables.h"
#include "iav/cavlc/cavld_internal.h"

namespace {

cavld_ctx_t ctx;
cavld_dec_t *dec;

int32_t clip_bits(int32_t v, int bits) { return int32_t(uint32_t(v) & ((1u << bits) - 1)); }

// The work memory, carved in order.
struct carve {
  uint8_t *p, *end;
  template <typename T>
  T *take(uint32_t n = 1)
  {
    uintptr_t a = (uintptr_t(p) + 7) & ~uintptr_t(7);
    uint8_t *q = reinterpret_cast<uint8_t *>(a);
    if (q + sizeof(T) * n > end)
      return nullptr;
    p = q + sizeof(T) * n;
    return reinterpret_cast<T *>(q);
  }
};

// One residual block's levels as cavlc_level_index, CAVLC-decoded from the
// highest frequency down, with TotalCoeff and total_zeros.
struct coefs_t {
  int32_t level[16];
  uint32_t n, zeros;
};

// The slice reader's cache held in locals for a block: c the next bits,
// left-aligned, k how many (refilled to at least 25 before each syntax
// element). Past the end of the slice the reader gives 0 bits; whether a
// block read past it is decided once, at the end of the block.
struct local_reader {
  uint32_t c, k;
  cavld_reader_t *rd;
};
// Refills unless at least n bits are held (n = 1..25); a refill leaves at
// least 25.
__attribute__((always_inline)) inline void lr_need(local_reader &l, uint32_t n)
{
  if (l.k >= n)
    return;
  l.rd->cache = l.c;
  l.rd->bits = int32_t(l.k);
  cavld_refill(l.rd);
  l.c = l.rd->cache;
  l.k = uint32_t(l.rd->bits);
}
__attribute__((always_inline)) inline void lr_fill(local_reader &l) { lr_need(l, 25); }
__attribute__((always_inline)) inline void lr_skip(local_reader &l, uint32_t n)
{
  l.c <<= n;
  l.k -= n;
}
// n = 1..25 bits, after lr_fill.
__attribute__((always_inline)) inline uint32_t lr_get(local_reader &l, uint32_t n)
{
  uint32_t v = l.c >> (32 - n);
  lr_skip(l, n);
  return v;
}
// A code of a table (at most 16 bits), after lr_fill: its entry, 0 for none.
__attribute__((always_inline)) inline uint32_t lr_code(local_reader &l, const cavlc_vlc_t *t)
{
  uint32_t e = cavlc_vlc_decode(t, l.c);
  lr_skip(l, e >> 8);
  return e;
}

// Decodes one CAVLC block (clause 9.2); false on a code the tables lack.
__attribute__((always_inline)) inline bool read_block_on(local_reader &l, uint32_t tab, uint32_t maxc,
                                                         coefs_t *b)
{
  uint32_t tc, t1;
  lr_need(l, 16 + 3);  // coeff_token and the trailing ones' signs
  if (tab == 3) {
    uint32_t v = lr_get(l, 6);
    tc = v == 3 ? 0 : (v >> 2) + 1;
    t1 = v == 3 ? 0 : v & 3;
    if (t1 > tc)
      return false;
  } else {
    uint32_t e = lr_code(l, &cavlc_tab.coeff_token_vlc[tab]);
    if (!e)
      return false;
    tc = (e & 0xff) >> 2;  // the tables hold no more trailing ones than coefficients
    t1 = e & 3;
  }
  if (maxc < 16 && tc > maxc)  // 16 only where a block holds 16
    return false;
  b->n = tc;
  b->zeros = 0;
  if (!tc)
    return true;
  // The trailing ones' levels from their signs, highest frequency first:
  // three words stored whatever t1 is (the levels after them overwrite
  // the rest).
  const int32_t *ones = cavlc_tab.trailing_ones[t1 << 3 | l.c >> 29];
  b->level[0] = ones[0];
  b->level[1] = ones[1];
  b->level[2] = ones[2];
  lr_skip(l, t1);
  // The level decoder's row: suffixLength << 8.
  uint32_t row = (tc > 10 && t1 < 3) ? 1u << 8 : 0;
  uint32_t first = t1 < 3 ? 2 : 0;  // the first level after fewer than three trailing ones is coded 2 smaller
  int32_t *lv = b->level + t1, *lend = b->level + tc;
  for (; lv < lend; ++lv) {
    if (!first) {  // a short code: its level and the next suffixLength from one look-up
      lr_need(l, 8);
      uint32_t e = cavlc_tab.level_dec[row + (l.c >> 24)];
      if (e) {
        lr_skip(l, e & 31);
        *lv = int32_t(e) >> 16;
        row = e & 0x700u;
        continue;
      }
    }
    uint32_t sl = row >> 8;
    lr_fill(l);
    uint32_t prefix = l.c ? uint32_t(__builtin_clz(l.c)) : 32;
    uint32_t code;
    if (prefix < 14 || (prefix == 14 && sl)) {
      // The common form: prefix, its 1 and sl suffix bits (at most 21) in
      // one read: the 1 and the suffix are 1 << sl + suffix.
      uint32_t n = prefix + 1 + sl;
      code = (prefix << sl) + lr_get(l, n) - (1u << sl);
    } else {
      if (prefix > 24)
        return false;
      lr_skip(l, prefix + 1);
      lr_fill(l);
      uint32_t size = (prefix == 14 && sl == 0) ? 4 : prefix >= 15 ? prefix - 3 : sl;
      uint32_t suffix = size ? lr_get(l, size) : 0;
      code = ((prefix < 15 ? prefix : 15) << sl) + suffix;
      if (prefix >= 15 && sl == 0)
        code += 15;
      if (prefix >= 16)
        code += (1u << (prefix - 3)) - 4096;
    }
    code += first;
    first = 0;
    uint32_t mag = (code >> 1) + 1;
    *lv = cavlc_level_index((code & 1) ? -int32_t(mag) : int32_t(mag));
    row = cavlc_next_suffix_length(sl, mag) << 8;
  }
  uint32_t tz = 0;
  if (tc < maxc) {
    uint32_t e;
    if (maxc == 4) {
      lr_need(l, 3);
      e = cavlc_tab.total_zeros_dc_dec[tc - 1][l.c >> 29];
    } else {
      lr_need(l, 9);
      e = cavlc_tab.total_zeros_dec[tc - 1][l.c >> 23];
    }
    if (!e)
      return false;
    lr_skip(l, e >> 4);
    tz = e & 15;
  }
  if (tc + tz > maxc)
    return false;
  b->zeros = tz;
  return true;
}

// The output writer's cache held in locals for a block: bits at the top
// of acc, `free` bits free below them (1..32).
struct local_writer {
  uint32_t acc, free;
  cavld_writer_t *w;
};
// Puts n bits (1..32, no bits above them).
__attribute__((always_inline)) inline void lw_put(local_writer &l, uint32_t n, uint32_t v)
{
  if (n < l.free) {
    l.free -= n;
    l.acc |= v << l.free;
    return;
  }
  uint32_t rest = n - l.free;
  uint32_t word = l.acc | v >> rest;
  cavld_writer_t *w = l.w;
  if (w->wp < w->end)
    *w->wp++ = word;
  else
    w->full = 1;
  l.free = 32 - rest;
  l.acc = rest ? v << l.free : 0;
}

// Writes a coefficient's run/size code with its value bits: idx is its
// level's cavlc_level_index plus the run of zeros before it.
__attribute__((always_inline)) inline void put_jpeg(local_writer &l, const uint32_t *codes,
                                                    const uint32_t *value_run, uint32_t idx)
{
  if (idx < CAVLC_LEVEL_ROWS) {  // a small value: code and value bits from one look-up
    uint32_t e = value_run[idx];
    lw_put(l, e >> 24, e & 0xffffffu);
    return;
  }
  uint32_t run = idx & 15;
  int32_t v = cavlc_level_of(int32_t(idx));
  uint32_t size = cavlc_jpeg_size(v);
  if (size > 10) {
    uint32_t esc = codes[CAVLC_JPEG_ESC];
    lw_put(l, esc >> 16, esc & 0xffffu);
    lw_put(l, 20, run << 16 | (uint32_t(v) & 0xffffu));
  } else {
    uint32_t c = codes[run << 4 | size];  // with its value bits: at most 16 + 10
    lw_put(l, (c >> 16) + size, (c & 0xffffu) << size | cavlc_jpeg_bits(v, size));
  }
}

// Transcodes one block with the caches in locals: its TotalCoeff, or -1 on
// a damaged block. The levels are read first; then, from the highest
// coefficient down, each coefficient's run/size code goes out with the
// zeros above it, and the run_before below it is read for the next.
template <int TABLE, uint32_t MAXC>
__attribute__((always_inline)) inline int code_block(local_reader &lr, local_writer &lw, uint32_t tab)
{
  coefs_t b;
  if (!read_block_on(lr, tab, MAXC, &b))
    return -1;
  const uint32_t *codes = cavlc_tab.jpeg[TABLE];
  uint32_t tc = b.n;
  if (!tc) {
    uint32_t eob = codes[CAVLC_JPEG_EOB];
    lw_put(lw, eob >> 16, eob & 0xffffu);
    return 0;
  }
  const uint32_t *value_run = cavlc_tab.jpeg_value_run[TABLE];
  uint32_t left = b.zeros;          // zeros not yet placed
  uint32_t run = MAXC - tc - left;  // zeros above the highest coefficient
  const int32_t *lv = b.level, *last = b.level + tc - 1;
  for (;; ++lv) {
    put_jpeg(lw, codes, value_run, uint32_t(*lv) + run);
    if (lv == last)
      break;
    if (!left) {
      // No zeros left: the lower coefficients follow each other.
      while (lv != last)
        put_jpeg(lw, codes, value_run, uint32_t(*++lv));
      break;
    }
    lr_need(lr, 8);
    if (uint32_t e = cavlc_tab.run_before_dec[left][lr.c >> 24]) {
      lr_skip(lr, e >> 4);
      run = e & 15;  // at most left: the table holds no longer run
    } else {
      lr_need(lr, 16);
      e = lr_code(lr, &cavlc_tab.run_before_vlc[(left < 7 ? left : 7) - 1]);
      run = e & 0xff;
      if (!e || run > left)
        return -1;
    }
    left -= run;
  }
  if (left) {  // zeros below the lowest coefficient
    uint32_t eob = codes[CAVLC_JPEG_EOB];
    lw_put(lw, eob >> 16, eob & 0xffffu);
  }
  return int(tc);
}

// The slice reader's and the output writer's caches, held in locals over a
// macroblock's residual.
struct mb_caches {
  local_reader lr;
  local_writer lw;
  mb_caches(cavld_reader_t *rd, cavld_writer_t *w)
      : lr{rd->cache, uint32_t(rd->bits), rd}, lw{w->acc, w->free, w}
  {
  }
  // Brings the reader and the writer up to date; whether bits past the end
  // of the slice were taken is decided here (the bits held less the zero
  // bytes loaded past the end only fall between refills).
  void give()
  {
    cavld_reader_t *rd = lr.rd;
    rd->cache = lr.c;
    rd->bits = int32_t(lr.k);
    if (rd->pad && lr.k < rd->pad * 8)
      rd->overrun = 1;
    cavld_writer_t *w = lw.w;
    w->acc = lw.acc;
    w->free = lw.free;
  }
};

// The coeff_token table of a block from its neighbours' counts (-1: none).
__attribute__((always_inline)) inline uint32_t nc_tab_of(int left, int top)
{
  return cavlc_tab.nc_table[left + 1][top + 1];
}

// Reads the macroblock layer into d->mb: 0, or -1 for a kind without a
// record form or a damaged layer.
int parse_mb(cavld_dec_t *d, cavld_reader_t *rd, bool p_slice, uint32_t x, uint32_t y)
{
  cavld_mb_t *m = d->mb;
  // Every field a kind's record takes is set below; these are the ones
  // some kinds leave at 0.
  m->qp_delta = 0;
  m->chroma_pred = m->i16_mode = 0;
  m->mvd_x[0] = m->mvd_y[0] = 0;
  m->ref[0] = m->ref[1] = m->ref[2] = m->ref[3] = 0;
  m->left_unavail = x == 0;
  m->top_unavail = y == 0;
  uint32_t t = cavld_read_ue("MB: mb_type", rd);
  uint32_t i16 = 0;
  if (p_slice) {
    if (t == 0) {
      m->kind = CAVLD_MB_P_16X16;
    } else if (t == 1 || t == 2) {
      return -1;  // 16x8 and 8x16: no record form
    } else if (t == 3 || t == 4) {
      m->kind = CAVLD_MB_P_8X8;
      m->part[0] = uint8_t(t);
    } else if (t == 5) {
      m->kind = CAVLD_MB_I4X4;
    } else if (t <= 29) {
      m->kind = CAVLD_MB_I16X16;
      i16 = t - 6;
    } else {
      return -1;  // I_PCM
    }
  } else {
    if (t == 0) {
      m->kind = CAVLD_MB_I4X4;
    } else if (t <= 24) {
      m->kind = CAVLD_MB_I16X16;
      i16 = t - 1;
    } else {
      return -1;
    }
  }
  uint32_t nref = d->slice.num_ref_idx_l0_active;
  auto read_ref = [&](const char *label) -> uint32_t {
    if (nref == 2)
      return !cavld_read_bit(label, rd);
    if (nref > 2)
      return cavld_read_ue(label, rd);
    return 0;
  };
  if (m->kind == CAVLD_MB_I16X16) {
    m->i16_mode = i16 & 3;
    m->cbp = ((i16 >> 2) % 3) << 4 | (i16 >= 12 ? 15 : 0);
  }
  if (m->kind == CAVLD_MB_I4X4) {
    m->pred[0] = m->pred[1] = m->pred[2] = m->pred[3] = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t f = cavld_read_bit("MB: prev_intra4x4_pred_mode_flag", rd)
                       ? 8
                       : cavld_read_bits(3, "MB: rem_intra4x4_pred_mode", rd);
      m->pred[i >> 2] = uint16_t(m->pred[i >> 2] << 4 | f);
    }
  }
  if (m->kind == CAVLD_MB_I4X4 || m->kind == CAVLD_MB_I16X16) {
    m->chroma_pred = cavld_read_ue("MB: intra_chroma_pred_mode", rd);
    if (m->chroma_pred > 3)
      return -1;
  } else if (m->kind == CAVLD_MB_P_16X16) {
    m->ref[0] = read_ref("MB: ref_idx_l0");
    m->ref[1] = m->ref[2] = m->ref[3] = m->ref[0];
    m->mvd_x[0] = cavld_read_se("MB: mvd_l0 x", rd);
    m->mvd_y[0] = cavld_read_se("MB: mvd_l0 y", rd);
  } else {
    for (int i = 0; i < 4; ++i)
      if (cavld_read_ue("MB: sub_mb_type", rd) != 0)
        return -1;  // partitions below 8x8: no record form
    if (m->part[0] == 3)
      for (int i = 0; i < 4; ++i)
        m->ref[i] = read_ref("MB: ref_idx_l0");
    for (int i = 0; i < 4; ++i) {
      m->mvd_x[i] = cavld_read_se("MB: mvd_l0 x", rd);
      m->mvd_y[i] = cavld_read_se("MB: mvd_l0 y", rd);
    }
  }
  if (m->kind != CAVLD_MB_I16X16) {
    uint32_t code = cavld_read_ue("MB: coded_block_pattern", rd);
    if (code > 47)
      return -1;
    m->cbp = m->kind == CAVLD_MB_I4X4 ? cavlc_tab.cbp_intra[code] : cavlc_tab.cbp_inter[code];
  }
  if (m->cbp || m->kind == CAVLD_MB_I16X16) {
    m->qp_delta = cavld_read_se("MB: mb_qp_delta", rd);
    if (m->qp_delta < -26 || m->qp_delta > 25)
      return -1;
  }
  for (int i = 0; i < 4; ++i)
    if (m->ref[i] > 31)
      return -1;
  return rd->overrun ? -1 : 0;
}

uint32_t ref_field(uint32_t r) { return r >= 7 ? 6 : r; }

uint32_t motion_word(int32_t x, int32_t y)
{
  return uint32_t(clip_bits(x, 15)) << 16 | uint32_t(clip_bits(y, 12));
}

void write_header(cavld_writer_t *w, const cavld_mb_t *m, bool last)
{
  bool intra = m->kind == CAVLD_MB_I4X4 || m->kind == CAVLD_MB_I16X16;
  bool zero_mvd = m->mvd_x[0] == 0 && m->mvd_y[0] == 0;
  uint32_t w0 = 0;
  if (m->kind == CAVLD_MB_P_SKIP || (m->kind == CAVLD_MB_P_16X16 && m->cbp && zero_mvd))
    w0 |= 1u << 31;
  if (m->kind == CAVLD_MB_P_SKIP || m->kind == CAVLD_MB_P_16X16 || m->kind == CAVLD_MB_I16X16)
    w0 |= 1u << 30;
  if (intra)
    w0 |= 1u << 29;
  if (last)
    w0 |= 1u << 28;
  if (m->kind == CAVLD_MB_I16X16)
    w0 |= (m->cbp >> 4) << 26 | m->i16_mode << 24 | ((m->cbp & 15) ? 1u << 22 : 0);
  else
    w0 |= m->cbp << 22;
  w0 |= uint32_t(m->qp_delta & 63) << 16;
  w0 |= uint32_t(m->left_unavail) << 15 | uint32_t(m->top_unavail) << 14;
  if (intra)
    w0 |= m->chroma_pred << 12 | 6u << 4;
  else if (m->kind != CAVLD_MB_P_SKIP)
    w0 |= ref_field(m->ref[0]) << 4;
  constexpr uint32_t HEAD_CLEAR = 0x0fff0000u | 0x3f00u | 8u;  // bits 27..16, 13..8 and 3
  switch (m->kind) {
  case CAVLD_MB_P_SKIP:
  case CAVLD_MB_I16X16: cavld_put_word(w, w0); break;
  case CAVLD_MB_I4X4:
    cavld_put_word(w, w0 & ~HEAD_CLEAR);
    cavld_put_word(w, uint32_t(m->pred[0]) << 16 | m->pred[1]);
    cavld_put_word(w, uint32_t(m->pred[2]) << 16 | m->pred[3]);
    cavld_put_word(w, w0);
    break;
  case CAVLD_MB_P_16X16:
    cavld_put_word(w, w0 & 0x7000c0f7u);  // bits 30..28, 15..14, 7..4, 2..0
    cavld_put_word(w, motion_word(m->mvd_x[0], m->mvd_y[0]));
    cavld_put_word(w, w0 & ~(1u << 31));
    break;
  default:  // P_8x8
    cavld_put_word(w, w0 & ~HEAD_CLEAR);
    cavld_put_word(w, ref_field(m->ref[1]) << 24 | ref_field(m->ref[2]) << 20 | ref_field(m->ref[3]) << 16);
    for (int i = 0; i < 4; ++i)
      cavld_put_word(w, motion_word(m->mvd_x[i], m->mvd_y[i]));
    cavld_put_word(w, w0);
    break;
  }
}

// Transcodes the residual of the current macroblock: -1 on a damaged block.
__attribute__((always_inline)) inline int residual_on(mb_caches &m, const cavld_mb_t *mb, int8_t *nzl,
                                                      int8_t *nzc, const int8_t *nzl_top,
                                                      const int8_t *nzc_top, bool left_av, bool top_av)
{
  auto lnc = [&](uint32_t pos) {
    int row = int(pos >> 2), col = int(pos & 3);
    int left = col ? nzl[pos - 1] : left_av ? nzl[int(pos) - 16 + 3] : -1;
    int top = row ? nzl[pos - 4] : top_av ? nzl_top[12 + col] : -1;
    return nc_tab_of(left, top);
  };
  bool i16 = mb->kind == CAVLD_MB_I16X16;
  if (i16 && code_block<CAVLC_JPEG_LUMA, 16>(m.lr, m.lw, lnc(0)) < 0)
    return -1;
  for (uint32_t b8 = 0; b8 < 4; ++b8) {
    if (!(mb->cbp >> b8 & 1))
      continue;
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t pos = cavlc_tab.blk_pos[b8 * 4 + k];
      uint32_t tab = lnc(pos);
      int n = i16 ? code_block<CAVLC_JPEG_LUMA, 15>(m.lr, m.lw, tab)
                  : code_block<CAVLC_JPEG_LUMA, 16>(m.lr, m.lw, tab);
      if (n < 0)
        return -1;
      nzl[pos] = int8_t(n);
    }
  }
  uint32_t cc = mb->cbp >> 4;
  if (cc)
    for (int c = 0; c < 2; ++c)
      if (code_block<CAVLC_JPEG_CHROMA, 4>(m.lr, m.lw, 4) < 0)
        return -1;
  if (cc == 2)
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t k = 0; k < 4; ++k) {
        int row = int(k >> 1), col = int(k & 1);
        const int8_t *cur = nzc + c * 4;
        int left = col ? cur[row * 2] : left_av ? cur[-8 + row * 2 + 1] : -1;
        int top = row ? cur[col] : top_av ? nzc_top[c * 4 + 2 + col] : -1;
        int n = code_block<CAVLC_JPEG_CHROMA, 15>(m.lr, m.lw, nc_tab_of(left, top));
        if (n < 0)
          return -1;
        nzc[c * 4 + k] = int8_t(n);
      }
  return 0;
}

int residual(cavld_dec_t *d, cavld_reader_t *rd, cavld_writer_t *w, uint32_t addr, uint32_t x, uint32_t y)
{
  mb_caches m(rd, w);
  int8_t *nzl = d->nz_luma + addr * 16, *nzc = d->nz_chroma + addr * 8;
  const int8_t *nzl_top = y ? nzl - d->width_mbs * 16 : nullptr;
  const int8_t *nzc_top = y ? nzc - d->width_mbs * 8 : nullptr;
  int res = residual_on(m, d->mb, nzl, nzc, nzl_top, nzc_top, x != 0, y != 0);
  m.give();
  return res < 0 || rd->overrun ? -1 : 0;
}

// The macroblock data of the private NAL unit: -1 when refused.
int transcode_mbs(cavld_dec_t *d, cavld_writer_t *w)
{
  cavld_reader_t *rd = d->rd_slice;
  bool p_slice = d->slice.slice_type == 0;
  memset(d->nz_luma, 0, CAVLD_MAX_MBS * 16);
  memset(d->nz_chroma, 0, CAVLD_MAX_MBS * 8);
  uint32_t x = d->slice.first_mb % d->width_mbs;
  auto next_x = [&] { x = x + 1 == d->width_mbs ? 0 : x + 1; };
  for (uint32_t addr = d->slice.first_mb; addr < d->mb_count; ++addr, next_x()) {
    if (p_slice) {
      uint32_t skip = cavld_read_ue("MB: mb_skip_run", rd);
      if (skip > d->mb_count - addr)
        return -1;
      if (skip) {
        // P_Skip: word 0 alone, with S, the one-partition bit and the
        // neighbour flags; the picture's last macroblock has the last flag.
        uint32_t end = addr + skip;
        if (!cavld_held(w) && skip <= uint32_t(w->end - w->wp)) {
          uint32_t *wp = w->wp;  // records end at a word: the usual case
          for (; addr < end; ++addr, next_x())
            *wp++ = 3u << 30 | uint32_t(x == 0) << 15 | uint32_t(addr < d->width_mbs) << 14;
          w->wp = wp;
          if (end == d->mb_count)
            wp[-1] |= 1u << 28;
        } else {
          for (; addr < end; ++addr, next_x())
            cavld_put_word(w, 3u << 30 | uint32_t(addr + 1 == d->mb_count) << 28 | uint32_t(x == 0) << 15 |
                                  uint32_t(addr < d->width_mbs) << 14);
        }
        if (addr == d->mb_count)
          break;
      }
    }
    uint32_t y = d->row_map[addr];
    if (parse_mb(d, rd, p_slice, x, y) < 0)
      return -1;
    write_header(w, d->mb, addr + 1 == d->mb_count);
    if (residual(d, rd, w, addr, x, y) < 0)
      return -1;
    cavld_end_record(w);
    if (w->full)
      return -1;
  }
  return w->full ? -1 : 0;
}

void put_text(char *dst, size_t size, const char *s)
{
  strncpy(dst, s, size - 1);
  dst[size - 1] = 0;
}

}  // namespace

cavld_ctx_t *cavld_ctx(void) { return &ctx; }
cavld_dec_t *cavld_dec(void) { return dec; }

void cavld_init(void)
{
  carve c{ctx.work_mem, ctx.work_mem + CAVLD_WORK_SIZE};
  dec = ctx.work_mem ? c.take<cavld_dec_t>() : nullptr;
  if (!dec)
    return;
  dec->rd_sps = c.take<cavld_reader_t>();
  dec->rd_pps = c.take<cavld_reader_t>();
  dec->rd_slice = c.take<cavld_reader_t>();
  dec->sps = c.take<cavld_sps_t>();
  dec->pps = c.take<cavld_pps_t>();
  dec->nal = c.take<cavld_nal_t>();
  dec->mb = c.take<cavld_mb_t>();
  dec->row_map = c.take<uint8_t>(CAVLD_ROW_MAP);
  dec->nz_luma = c.take<int8_t>(CAVLD_MAX_MBS * 16);
  dec->nz_chroma = c.take<int8_t>(CAVLD_MAX_MBS * 8);
}
static_assert(sizeof(cavld_dec_t) + 3 * sizeof(cavld_reader_t) + sizeof(cavld_sps_t) + sizeof(cavld_pps_t) +
                      sizeof(cavld_nal_t) + sizeof(cavld_mb_t) + CAVLD_ROW_MAP + CAVLD_MAX_MBS * 24 + 80 <=
                  CAVLD_WORK_SIZE,
              "the decoder's work memory holds its parts");

void cavld_get_version(void)
{
  put_text(ctx.revision, sizeof ctx.revision, "1400");
  put_text(ctx.source_path, sizeof ctx.source_path, "iav/cavlc/cavld.cpp");
  ctx.copy_back_pos = ctx.ring_base;
  if (!dec)
    return;
  dec->sps->valid = 0;
  dec->pps->valid = 0;
  dec->active_sps = nullptr;
  dec->active_pps = nullptr;
  memset(&dec->slice, 0, sizeof dec->slice);
  dec->slice.slice_type = 2;
  dec->run = 1;
}

int cavld_decode_slice(void)
{
  cavld_dec_t *d = dec;
  ctx.out_pos = ctx.out_buf;
  ctx.out_size = 0;
  if (!d || !ctx.out_buf || !ctx.read_pos || !ctx.pic_last || ctx.pic_last < ctx.read_pos)
    return -1;
  d->pic_err = 0;
  uint32_t span = uint32_t(ctx.pic_last - ctx.read_pos) + 1;
  bool in_linear = ctx.linear_buf && ctx.read_pos >= ctx.linear_buf &&
                   ctx.read_pos < ctx.linear_buf + CAVLD_LINEAR_SIZE;
  if (in_linear && ctx.pic_last >= ctx.linear_buf + CAVLD_LINEAR_SIZE)
    d->pic_err |= CAVLD_ERR_UNSUPPORTED;  // past the linear copy
  (void)span;
  cavld_writer_t w{0, 32, ctx.out_buf, ctx.out_buf + CAVLD_OUT_SIZE / 4, 0};
  int res = d->pic_err ? -1 : cavld_parse_picture(&ctx, d, &w);
  if (res == 0) {
    ctx.slice_type = d->slice.slice_type;
    // The private NAL unit: start code, 0x3B, L, V, zero bytes and words up
    // to the 32-byte boundary of the macroblock data.
    cavld_put_word(&w, 1);
    uint32_t *lv = w.wp;
    cavld_put_word(&w, 0x3b000000u);
    cavld_put_word(&w, 0);
    cavld_put_word(&w, 0);
    uint32_t pos = uint32_t(w.wp - ctx.out_buf);
    uint32_t pad = (8 - pos % 8) % 8;
    for (uint32_t i = 0; i < pad; ++i)
      cavld_put_word(&w, 0);
    uint32_t *mb_start = w.wp;
    if (w.full || transcode_mbs(d, &w) < 0) {
      if (!w.full && !(d->pic_err & CAVLD_ERR_UNSUPPORTED))
        d->pic_err |= d->rd_slice->overrun ? CAVLD_ERR_DAMAGED : CAVLD_ERR_UNSUPPORTED;
      if (w.full)
        d->pic_err |= CAVLD_ERR_UNSUPPORTED;  // beyond the output buffer
      res = -1;
    } else {
      while ((w.wp - mb_start) % 8)
        cavld_put_word(&w, 0);
      uint32_t l = uint32_t(w.wp - mb_start) * 4, v = 3 + 4 * pad;
      if (d->eos) {
        cavld_put_word(&w, 1);
        cavld_put_word(&w, 0x0a000000u);
        for (int i = 0; i < 12; ++i)
          cavld_put_word(&w, 0);
      } else {
        for (int i = 0; i < 14; ++i)
          cavld_put_word(&w, 0);
      }
      cavld_put_word(&w, 1);
      cavld_put_word(&w, 0);
      if (w.full) {
        d->pic_err |= CAVLD_ERR_UNSUPPORTED;
        res = -1;
      } else {
        lv[0] = 0x3b000000u | l >> 8;
        lv[1] = l << 24 | v >> 8;
        lv[2] = v << 24;
      }
    }
  }
  ctx.error |= d->pic_err;
  if (res < 0) {
    ctx.out_pos = ctx.out_buf;
    return -1;
  }
  ctx.out_pos = w.wp;
  ctx.out_size = uint32_t(w.wp - ctx.out_buf) * 4;
  ctx.picture_count += 1;
  return 0;
}

void cavld_close(void)
{
  if (!dec)
    return;
  dec->active_sps = nullptr;
  dec->active_pps = nullptr;
  dec->run = 0;
}
