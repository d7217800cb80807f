// The CAVLC decoder's bit reader: a 32-bit left-aligned cache over a byte
// buffer, most significant bit first, with the Exp-Golomb codes of H.264.
// Past the end of its buffer it gives 0 bits and sets `overrun`, which the
// parsers test. Each read carries a label naming the syntax element; the
// reader takes it and does not use it.
#pragma once

#include <stdint.h>

// The reader's small steps are always inlined: a caller may then hold the
// reader in locals (a copy of it) for a loop.
#define CAVLD_INLINE __attribute__((always_inline))

struct cavld_reader_t {
  uint32_t cache;        // the next bits, left-aligned (next bit = bit 31)
  int32_t bits;          // valid bits in cache
  const uint8_t *ptr;    // next byte to load
  const uint8_t *start;  // the buffer
  const uint8_t *end;    // first byte past the buffer
  uint32_t pad;          // zero bytes loaded past the end
  uint8_t overrun;       // a read went past the end
};

inline void cavld_reader_init(cavld_reader_t *rd, const uint8_t *buf, uint32_t len)
{
  rd->cache = 0;
  rd->bits = 0;
  rd->ptr = buf;
  rd->start = buf;
  rd->end = buf + len;
  rd->pad = 0;
  rd->overrun = 0;
}

// Loads bytes while the cache has room for one: at least 25 bits then.
// Away from the end the bytes come in one 32-bit load; bits of a byte only
// partly taken are loaded again, identical, by the next refill.
CAVLD_INLINE inline void cavld_refill(cavld_reader_t *rd)
{
  if (rd->bits > 24)
    return;
  if (rd->end - rd->ptr >= 4) {
    const uint8_t *p = rd->ptr;
    uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    uint32_t n = uint32_t(32 - rd->bits) >> 3;
    rd->cache |= v >> rd->bits;
    rd->ptr = p + n;
    rd->bits += int32_t(n * 8);
    return;
  }
  while (rd->bits <= 24) {
    uint32_t b = 0;
    if (rd->ptr < rd->end)
      b = *rd->ptr++;
    else
      rd->pad += 1;  // bytes past the end read as 0
    rd->cache |= b << (24 - rd->bits);
    rd->bits += 8;
  }
}

// The bits still unread in the buffer are fewer than n: a read of n overruns.
CAVLD_INLINE inline void cavld_check(cavld_reader_t *rd, int n)
{
  if (n > rd->bits - int32_t(rd->pad * 8))
    rd->overrun = 1;
}

CAVLD_INLINE inline uint32_t cavld_show(cavld_reader_t *rd)
{
  cavld_refill(rd);
  return rd->cache;
}

// Before the end is reached every bit held is the buffer's: only then can
// a skip pass it.
CAVLD_INLINE inline void cavld_skip(cavld_reader_t *rd, int n)
{
  if (rd->pad)
    cavld_check(rd, n);
  rd->cache <<= n;
  rd->bits -= n;
}

// Bits taken since the reader was set up.
inline uint32_t cavld_consumed(const cavld_reader_t *rd)
{
  return uint32_t(rd->ptr - rd->start + rd->pad) * 8 - uint32_t(rd->bits);
}

// u(n), n = 1..25.
CAVLD_INLINE inline uint32_t cavld_read_bits(int n, const char *label, cavld_reader_t *rd)
{
  (void)label;
  if (rd->bits < n)
    cavld_refill(rd);
  uint32_t v = rd->cache >> (32 - n);
  cavld_skip(rd, n);
  return v;
}

CAVLD_INLINE inline uint32_t cavld_read_bit(const char *label, cavld_reader_t *rd)
{
  return cavld_read_bits(1, label, rd);
}

// ue(v). Codes of more than 24 leading zeros are outside the syntax this
// reader serves: they read as 0 with the reader overrun.
CAVLD_INLINE inline uint32_t cavld_read_ue(const char *label, cavld_reader_t *rd)
{
  (void)label;
  cavld_refill(rd);
  int k = rd->cache ? __builtin_clz(rd->cache) : 32;
  if (k <= 12) {
    // The whole code (2k + 1 bits, at most 25, all held) read as one
    // number is the value + 1.
    uint32_t v = rd->cache >> (31 - 2 * k);
    cavld_skip(rd, 2 * k + 1);
    return v - 1;
  }
  if (k > 24) {
    rd->overrun = 1;
    cavld_skip(rd, 25 < rd->bits ? 25 : rd->bits);
    return 0;
  }
  cavld_skip(rd, k + 1);
  if (!k)
    return 0;
  if (rd->bits < k)
    cavld_refill(rd);
  uint32_t v = rd->cache >> (32 - k);
  cavld_skip(rd, k);
  return (1u << k) - 1 + v;
}

CAVLD_INLINE inline int32_t cavld_read_se(const char *label, cavld_reader_t *rd)
{
  uint32_t c = cavld_read_ue(label, rd);
  int32_t v = int32_t((c + 1) >> 1);
  return (c & 1) ? v : -v;
}
