// Bit-stream reader: a 16-bit cache over a ring of bytes.
#include "aacdec_bs.h"

// Reads bits from a ring of bytes through a small cache and can move the position either way.
// Reads and skips change bits_left and bits_used by opposite amounts, so either one can measure a
// distance. Opening leaves the cache empty, and the first read loads a byte.
void aacdec_bs_open(aacdec_bs_t *bs, const uint8_t *buf, int32_t size_bits)
{
  bs->start = bs->rd = bs->wr = buf;
  bs->end = buf + (size_bits + 7) / 8 - 1;
  bs->cache_bits = 0;
  bs->wr_bits = 16;
  bs->cache = 0;
  bs->wr_cache = 0;
  bs->reload = 0;
  bs->bits_left = 0;
  bs->bits_used = 0;
}

void aacdec_bs_open_counted(aacdec_bs_t *bs, const uint8_t *buf, int32_t size_bits)
{
  aacdec_bs_open(bs, buf, size_bits);
  bs->bits_left = size_bits;
}

const uint8_t *aacdec_bs_step(const aacdec_bs_t *bs, const uint8_t *p, int32_t steps)
{
  int32_t size = static_cast<int32_t>(bs->end - bs->start) + 1;
  // The remainder limits the move to less than one turn, so a single correction wraps it: in a
  // ring of 10, 8 + 5 becomes 3.
  int32_t pos = static_cast<int32_t>(p - bs->start) + steps % size;
  if (pos < 0)
    pos += size;
  if (pos >= size)
    pos -= size;
  return bs->start + pos;
}

uint32_t aacdec_getbits_any(aacdec_bs_t *bs, int n)
{
  if (bs->reload) {
    int c = bs->cache_bits;
    aacdec_skipbits(bs, -c);
    aacdec_skipbits(bs, c);
  }
  uint32_t v = 0;
  int left = n;
  while (left > 8) {
    left -= 8;
    v |= aacdec_bs_take8(bs, 8) << left;
  }
  if (left > 0)
    v |= aacdec_bs_take8(bs, left);
  bs->bits_left -= n;
  bs->bits_used += n;
  bs->reload = bs->cache_bits > bs->bits_left ? 1 : 0;
  return v;
}

void aacdec_skipbits(aacdec_bs_t *bs, int32_t n)
{
  if (n > 0) {
    bs->bits_left -= n;
    bs->bits_used += n;
    // With 3 bits cached and n = 10, t is 23: the byte at rd is loaded with 1 bit unread.
    int32_t t = 16 - bs->cache_bits + n;
    bs->rd = aacdec_bs_step(bs, bs->rd, t / 8 - 2);
    bs->cache = *bs->rd;
    bs->cache_bits = static_cast<uint8_t>(8 - (t % 8));
    bs->rd = aacdec_bs_step(bs, bs->rd, 1);
  } else if (n < 0) {
    int32_t m = -n;
    bs->bits_left += m;
    bs->bits_used -= m;
    int32_t t = bs->cache_bits + m + 7;
    bs->rd = aacdec_bs_step(bs, bs->rd, -(t / 8));
    bs->cache = *bs->rd;
    bs->cache_bits = static_cast<uint8_t>((t % 8) + 1);
    bs->rd = aacdec_bs_step(bs, bs->rd, 1);
  }
}

void aacdec_byte_align(aacdec_bs_t *bs, int32_t *mark)
{
  // With a mark of 100 and 89 bits left, d is 3 and 5 bits are dropped.
  int32_t d = (*mark - bs->bits_left) & 7;
  if (d)
    aacdec_getbits(bs, 8 - d);
  *mark = bs->bits_left;
}

void aacdec_bs_copy(const aacdec_bs_t *from, aacdec_bs_t *to) { *to = *from; }
