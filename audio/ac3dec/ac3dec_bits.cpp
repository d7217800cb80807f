// AC-3 bit reader over 16-bit stream words (or bytes in their upper halves),
// bounded by the end of the frame once the frame size is known.
#include "ac3dec_internal.h"

void ac3dec_reader_set(ac3dec_reader_t *r, const uint16_t *p, int bitpos, int wordsize)
{
  r->ptr = p;
  r->bitpos = int16_t(bitpos);
  r->wordsize = int16_t(wordsize);
  r->start = p;
  r->end = nullptr;
  r->word = p ? *p : 0;
}

uint32_t ac3dec_read(ac3dec_reader_t *r, int n)
{
  uint32_t v = 0;
  while (n > 0) {
    if (r->end && r->ptr >= r->end) {
      // Past the frame: zeros, and the block is concealed.
      ac3dec_errbits |= AC3_ERR_READ_PAST_END;
      ac3dec_st.bad = 1;
      v <<= n;
      r->bitpos = int16_t(r->bitpos + n);
      while (r->bitpos >= r->wordsize) {
        r->bitpos = int16_t(r->bitpos - r->wordsize);
        r->ptr++;
      }
      return v;
    }
    int avail = r->wordsize - r->bitpos;
    int take = n < avail ? n : avail;
    uint32_t w = r->word >> (16 - r->wordsize);  // the valid bits, right-justified
    uint32_t bits = (w >> (avail - take)) & ((1u << take) - 1);
    v = (v << take) | bits;
    n -= take;
    r->bitpos = int16_t(r->bitpos + take);
    if (r->bitpos == r->wordsize) {
      r->bitpos = 0;
      r->ptr++;
      r->word = (!r->end || r->ptr < r->end) ? *r->ptr : 0;
    }
  }
  return v;
}

void ac3dec_getbits(uint16_t *dst, int n)
{
  if (n > 16) {
    ac3dec_errbits |= 1u << 6;
    n = 16;
  }
  *dst = uint16_t(ac3dec_read(&ac3dec_st.rd, n));
}

void ac3dec_getbits_lj(uint16_t *dst, int n)
{
  if (n > 16) {
    ac3dec_errbits |= 1u << 5;
    n = 16;
  }
  *dst = n ? uint16_t(ac3dec_read(&ac3dec_st.rd, n) << (16 - n)) : 0;
}

void ac3dec_skipbits(int32_t n)
{
  if (n < 0) {
    ac3dec_errbits |= 1u << 7;
    return;
  }
  while (n > 0) {
    int k = n > 16 ? 16 : int(n);
    ac3dec_read(&ac3dec_st.rd, k);
    n -= k;
  }
}

int32_t ac3dec_reader_words(const ac3dec_reader_t *r)
{
  return int32_t(r->ptr - r->start);
}
