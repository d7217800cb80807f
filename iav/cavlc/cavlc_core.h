// The CAVLC encoder core: one macroblock record to the macroblock's CAVLC
// syntax. Internal to the encoder library.
#pragma once

#include <stdint.h>

#include "iav/cavlc/cavlc_writer.h"

// The widest picture coded, in macroblocks (1920 luma samples).
constexpr uint32_t CAVLC_MAX_MB_COLS = 120;

// Reader over the macroblock-record ring: bits most significant first,
// wrapping from the last byte to the first.
struct cavlc_mbrd_t {
  const uint8_t *base, *limit, *p;
  uint64_t cache;  // next bits, left-aligned
  uint32_t bits;   // valid bits in cache
  uint32_t taken;  // bytes loaded since the picture start
};

inline void cavlc_mbrd_start(cavlc_mbrd_t *r, const uint8_t *base, const uint8_t *limit, const uint8_t *p)
{
  r->base = base;
  r->limit = limit;
  r->p = p;
  r->cache = 0;
  r->bits = 0;
  r->taken = 0;
}
inline void cavlc_mbrd_fill(cavlc_mbrd_t *r)
{
  while (r->bits <= 56) {
    r->cache |= uint64_t(*r->p) << (56 - r->bits);
    r->p = r->p == r->limit ? r->base : r->p + 1;
    r->bits += 8;
    r->taken += 1;
  }
}
// The next 32 bits, not consumed.
inline uint32_t cavlc_mbrd_show(cavlc_mbrd_t *r)
{
  if (r->bits < 32)
    cavlc_mbrd_fill(r);
  return uint32_t(r->cache >> 32);
}
inline void cavlc_mbrd_skip(cavlc_mbrd_t *r, uint32_t n)
{
  r->cache <<= n;
  r->bits -= n;
}
inline uint32_t cavlc_mbrd_get(cavlc_mbrd_t *r, uint32_t n)
{
  if (!n)
    return 0;
  uint32_t v = cavlc_mbrd_show(r) >> (32 - n);
  cavlc_mbrd_skip(r, n);
  return v;
}
// Bit position from the picture start.
inline uint32_t cavlc_mbrd_pos(const cavlc_mbrd_t *r) { return r->taken * 8 - r->bits; }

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
