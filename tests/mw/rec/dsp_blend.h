// The OSD blending areas the DSP stand-in blends into its encoded pictures
// (what its 0x4013 commands left), each by its position and size and the
// address of its OSD plane; a blending table's area of one 320 x 80
// sub-area as the recorder takes it.
#pragma once

#include <cstdint>
#include <vector>

#include "mw/rec/rec_ctx.h"

namespace rectest {
struct dsp_blend_area {
  uint16_t x, y, w, h;
  uint32_t y_addr;
  bool operator==(const dsp_blend_area &o) const
  {
    return x == o.x && y == o.y && w == o.w && h == o.h && y_addr == o.y_addr;
  }
};
std::vector<dsp_blend_area> dsp_blend_areas();

inline rec_blend_area_t osd_area(uint8_t number, uint8_t mode, uint16_t x, uint16_t y, uint32_t data)
{
  rec_blend_area_t a{};
  a.number = number;
  a.mode = mode;
  a.count = 1;
  a.sub[0] = {x, y, 320, 80, 0, data};
  return a;
}
}  // namespace rectest
