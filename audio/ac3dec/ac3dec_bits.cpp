// AC-3 bit reader over 16-bit stream words (or bytes in their upper halves),
// bounded by the end of the frame once the frame size is known.
#include "ac3dec_internal.h"

void ac3dec_reader_set(ac3dec_reader_t *r, const uint16_t *p, int bitpos, int wordsize)
{
  uint32_t bits = wordsize == 8 ? 8 : 16;
  // As many words as the reader can count: the end comes with the frame size.
  bitreader_init_units(&r->br, p, p ? 0xffffffffu / bits : 0, 2, bits);
  bitreader_seek(&r->br, uint32_t(bitpos));
}

void ac3dec_reader_bound(ac3dec_reader_t *r, int32_t words)
{
  bitreader_set_end(&r->br, uint32_t(words) << r->br.unit_shift);
}

uint32_t ac3dec_read_slow(ac3dec_reader_t *r, int n)
{
  uint32_t v = bitreader_get(&r->br, n);
  if (bitreader_overrun(&r->br)) {
    // Past the frame: zeros, and the block is concealed.
    ac3dec_errbits |= AC3_ERR_READ_PAST_END;
    ac3dec_st.bad = 1;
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

int32_t ac3dec_reader_words(const ac3dec_reader_t *r) { return int32_t(r->br.pos >> r->br.unit_shift); }

int ac3dec_reader_bitpos(const ac3dec_reader_t *r) { return int(r->br.pos & ((1u << r->br.unit_shift) - 1)); }
