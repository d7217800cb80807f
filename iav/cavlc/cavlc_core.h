// The CAVLC encoder core: one macroblock record to the macroblock's CAVLC
// syntax. Internal to the encoder library.
#pragma once

#include <stdint.h>

#include "iav/cavlc/cavlc_writer.h"

// The widest picture coded, in macroblocks (1920 luma samples).
constexpr uint32_t CAVLC_MAX_MB_COLS = 120;

// Reader over the macroblock-record ring: bits most significant first,
// wrapping from the last byte to the first. A 32-bit cache holds the next
// k bits at its top; it is filled up to at least 25 bits when a read needs
// more than it holds. All shifts are of 32-bit values: the core has no
// 64-bit shifts.
struct cavlc_mbrd_t {
  const uint8_t *base, *limit, *p;
  uint32_t c;      // the next bits, left-aligned
  uint32_t k;      // how many of them are valid (0..32)
  uint32_t taken;  // bytes loaded since the picture start
};

// Loads bytes while the cache has room for a whole one (k <= 24): at least
// 25 bits then. Away from the ring's end four bytes come in one load; the
// bits of a byte only partly taken in are loaded again, identical, by the
// next fill.
inline void cavlc_mbrd_fill(cavlc_mbrd_t *r)
{
  uint32_t k = r->k;
  if (k > 24)
    return;
  const uint8_t *p = r->p;
  if (r->limit - p >= 4) {
    uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    uint32_t n = (32 - k) >> 3;
    r->c |= v >> k;
    r->p = p + n;
    r->k = k + n * 8;
    r->taken += n;
    return;
  }
  uint32_t c = r->c;
  while (k <= 24) {
    c |= uint32_t(*p) << (24 - k);
    p = p == r->limit ? r->base : p + 1;
    k += 8;
    r->taken += 1;
  }
  r->c = c;
  r->k = k;
  r->p = p;
}

inline void cavlc_mbrd_start(cavlc_mbrd_t *r, const uint8_t *base, const uint8_t *limit, const uint8_t *p)
{
  r->base = base;
  r->limit = limit;
  r->p = p;
  r->c = 0;
  r->k = 0;
  r->taken = 0;
}
// The next 25 bits (at the top), not consumed.
__attribute__((always_inline)) inline uint32_t cavlc_mbrd_show(cavlc_mbrd_t *r)
{
  cavlc_mbrd_fill(r);
  return r->c;
}
// Takes n bits (n = 0..25).
__attribute__((always_inline)) inline void cavlc_mbrd_skip_short(cavlc_mbrd_t *r, uint32_t n)
{
  if (r->k < n)
    cavlc_mbrd_fill(r);
  r->c <<= n;
  r->k -= n;
}
// Takes n bits (n = 0..32).
__attribute__((always_inline)) inline void cavlc_mbrd_skip(cavlc_mbrd_t *r, uint32_t n)
{
  if (n > 16) {
    cavlc_mbrd_skip_short(r, 16);
    n -= 16;
  }
  cavlc_mbrd_skip_short(r, n);
}
// Reads n bits (n = 1..25).
__attribute__((always_inline)) inline uint32_t cavlc_mbrd_get_short(cavlc_mbrd_t *r, uint32_t n)
{
  if (r->k < n)
    cavlc_mbrd_fill(r);
  uint32_t v = r->c >> (32 - n);
  r->c <<= n;
  r->k -= n;
  return v;
}
// Reads n bits (n = 0..32).
__attribute__((always_inline)) inline uint32_t cavlc_mbrd_get(cavlc_mbrd_t *r, uint32_t n)
{
  if (!n)
    return 0;
  if (n <= 25)
    return cavlc_mbrd_get_short(r, n);
  uint32_t hi = cavlc_mbrd_get_short(r, 16);
  return hi << (n - 16) | cavlc_mbrd_get_short(r, n - 16);
}
// Reads a 32-bit field. At a byte boundary of the record (as at a record's
// start and the words after word 0) and away from the ring's end the word
// comes from one load.
__attribute__((always_inline)) inline uint32_t cavlc_mbrd_word(cavlc_mbrd_t *r)
{
  uint32_t k = r->k;
  if (k == 32) {
    uint32_t v = r->c;
    r->c = 0;
    r->k = 0;
    return v;
  }
  const uint8_t *p = r->p;
  if ((k & 7) || r->limit - p < 4)
    return cavlc_mbrd_get(r, 32);
  uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  uint32_t w = r->c | v >> k;
  r->c = k ? v << (32 - k) : 0;
  r->p = p + 4;
  r->taken += 4;
  return w;
}
// Bit position from the picture start.
inline uint32_t cavlc_mbrd_pos(const cavlc_mbrd_t *r) { return r->taken * 8 - r->k; }

// Per-picture coder state.
struct cavlc_pic_t {
  uint32_t slice_type;  // 0 P, 1 B, 2 I (SP and SI as P and I)
  uint32_t chroma_format_idc;
  uint32_t num_ref_l0, num_ref_l1;
  uint32_t width_mbs, mb_count;
  uint32_t mb_index, x, y;
  uint32_t skip_run;
  // Per column (from 1; column 0 stands left of the picture): 16 luma, 4
  // Cb, 4 Cr counts of the macroblock last coded in it. -1 for none: column
  // 0 always, and every column until the first row is coded.
  int8_t nz[CAVLC_MAX_MB_COLS + 1][24];
};

// Codes the record whose word 0 is w0, with the reader after it, into w:
// header and residual. Returns the record's statistics category (0..3).
// The reader is left after the last code of the record.
uint32_t cavlc_core_mb(cavlc_pic_t *p, cavlc_mbrd_t *r, cavlc_writer_t *w, uint32_t w0);

// Whether a record's word 0 is a skipped macroblock's (S set, not intra,
// no coded blocks): its record is that one word.
inline bool cavlc_core_skipped(uint32_t w0) { return (w0 & 0xafc00000u) == 0x80000000u; }

// Clears n counts from nz[at] (n a multiple of 4) by word stores; a call to
// memset costs more.
__attribute__((always_inline)) inline void cavlc_core_clear_counts(int8_t *nz, uint32_t at, uint32_t n)
{
  const uint32_t none = 0;
#pragma GCC unroll 8
  for (uint32_t i = 0; i < n; i += 4)
    __builtin_memcpy(nz + at + i, &none, 4);
}

// A skipped macroblock that is not the picture's last: one more in the
// run, its counts 0.
inline void cavlc_core_skip(cavlc_pic_t *p)
{
  p->skip_run += 1;
  cavlc_core_clear_counts(p->nz[p->x + 1], 0, 24);
}
