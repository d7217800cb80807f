// The writer of macroblock records, shared by the CAVLC front half (which
// leaves them for the ARM's CAVLC library) and the CAVLD re-coder (which
// turns the decoder library's records back into them): 32-bit words, most
// significant bit first, and each coded block as its JPEG-style codes.
#pragma once

#include <cstdint>
#include <vector>

#include "iav/cavlc/cavlc_tables.h"

namespace dspsim {

struct mb_rec_writer {
  std::vector<uint8_t> &v;
  uint64_t acc = 0;
  uint32_t used = 0;
  void put(uint32_t n, uint32_t x)
  {
    if (!n)
      return;
    acc = acc << n | (x & (0xffffffffu >> (32 - n)));
    used += n;
    while (used >= 8) {
      used -= 8;
      v.push_back(uint8_t(acc >> used));
    }
    acc &= (uint64_t(1) << used) - 1;
  }
  void code(uint32_t c) { put(c >> 16, c & 0xffff); }
  // Zero bits to the next word: a record ends there.
  void align32()
  {
    if (used)
      put(8 - used, 0);
    while (v.size() % 4)
      v.push_back(0);
  }
};

// One coded block of n positions, its levels in scan order: each non-zero
// level as (run, size) and its value bits, or as the escape with a 4-bit run
// and a 16-bit value when it needs more than 10 bits; the end-of-block code
// unless the last position holds a level.
inline void mb_rec_block(mb_rec_writer &o, int table, const int16_t *levels, int n)
{
  const uint32_t *codes = cavlc_tab.jpeg[table];
  int last = -1;
  for (int i = 0; i < n; ++i)
    if (levels[i])
      last = i;
  uint32_t run = 0;
  for (int i = 0; i <= last; ++i) {
    int32_t v = levels[i];
    if (!v) {
      ++run;
      continue;
    }
    uint32_t size = cavlc_jpeg_size(v);
    if (size > 10) {
      o.code(codes[CAVLC_JPEG_ESC]);
      o.put(4, run);
      o.put(16, uint32_t(v));
    } else {
      o.code(codes[run << 4 | size]);
      o.put(size, cavlc_jpeg_bits(v, size));
    }
    run = 0;
  }
  if (last != n - 1)
    o.code(codes[CAVLC_JPEG_EOB]);
}

}  // namespace dspsim
