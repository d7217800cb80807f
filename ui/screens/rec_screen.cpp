// The recording screen's time left. The free space is counted in bits in 64
// bits, so that a card with more than 512 GB free does not wrap.
#include "ui/screens/rec_screen.h"

uint32_t rec_screen_time_left(uint32_t free_kb, uint32_t rate_mbps, uint32_t tenths)
{
  uint64_t rate = uint64_t(rate_mbps) * 1000 + uint64_t(tenths) * 100;  // kilobits per second
  if (!rate)
    return 0;
  uint64_t s = uint64_t(free_kb) * 8 / rate;
  if (s <= 5)
    return 0;
  s -= 5;
  return s > 0xffffffffu ? 0xffffffffu : uint32_t(s);
}
