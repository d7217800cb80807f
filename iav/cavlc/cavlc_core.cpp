// The CAVLC encoder core: reads one macroblock record of the DSP (word 0,
// the words of its kind, then its coefficients as JPEG-style run/size
// codes) and writes the macroblock layer of H.264 in CAVLC.
#include "iav/cavlc/cavlc_core.h"

#include "iav/cavlc/cavlc_tables.h"

#include <string.h>

namespace {

enum kind_t { K_I4, K_I16, K_PSKIP, K_P16, K_P8, K_BSKIP, K_BDIRECT, K_B16, K_B8 };

int32_t sext(uint32_t v, int bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

inline uint32_t coef_code(uint32_t e) { return e >> 16; }
inline uint32_t coef_run(uint32_t e) { return (e >> 5 & 31) - 1; }

// One symbol the combined table does not hold (a long code, its value
// bits past the table's reach, or the escape), read and taken at r: its
// entry with no length, or CAVLC_SYM_END (nothing more in the block) at the
// end of the block, for a zero escape value, or when the bits are no code
// of the table or a size-0 symbol other than the end of the block (nothing
// taken then).
__attribute__((noinline)) uint32_t read_long_symbol(cavlc_mbrd_t *r, int table)
{
  uint32_t bits = cavlc_mbrd_show(r);
  uint32_t e = cavlc_tab.jpeg_fast[table][bits >> (32 - CAVLC_JPEG_FAST_BITS)];
  if (!e && !(e = cavlc_vlc_decode(&cavlc_tab.jpeg_vlc[table], bits)))
    return CAVLC_SYM_END;  // not a code of the table: outside the format
  uint32_t len = e >> 8, sym = e & 0xff, run = sym >> 4, size = sym & 15;
  int32_t v;
  cavlc_mbrd_skip(r, len);
  if (sym == CAVLC_JPEG_ESC) {
    run = cavlc_mbrd_get(r, 4);
    v = sext(cavlc_mbrd_get(r, 16), 16);
    size = 0;  // an escaped 1 is not a trailing one
  } else if (!size) {
    return CAVLC_SYM_END;  // the end of the block, or outside the format
  } else {
    v = cavlc_jpeg_value(cavlc_mbrd_get(r, size), size);
  }
  if (!v)
    return CAVLC_SYM_END;
  uint32_t code = uint32_t(v < 0 ? -2 * v - 1 : 2 * v - 2);
  return code << 16 | CAVLC_SYM_COEF | (size == 1 ? CAVLC_SYM_ONE : 0) | (run + 1) << 5;
}

// A level code (clause 9.2.2.1): prefix and suffix as one put.
__attribute__((noinline)) void put_level(cavlc_writer_t *w, uint32_t code, uint32_t sl)
{
  uint32_t rest;
  if (sl == 0) {
    if (code < 14) {
      cavlc_put(w, code + 1, 1);
      return;
    }
    if (code < 30) {
      cavlc_put(w, 19, 16 | (code - 14));
      return;
    }
    rest = code - 30;
  } else {
    uint32_t prefix = code >> sl;
    if (prefix < 15) {
      cavlc_put(w, prefix + 1 + sl, 1u << sl | (code & ((1u << sl) - 1)));
      return;
    }
    rest = code - (15u << sl);
  }
  if (rest < 4096) {
    cavlc_put(w, 28, 4096 | rest);
    return;
  }
  // level_prefix 16 and above: a suffix of level_prefix - 3 bits.
  uint32_t prefix = 16, base = 4096;
  while (prefix < 28 && rest - base >= (1u << (prefix - 3))) {
    base += 1u << (prefix - 3);
    prefix += 1;
  }
  cavlc_put(w, prefix, 0);
  cavlc_put(w, 1, 1);
  cavlc_put(w, prefix - 3, rest - base);
}

// The reader's and the writer's caches held in locals over a macroblock's
// residual: c the record's next bits (left-aligned) and k their count; acc
// the output bits not yet stored (left-aligned) and `free` the room below
// them (1..32). The structures behind them are brought up to date only
// where a step out of line needs them.
struct bits_t {
  uint32_t c, k, acc, free;
};

__attribute__((always_inline)) inline void fill_local(cavlc_mbrd_t *r, bits_t &s)
{
  r->c = s.c;
  r->k = s.k;
  cavlc_mbrd_fill(r);
  s.c = r->c;
  s.k = r->k;
}

// Puts n bits (1..32, no bits above them).
__attribute__((always_inline)) inline void put_local(cavlc_writer_t *w, bits_t &s, uint32_t n, uint32_t v)
{
  if (n < s.free) {
    s.free -= n;
    s.acc |= v << s.free;
    return;
  }
  uint32_t rest = n - s.free;
  cavlc_writer_word_out(w, s.acc | v >> rest);
  s.free = 32 - rest;
  s.acc = rest ? v << s.free : 0;
}

// A level code of the escape form, through the writer itself (the
// locals stay unaddressed, so they can live in registers).
__attribute__((always_inline)) inline void put_level_slow(cavlc_writer_t *w, bits_t &s, uint32_t code,
                                                          uint32_t sl)
{
  w->acc = s.acc;
  w->free = s.free;
  put_level(w, code, sl);
  s.acc = w->acc;
  s.free = w->free;
}

// Reads one block of MAXC positions from the record (its run/size codes,
// lowest frequency first, up to the end of the block or its last
// position) and writes it as CAVLC (clause 9.2) with the coeff_token codes
// tok: its TotalCoeff. An empty block costs one look-up and one put.
template <int TABLE, uint32_t MAXC>
__attribute__((always_inline)) inline uint32_t code_block(cavlc_mbrd_t *r, cavlc_writer_t *w, bits_t &s,
                                                          const uint32_t (*tok)[4])
{
  const uint32_t *sym = cavlc_tab.jpeg_sym[TABLE];
  uint32_t coef[16];  // per coefficient its symbol entry (see CAVLC_JPEG_SYM_BITS)
  uint32_t *out = coef;
  uint32_t left = MAXC;  // scan positions not yet passed
  while (left) {
    if (s.k < CAVLC_JPEG_SYM_BITS)
      fill_local(r, s);
    uint32_t e = sym[s.c >> (32 - CAVLC_JPEG_SYM_BITS)];
    if (e) {
      uint32_t len = e & 31;
      s.c <<= len;
      s.k -= len;
    } else {
      r->c = s.c;
      r->k = s.k;
      e = read_long_symbol(r, TABLE);
      s.c = r->c;
      s.k = r->k;
    }
    uint32_t step = e >> 5 & 31;  // zeros before the coefficient, and itself; 31 at the end
    if (step > left)
      break;
    *out++ = e;
    left -= step;
  }
  uint32_t n = uint32_t(out - coef);
  if (!n) {
    uint32_t t = tok[0][0];
    put_local(w, s, t >> 16, t & 0xffffu);
    return 0;
  }
  uint32_t t1 = 0, signs = 0;
  while (t1 < 3 && t1 < n && (coef[n - 1 - t1] & CAVLC_SYM_ONE)) {
    signs = signs << 1 | (coef_code(coef[n - 1 - t1]) & 1);
    t1 += 1;
  }
  // coeff_token and the trailing ones' signs (at most 16 + 3 bits) as one put.
  uint32_t token = tok[n][t1];
  put_local(w, s, (token >> 16) + t1, (token & 0xffffu) << t1 | signs);
  uint32_t sl = (n > 10 && t1 < 3) ? 1 : 0;
  int i = int(n - 1 - t1);
  if (i >= 0 && t1 < 3) {
    // The first level after fewer than three trailing ones is coded one
    // step smaller.
    uint32_t code = coef_code(coef[i]) - 2;
    uint32_t e = code < 32 ? cavlc_tab.level_code[sl][code] : 0;
    if (e)
      put_local(w, s, e >> 24, e & 0xffffffu);
    else
      put_level_slow(w, s, code, sl);
    sl = cavlc_next_suffix_length(sl, (code >> 1) + 2);
    --i;
  }
  uint32_t row = sl << 5;
  for (; i >= 0; --i) {
    uint32_t code = coef_code(coef[i]);
    uint32_t e = code < 32 ? cavlc_tab.level_next[row | code] : 0;
    if (e) {
      put_local(w, s, e >> 19 & 31, e & 0x7ffffu);
      row = e >> 19 & 0xe0;
      continue;
    }
    put_level_slow(w, s, code, row >> 5);
    row = cavlc_next_suffix_length(row >> 5, (code >> 1) + 1) << 5;
  }
  if (n < MAXC) {
    uint32_t zeros = MAXC - left - n;
    uint32_t c = MAXC == 4 ? cavlc_tab.total_zeros_dc[n - 1][zeros] : cavlc_tab.total_zeros[n - 1][zeros];
    put_local(w, s, c >> 16, c & 0xffffu);
    for (uint32_t k = n - 1; k > 0 && zeros > 0; --k) {
      uint32_t run = coef_run(coef[k]);
      uint32_t c2 = cavlc_tab.run_before_left[zeros][run];
      put_local(w, s, c2 >> 16, c2 & 0xffffu);
      zeros -= run;
    }
  }
  return n;
}

// The coeff_token codes of a block from its left and top neighbours'
// counts (-1 for a neighbour outside the picture), by [left + 1][top + 1].
struct nc_tables_t {
  const uint32_t (*table[18][18])[4];
  // Offsets from a macroblock's counts to each block's left and top
  // neighbours' counts: the 16 luma blocks, then Cb and Cr 2x2.
  int8_t left[24], top[24];
};
constexpr nc_tables_t make_nc_tables()
{
  nc_tables_t t{};
  for (int l = -1; l <= 16; ++l)
    for (int u = -1; u <= 16; ++u)
      t.table[l + 1][u + 1] = cavlc_tab.coeff_token[cavlc_nc_table_of(l, u)];
  for (int blk = 0; blk < 16; ++blk) {
    int row = (blk >> 3) << 1 | (blk >> 1 & 1), col = (blk >> 2 & 1) << 1 | (blk & 1);
    t.left[row * 4 + col] = int8_t(col ? row * 4 + col - 1 : -24 + row * 4 + 3);
    t.top[row * 4 + col] = int8_t(row ? (row - 1) * 4 + col : 12 + col);
  }
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) {
      int row = k >> 1, col = k & 1, base = 16 + c * 4;
      t.left[base + k] = int8_t(col ? base + row * 2 : -24 + base + row * 2 + 1);
      t.top[base + k] = int8_t(row ? base + col : base + 2 + col);
    }
  return t;
}
constexpr nc_tables_t nc_tab = make_nc_tables();

// The coeff_token codes of the block whose count is at nz[pos].
__attribute__((always_inline)) inline const uint32_t (*block_tokens(const int8_t *nz, uint32_t pos))[4]
{
  return nc_tab.table[nz[nc_tab.left[pos]] + 1][nz[nc_tab.top[pos]] + 1];
}

void put_ref(cavlc_writer_t *w, uint32_t num, uint32_t ref)
{
  if (num == 2)
    cavlc_put(w, 1, !ref);
  else if (num > 2)
    cavlc_put_ue(w, ref);
}

void put_mvd(cavlc_writer_t *w, uint32_t word)
{
  cavlc_put_se(w, sext(word >> 16, 15));
  cavlc_put_se(w, sext(word, 12));
}

}  // namespace

uint32_t cavlc_core_mb(cavlc_pic_t *p, cavlc_mbrd_t *r, cavlc_writer_t *w, uint32_t w0)
{
  bool s = w0 >> 31 & 1, b30 = w0 >> 30 & 1, intra = w0 >> 29 & 1;
  uint32_t cbp = w0 >> 22 & 63;
  int32_t qpd = sext(w0 >> 16, 6);
  uint32_t chroma_pred = w0 >> 12 & 3;
  uint32_t cat = w0 >> 8 & 3;
  uint32_t ref0 = w0 >> 4 & 7, ref1 = w0 & 7;
  bool p_slice = p->slice_type == 0, b_slice = p->slice_type == 1;
  bool last = p->mb_index + 1 >= p->mb_count;
  int8_t *nz = p->nz[p->x + 1];

  kind_t kind;
  if (intra)
    kind = b30 ? K_I16 : K_I4;
  else if (b_slice)
    kind = s ? (cbp ? K_BDIRECT : K_BSKIP) : b30 ? K_B16 : K_B8;
  else
    kind = (s && !cbp) ? K_PSKIP : (s || b30) ? K_P16 : K_P8;

  if (kind == K_PSKIP || kind == K_BSKIP) {
    p->skip_run += 1;
    if (last && p->skip_run) {
      cavlc_put_ue(w, p->skip_run);
      p->skip_run = 0;
    }
    cavlc_core_clear_counts(nz, 0, 24);
    return cat;
  }
  if (p_slice || b_slice) {
    cavlc_put_ue(w, p->skip_run);
    p->skip_run = 0;
  }

  // mb_type and its prediction.
  uint32_t i16_mode = w0 >> 24 & 3, i16_chroma = w0 >> 26 & 3;
  bool i16_ac = (w0 >> 22 & 3) != 0;
  uint32_t intra_offset = p_slice ? 5 : b_slice ? 23 : 0;
  if (kind == K_I4) {
    cavlc_put_ue(w, intra_offset);
    uint32_t pw[2] = {cavlc_mbrd_word(r), cavlc_mbrd_word(r)};
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t f = pw[i >> 3] >> (28 - 4 * (i & 7)) & 15;
      if (f & 8)
        cavlc_put(w, 1, 1);
      else
        cavlc_put(w, 4, f & 7);
    }
  } else if (kind == K_I16) {
    cavlc_put_ue(w, intra_offset + 1 + i16_mode + 4 * i16_chroma + (i16_ac ? 12 : 0));
    cbp = (i16_ac ? 15 : 0) | i16_chroma << 4;
  }
  if (intra) {
    if (p->chroma_format_idc)
      cavlc_put_ue(w, chroma_pred);
  } else if (kind == K_P16) {
    uint32_t mv = cavlc_mbrd_word(r);
    cavlc_put_ue(w, 0);
    put_ref(w, p->num_ref_l0, ref0);
    put_mvd(w, mv);
  } else if (kind == K_P8) {
    uint32_t rw = cavlc_mbrd_word(r);
    uint32_t refs[4] = {ref0, rw >> 24 & 7, rw >> 20 & 7, rw >> 16 & 7};
    bool ref0_kind = !(refs[0] | refs[1] | refs[2] | refs[3]) && !(rw & 0x08880000u);
    cavlc_put_ue(w, ref0_kind ? 4 : 3);
    for (int i = 0; i < 4; ++i)
      cavlc_put_ue(w, 0);  // P_L0_8x8
    if (!ref0_kind)
      for (int i = 0; i < 4; ++i)
        put_ref(w, p->num_ref_l0, refs[i]);
    for (int i = 0; i < 4; ++i)
      put_mvd(w, cavlc_mbrd_word(r));
  } else if (kind == K_BDIRECT) {
    cavlc_put_ue(w, 0);
  } else if (kind == K_B16) {
    bool l0 = ref0 < 6, l1 = ref1 < 6;
    cavlc_put_ue(w, l0 && l1 ? 3 : l1 ? 2 : 1);
    uint32_t mv0 = l0 ? cavlc_mbrd_word(r) : 0, mv1 = l1 ? cavlc_mbrd_word(r) : 0;
    if (l0)
      put_ref(w, p->num_ref_l0, ref0);
    if (l1)
      put_ref(w, p->num_ref_l1, ref1);
    if (l0)
      put_mvd(w, mv0);
    if (l1)
      put_mvd(w, mv1);
  } else {  // K_B8
    uint32_t rw = cavlc_mbrd_word(r);
    bool direct[4] = {(w0 >> 7 & 1) != 0, (rw >> 27 & 1) != 0, (rw >> 23 & 1) != 0, (rw >> 19 & 1) != 0};
    uint32_t r0[4] = {ref0, rw >> 24 & 7, rw >> 20 & 7, rw >> 16 & 7};
    uint32_t r1[4] = {ref1, rw >> 8 & 7, rw >> 4 & 7, rw & 7};
    bool u0[4], u1[4];
    cavlc_put_ue(w, 22);
    for (int i = 0; i < 4; ++i) {
      u0[i] = !direct[i] && r0[i] < 6;
      u1[i] = !direct[i] && r1[i] < 6;
      cavlc_put_ue(w, direct[i] ? 0 : u0[i] && u1[i] ? 3 : u1[i] ? 2 : 1);
    }
    for (int i = 0; i < 4; ++i)
      if (u0[i])
        put_ref(w, p->num_ref_l0, r0[i]);
    for (int i = 0; i < 4; ++i)
      if (u1[i])
        put_ref(w, p->num_ref_l1, r1[i]);
    for (int i = 0; i < 4; ++i)
      if (u0[i])
        put_mvd(w, cavlc_mbrd_word(r));
    for (int i = 0; i < 4; ++i)
      if (u1[i])
        put_mvd(w, cavlc_mbrd_word(r));
  }
  if (kind != K_I16)
    cavlc_put_ue(w, intra ? cavlc_tab.cbp_code_intra[cbp] : cavlc_tab.cbp_code_inter[cbp]);
  if (cbp || kind == K_I16)
    cavlc_put_se(w, qpd);

  // Residual, in the order of the residual() syntax, with the caches in locals.
  bits_t bs{r->c, r->k, w->acc, w->free};
  if (kind == K_I16)
    code_block<CAVLC_JPEG_LUMA, 16>(r, w, bs, block_tokens(nz, 0));
  for (uint32_t b8 = 0; b8 < 4; ++b8) {
    if (!(cbp >> b8 & 1)) {
      int8_t *q = nz + (b8 >> 1) * 8 + (b8 & 1) * 2;  // the 8x8 block's 2x2 counts
      q[0] = q[1] = q[4] = q[5] = 0;
      continue;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t pos = cavlc_tab.blk_pos[b8 * 4 + k];
      const uint32_t(*tok)[4] = block_tokens(nz, pos);
      nz[pos] = int8_t(kind == K_I16 ? code_block<CAVLC_JPEG_LUMA, 15>(r, w, bs, tok)
                                     : code_block<CAVLC_JPEG_LUMA, 16>(r, w, bs, tok));
    }
  }
  uint32_t cc = cbp >> 4;
  if (cc) {
    for (int c = 0; c < 2; ++c)
      code_block<CAVLC_JPEG_CHROMA, 4>(r, w, bs, cavlc_tab.coeff_token[4]);
  }
  if (cc == 2) {
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t k = 0; k < 4; ++k)
        nz[16 + c * 4 + k] = int8_t(
            code_block<CAVLC_JPEG_CHROMA, 15>(r, w, bs, block_tokens(nz, 16 + c * 4 + k)));
  } else {
    cavlc_core_clear_counts(nz, 16, 8);
  }
  r->c = bs.c;
  r->k = bs.k;
  w->acc = bs.acc;
  w->free = bs.free;
  return cat;
}
