// The window fit of a picture into an output window, and the thumbnail
// pipe's bit-stream buffer size from the DSP pool's free size.
#include <gtest/gtest.h>

#include "mw/plyr/plyr_thumb.h"
#include "mw/plyr/plyr_window.h"

TEST(PlyrWindow, FitsThePictureRatioIntoTheWindow)
{
  struct row {
    const char *what;
    uint8_t pic_aspect, out_aspect;
    uint16_t rw, rh, ow, oh;
    uint32_t orientation, swap;
    uint16_t w, h, x, y;
  } rows[] = {
      {"16:9 code on a 4:3 output", 2, 1, 0, 0, 320, 240, 0, 0, 320, 180, 0, 30},
      {"equal ratios fill", 0xff, 0xff, 640, 480, 96, 72, 0, 0, 96, 72, 0, 0},
      {"16:9 picture in a 4:3 cell, height even", 0xff, 0xff, 320, 180, 96, 72, 0, 0, 96, 54, 0, 9},
      {"taller picture, width to 4", 0xff, 0xff, 480, 640, 96, 72, 0, 0, 56, 72, 20, 0},
      {"quarter turn, aligned to 16", 1, 1, 0, 0, 320, 240, 0x1000, 0, 176, 240, 72, 0},
      {"the output's ratio taken", 0, 1, 0, 0, 320, 240, 0, 0, 320, 240, 0, 0},
  };
  for (const row &r : rows) {
    plyr_window_t w{};
    w.pic_aspect = r.pic_aspect;
    w.out_aspect = r.out_aspect;
    w.ratio_w = r.rw;
    w.ratio_h = r.rh;
    w.out_w = r.ow;
    w.out_h = r.oh;
    uint32_t scale = 0;
    EXPECT_EQ(plyr_calc_window(&w, r.orientation, r.swap, 0, &scale), 0);
    EXPECT_EQ(w.res_w, r.w) << r.what;
    EXPECT_EQ(w.res_h, r.h) << r.what;
    EXPECT_EQ(w.res_x, r.x) << r.what;
    EXPECT_EQ(w.res_y, r.y) << r.what;
    EXPECT_EQ(scale, 256u) << r.what;
  }
}

// The reserves and the base stay free; a pool smaller than them leaves no
// buffer at all rather than a size wrapped below zero.
TEST(ThumbPipe, BufferSizeKeepsTheReservesAndHasAFloor)
{
  plyr_thumb_buffers_t def = {0xffffffffu, 1, 0, {0, 0}, 0x80000};
  plyr_thumb_buffers_t capped = {0x200000, 1, 1, {0, 0}, 0x40000};
  EXPECT_EQ(plyr_thumb_buffer_size(&def, 0x800000), 0x6be000u);
  EXPECT_EQ(plyr_thumb_buffer_size(&capped, 0x800000),
            (0x200000u - 0xc0000 - 0x80000 - 0x400 - 0x40000) & ~0x1fffu);
  EXPECT_EQ(plyr_thumb_buffer_size(&def, 0x140400), 0u);
  EXPECT_EQ(plyr_thumb_buffer_size(&def, 0x100000), 0u);
  EXPECT_EQ(plyr_thumb_buffer_size(&def, 0), 0u);
}
