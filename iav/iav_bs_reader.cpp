// The H.264 header bit reader: the system's one reader over base/bitreader.h.
// Emulation-prevention bytes (00 00 03) are skipped as they are read, so
// callers parse the payload of a NAL unit as it sits in the stream.
#include "iav/iav_bs_reader.h"

#include "base/bitreader.h"

namespace {

bitreader_t rd;

}  // namespace

int bs_init(const uint8_t *buf, uint32_t len)
{
  bitreader_init(&rd, buf, buf ? len : 0, BITREADER_EP);
  return 0;
}

int bs_overrun(void) { return rd.overrun; }

uint32_t bs_read_bit(void) { return bitreader_get1(&rd); }

uint32_t bs_read_bits(int n) { return bitreader_get(&rd, n); }

uint32_t bs_read_ue(void) { return bitreader_ue(&rd); }

int32_t bs_read_se(void) { return bitreader_se(&rd); }

int bs_more_rbsp_data(uint32_t len)
{
  const uint8_t *buf = static_cast<const uint8_t *>(rd.data);
  uint32_t byte = rd.pos >> 3, bit = rd.pos & 7;
  if (len > rd.units)
    len = rd.units;
  if (byte >= len)
    return 0;
  // The stop bit is the last 1 of the payload; data follows when a 1 lies
  // beyond the current position before it.
  uint32_t last = len;
  while (last > byte && buf[last - 1] == 0)
    --last;
  if (last <= byte)
    return 0;
  if (last - 1 > byte)
    return 1;
  // In the stop bit's byte: data remain when the stop bit (its lowest 1)
  // lies after the current bit.
  uint32_t rest = buf[byte] & (0xffu >> bit);
  uint32_t stop = rest & (0u - rest);
  return rest != 0 && stop != (0x80u >> bit);
}
