// Bit readers of the MPEG audio decoder, bounded by the end of the data they
// were pointed at: a damaged stream cannot make them read outside it.
#include "mpadec_internal.h"

void mpadec_set_reader(mpadec_state_t *st, const uint8_t *p, const uint8_t *end)
{
  st->bit_ptr = p;
  st->bit_off = 0;
  st->bit_end = end;
  st->bit_overrun = 0;
}

int32_t mpadec_bitpos(const mpadec_state_t *st, const uint8_t *p)
{
  return int32_t(st->bit_ptr - p) * 8 + st->bit_off;
}

uint32_t mpadec_get1bit(mpadec_state_t *st)
{
  if (!st->bit_ptr)
    return 0;
  uint32_t b = 0;
  if (st->bit_ptr < st->bit_end)
    b = (*st->bit_ptr >> (7 - st->bit_off)) & 1;
  else
    st->bit_overrun = 1;
  if (++st->bit_off == 8) {
    st->bit_off = 0;
    st->bit_ptr++;
  }
  return b;
}

uint32_t mpadec_getbits(mpadec_state_t *st, int n)
{
  if (n <= 0 || !st->bit_ptr)
    return 0;
  uint32_t v = 0;
  // Whole bytes at a time where the data allows, bit by bit at the edges.
  while (n > 0) {
    int take = 8 - st->bit_off;
    if (take > n)
      take = n;
    uint32_t byte = 0;
    if (st->bit_ptr < st->bit_end)
      byte = *st->bit_ptr;
    else
      st->bit_overrun = 1;
    uint32_t bits = (byte >> (8 - st->bit_off - take)) & ((1u << take) - 1);
    v = (v << take) | bits;
    n -= take;
    st->bit_off += take;
    if (st->bit_off == 8) {
      st->bit_off = 0;
      st->bit_ptr++;
    }
  }
  return v;
}

uint32_t mpadec_getbits16(mpadec_state_t *st, int n) { return mpadec_getbits(st, n); }
