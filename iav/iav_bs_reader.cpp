// The H.264 header bit reader. Emulation-prevention bytes (00 00 03) are
// skipped as they are read, so callers parse the payload of a NAL unit as it
// sits in the stream.
#include "iav/iav_bs_reader.h"

namespace {

struct reader {
  const uint8_t *buf;
  uint32_t len;
  uint32_t byte;   // index of the current byte
  int bit;         // bits of it already read, 0-7
  int zeros;       // zero bytes just before the current one
};
reader rd;

// Steps to the next byte, skipping an emulation-prevention byte.
void next_byte()
{
  rd.zeros = rd.buf[rd.byte] == 0 ? rd.zeros + 1 : 0;
  ++rd.byte;
  rd.bit = 0;
  if (rd.byte < rd.len && rd.zeros >= 2 && rd.buf[rd.byte] == 3) {
    ++rd.byte;
    rd.zeros = 0;
  }
}

}  // namespace

void bs_init_reader(const uint8_t *buf, uint32_t len)
{
  rd = {buf, buf ? len : 0, 0, 0, 0};
}

uint32_t bs_read_bit(void)
{
  if (rd.byte >= rd.len)
    return 0;
  uint32_t b = (rd.buf[rd.byte] >> (7 - rd.bit)) & 1u;
  if (++rd.bit == 8)
    next_byte();
  return b;
}

uint32_t bs_read_bits(int n)
{
  uint32_t v = 0;
  for (int i = 0; i < n && i < 32; ++i)
    v = (v << 1) | bs_read_bit();
  return v;
}

int bs_more_rbsp_data(uint32_t len)
{
  if (len > rd.len)
    len = rd.len;
  if (rd.byte >= len)
    return 0;
  // The stop bit is the last 1 of the payload; data follows when a 1 lies
  // beyond the current position before it.
  uint32_t last = len;
  while (last > rd.byte && rd.buf[last - 1] == 0)
    --last;
  if (last <= rd.byte)
    return 0;
  if (last - 1 > rd.byte)
    return 1;
  uint8_t rest = uint8_t(rd.buf[rd.byte] & (0xffu >> rd.bit));
  return (rest & uint8_t(rest - 1)) != 0;   // more than the stop bit left
}
