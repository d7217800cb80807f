// Bit-stream reader of the AAC decoder: MSB first over a circular byte buffer.
#pragma once
#include <cstdint>

struct aacdec_bs_t {
  const uint8_t *start;  // first byte of the buffer
  const uint8_t *end;    // last byte of the buffer
  const uint8_t *rd;     // next byte to load into the cache
  const uint8_t *wr;     // write position (unused by the decoder)
  uint8_t cache_bits;    // unread bits held in the cache
  uint8_t wr_bits;
  uint16_t cache;  // the last two bytes loaded
  uint16_t wr_cache;
  uint8_t reload;     // the cache holds more bits than remain
  int32_t bits_left;  // valid bits not yet read (negative after an overrun)
  int32_t bits_used;  // bits read since open
};

void aacdec_bs_open(aacdec_bs_t *bs, const uint8_t *buf, int32_t size_bits);
void aacdec_bs_open_counted(aacdec_bs_t *bs, const uint8_t *buf, int32_t size_bits);
// n (1..8) bits from the cache, a byte loaded first when it holds 8 or
// fewer; the counts are the caller's.
inline uint32_t aacdec_bs_take8(aacdec_bs_t *bs, int n)
{
  if (bs->cache_bits <= 8) {
    bs->cache = static_cast<uint16_t>((bs->cache << 8) | *bs->rd);
    bs->rd = bs->rd == bs->end ? bs->start : bs->rd + 1;  // one step round the ring
    bs->cache_bits = static_cast<uint8_t>(bs->cache_bits + 8);
  }
  bs->cache_bits = static_cast<uint8_t>(bs->cache_bits - n);
  return static_cast<uint32_t>(bs->cache >> bs->cache_bits) & ((1u << n) - 1);
}
// The next n (0..32) bits, first bit most significant.
uint32_t aacdec_getbits_any(aacdec_bs_t *bs, int n);
// The same, the common reads of 1..8 bits while the cache needs no reload
// taken inline.
inline uint32_t aacdec_getbits(aacdec_bs_t *bs, int n)
{
  if (n <= 0 || n > 8 || bs->reload)
    return aacdec_getbits_any(bs, n);
  uint32_t v = aacdec_bs_take8(bs, n);
  bs->bits_left -= n;
  bs->bits_used += n;
  bs->reload = bs->cache_bits > bs->bits_left ? 1 : 0;
  return v;
}
void aacdec_skipbits(aacdec_bs_t *bs, int32_t n);
// Puts back the last m (<= 8) bits of one aacdec_getbits(bs, 8): they are
// still in the cache (whether it holds more bits than remain is unchanged).
inline void aacdec_unget8(aacdec_bs_t *bs, int m)
{
  bs->cache_bits = static_cast<uint8_t>(bs->cache_bits + m);
  bs->bits_left += m;
  bs->bits_used -= m;
}
void aacdec_byte_align(aacdec_bs_t *bs, int32_t *mark);
void aacdec_bs_copy(const aacdec_bs_t *from, aacdec_bs_t *to);
const uint8_t *aacdec_bs_step(const aacdec_bs_t *bs, const uint8_t *p, int32_t steps);
