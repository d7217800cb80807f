// The CAVLC encoder core: one macroblock record to the macroblock's CAVLC
// syntax. Internal to the encoder library.
#pragma once

#include <stdint.h>

#include "iav/cavlc/cavlc_writer.h"

// The widest picture coded, in macroblocks (1920 luma samples).
constexpr uint32_t CAVLC_MAX_MB_COLS = 120;

// Reader over the macroblock-record ring: bits most significant first,
// wrapping from the last byte to the first. Two 32-bit words are held (the
// current one and the next), so that every look and skip works on 32-bit
// values only: the core has no 64-bit shifts.
struct cavlc_mbrd_t {
  const uint8_t *base, *limit, *p;
  uint32_t cur, nxt;  // the word being read and the one after it
  uint32_t pos;       // bits of cur already taken (0..31)
  uint32_t taken;     // bytes loaded since the picture start
};

inline uint32_t cavlc_mbrd_load(cavlc_mbrd_t *r)
{
  const uint8_t *p = r->p;
  uint32_t v;
  if (r->limit - p >= 4) {
    v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    r->p = p + 4;
  } else {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      v = v << 8 | *r->p;
      r->p = r->p == r->limit ? r->base : r->p + 1;
    }
  }
  r->taken += 4;
  return v;
}

inline void cavlc_mbrd_start(cavlc_mbrd_t *r, const uint8_t *base, const uint8_t *limit, const uint8_t *p)
{
  r->base = base;
  r->limit = limit;
  r->p = p;
  r->taken = 0;
  r->pos = 0;
  r->cur = cavlc_mbrd_load(r);
  r->nxt = cavlc_mbrd_load(r);
}
// The next 32 bits, not consumed.
__attribute__((always_inline)) inline uint32_t cavlc_mbrd_show(const cavlc_mbrd_t *r)
{
  return r->pos ? (r->cur << r->pos) | (r->nxt >> (32 - r->pos)) : r->cur;
}
// Takes n bits (n = 0..32).
__attribute__((always_inline)) inline void cavlc_mbrd_skip(cavlc_mbrd_t *r, uint32_t n)
{
  r->pos += n;
  if (r->pos >= 32) {
    r->pos -= 32;
    r->cur = r->nxt;
    r->nxt = cavlc_mbrd_load(r);
  }
}
__attribute__((always_inline)) inline uint32_t cavlc_mbrd_get(cavlc_mbrd_t *r, uint32_t n)
{
  if (!n)
    return 0;
  uint32_t v = cavlc_mbrd_show(r) >> (32 - n);
  cavlc_mbrd_skip(r, n);
  return v;
}
// Bit position from the picture start.
inline uint32_t cavlc_mbrd_pos(const cavlc_mbrd_t *r) { return (r->taken - 8) * 8 + r->pos; }

// Per-picture coder state.
struct cavlc_pic_t {
  uint32_t slice_type;  // 0 P, 1 B, 2 I (SP and SI as P and I)
  uint32_t chroma_format_idc;
  uint32_t num_ref_l0, num_ref_l1;
  uint32_t width_mbs, mb_count;
  uint32_t mb_index, x, y;
  uint32_t skip_run;
  int8_t nz[CAVLC_MAX_MB_COLS][24];  // per column: 16 luma, 4 Cb, 4 Cr counts
};

// Codes the record at the reader into w: header and residual. Returns the
// record's statistics category (0..3). The reader is left after the last
// code of the record.
uint32_t cavlc_core_mb(cavlc_pic_t *p, cavlc_mbrd_t *r, cavlc_writer_t *w);
