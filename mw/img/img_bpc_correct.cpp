// The bad-pixel correction set-up: a level's enable and mode, its threshold
// table and shift values, the mask and its window.
#include <string.h>

#include "iav/img/img_dsp.h"
#include "mw/img/img_bpc.h"

namespace {

constexpr uint16_t SHIFT0_4[IMG_BPC_LEVELS] = {0x2489, 0x3449, 0x3249, 0x2249, 0x2249};
constexpr uint8_t SHIFT5 = 3;

// Level n's curve rises from 128 over the 256 entries, steeper with the
// level (level 1 to 164, level 5 to 249), and never falls below 83 or
// above 249.
constexpr img_bpc_thresh_table_t make_table(int level)
{
  img_bpc_thresh_table_t t{};
  constexpr int TOP[IMG_BPC_LEVELS] = {164, 185, 206, 228, 249};
  for (int i = 0; i < 256; i++) {
    int v = 128 + (TOP[level] - 128) * i / 255;
    v = v < 83 ? 83 : v > 249 ? 249 : v;
    for (int c = 0; c < 3; c++)
      t.curve[256 * c + i] = uint8_t(v);
  }
  t.shift0_4 = SHIFT0_4[level];
  t.shift5 = SHIFT5;
  return t;
}

constexpr img_bpc_thresh_table_t TABLES[IMG_BPC_LEVELS] = {make_table(0), make_table(1), make_table(2),
                                                           make_table(3), make_table(4)};

}  // namespace

extern "C" {

const img_bpc_thresh_table_t *img_bpc_thresh_table(uint32_t level)
{
  return &TABLES[level == 0 ? 0 : level > IMG_BPC_LEVELS ? IMG_BPC_LEVELS - 1 : level - 1];
}

int img_bpc_correction_setup(uint32_t level, uint32_t mask, uint32_t pitch, uint32_t width, uint32_t height)
{
  if (level > IMG_BPC_LEVELS)
    return 1;
  const img_bpc_thresh_table_t *t = img_bpc_thresh_table(level);
  img_bpc_setup_t s{};
  s.enable = level == 0 ? 0 : 3;
  s.mode = level == 0 ? 1 : 3;
  s.input_addr = mask;
  s.buf_size = pitch * height;
  s.pitch = pitch;
  s.width = width;
  s.height = height;
  s.table_addr = uint32_t(reinterpret_cast<uintptr_t>(t));
  s.shift0_4 = t->shift0_4;
  s.shift5 = t->shift5;
  img_bpc_setup = s;
  return img_dsp_bad_pixel_setup(&img_bpc_setup) == 0 ? 0 : -1;
}

}  // extern "C"
