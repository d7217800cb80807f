// MSB-first bit writer of the front end's transport headers, with a 32-bit
// accumulator; it can start inside a byte already in the buffer.
#include "aacenc_transport.h"

// Gathers bits at the top of acc and moves whole bytes to buf. Each write flushes only what came
// before it, so an align call must end the header to bring out its last bits.
void aacenc_hdr_writer_open(aacenc_hdr_writer_t *w, uint8_t *buf, int32_t size, int32_t start_bit)
{
  w->buf = buf;
  w->size = size;
  w->len = start_bit / 8;
  w->bit_count = start_bit % 8;
  w->acc = w->bit_count ? static_cast<uint32_t>(buf[w->len] >> (8 - w->bit_count)) << (32 - w->bit_count) : 0;
  w->overflow = 0;
}

namespace {

void flush_bytes(aacenc_hdr_writer_t *w)
{
  while (w->bit_count >= 8) {
    if (w->len < w->size)
      w->buf[w->len] = static_cast<uint8_t>(w->acc >> 24);
    else
      w->overflow = 1;
    // The position advances even past size, so aacenc_hdr_bits still reports the length needed.
    w->len++;
    w->acc <<= 8;
    w->bit_count -= 8;
  }
}

}  // namespace

void aacenc_hdr_write(aacenc_hdr_writer_t *w, int n, uint32_t value)
{
  flush_bytes(w);
  if (n <= 0)
    return;
  value &= n >= 32 ? 0xffffffffu : (1u << n) - 1;
  // The flush leaves at most 7 bits pending, so up to 25 new bits fit at any position.
  w->acc |= value << (32 - w->bit_count - n);
  w->bit_count += n;
}

void aacenc_hdr_align_keep(aacenc_hdr_writer_t *w)
{
  flush_bytes(w);
  int fill = (8 - w->bit_count % 8) % 8;
  if (fill && w->len < w->size)
    aacenc_hdr_write(w, fill, w->buf[w->len] & ((1u << fill) - 1));
  flush_bytes(w);
}

int aacenc_hdr_align_zero(aacenc_hdr_writer_t *w)
{
  flush_bytes(w);
  int fill = (8 - w->bit_count % 8) % 8;
  aacenc_hdr_write(w, fill, 0);
  flush_bytes(w);
  return fill;
}

int32_t aacenc_hdr_bits(const aacenc_hdr_writer_t *w) { return 8 * w->len + w->bit_count; }
