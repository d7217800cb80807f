// The photo pipe's view computations on the cases the picture sizes make
// hard: a large picture zoomed in a small window, pans at the picture's
// edge in each rotation, fades and the capture thumbnail's strips.
#include <gtest/gtest.h>

#include "mw/plyr/plyr_photo_view.h"

namespace {

plyr_photo_view_t view(uint32_t w, uint32_t h, uint32_t zoom, uint32_t rotation = 0)
{
  plyr_photo_view_t v{};
  v.pic_w = w;
  v.pic_h = h;
  v.centre_x = int32_t(w / 2);
  v.centre_y = int32_t(h / 2);
  v.zoom = zoom;
  v.rotation = rotation;
  v.disp_w = 320;
  v.disp_h = 240;
  v.win_w = 320;
  v.win_h = 240;
  v.step_factor = 0x100;
  v.window_scale = 0x100;
  v.window_rounding = 1;
  v.halign = v.valign = 1;
  return v;
}

}  // namespace

// 4000 x 3000 at 200 percent in 320 x 240: 0.16 output pixels per picture
// pixel both ways, the whole output visible, half extents 1000 x 750; the
// centre at the far right stops at 4000 - 1000 - 17, made even.
TEST(PhotoView, ZoomInALargePictureAndThePanLimits)
{
  plyr_photo_view_t v = view(4000, 3000, 200);
  plyr_rescale_req_t q;
  plyr_photo_rescale(&v, &q);
  EXPECT_EQ(q.zoom_x, uint32_t(0.16 * 65536));
  EXPECT_EQ(q.zoom_y, uint32_t(0.16 * 65536));
  EXPECT_EQ(q.vis_w, 320);
  EXPECT_EQ(q.vis_h, 240);
  EXPECT_EQ(q.offset_x, 0);
  EXPECT_EQ(q.offset_y, 0);
  EXPECT_EQ(q.centre_x, 2000);
  EXPECT_EQ(q.centre_y, 1500);
  EXPECT_EQ(q.one, 1);

  v.centre_x = 3990;
  plyr_photo_rescale(&v, &q);
  EXPECT_EQ(q.centre_x, 2982);
  v.centre_y = 10;
  plyr_photo_rescale(&v, &q);
  EXPECT_EQ(q.centre_y, 750);

  // At 100 percent the picture fits: no move is possible.
  plyr_photo_view_t fit = view(4000, 3000, 100);
  plyr_photo_rescale(&fit, &q);
  EXPECT_EQ(q.vis_w, 320);
  EXPECT_EQ(q.vis_h, 240);

  // Pans from the clamped right edge, per rotation: which screen move
  // meets the edge.
  struct row {
    uint32_t rotation;
    int32_t dx, dy;
    uint32_t bits;
    int32_t left_dx, left_dy;
  } rows[] = {
      {0, 500, 0, 1, 0, 0},      // right, at the edge
      {0, -500, 0, 0, -500, 0},  // left, free
      {1, 0, 500, 4, 0, 0},      // turned: down is the picture's +x
      {2, 0, -500, 8, 0, 0},     // turned the other way: up is +x
      {3, -500, 0, 2, 0, 0},     // half turn: left is +x
      {4, -500, 0, 2, 0, 0},     // mirrored: left is +x
  };
  for (const row &r : rows) {
    plyr_photo_view_t p = view(4000, 3000, 200, r.rotation);
    p.win_w = r.rotation == 1 || r.rotation == 2 ? 180 : 320;  // the turned picture's window
    p.win_h = 240;
    plyr_photo_rescale(&p, &q);
    p.centre_x = 4000;  // beyond the edge: the check takes it as clamped
    plyr_photo_rescale(&p, &q);
    int32_t dx = r.dx, dy = r.dy;
    EXPECT_EQ(plyr_photo_pan_check(&p, &dx, &dy), r.bits) << "rotation " << r.rotation;
    EXPECT_EQ(dx, r.left_dx) << "rotation " << r.rotation;
    EXPECT_EQ(dy, r.left_dy) << "rotation " << r.rotation;
  }

  // A pan with rotation 1 moves the centre by (+dy, -dx).
  plyr_photo_view_t p = view(4000, 3000, 200, 1);
  plyr_photo_pan(&p, 30, 40);
  EXPECT_EQ(p.centre_x, 2040);
  EXPECT_EQ(p.centre_y, 1470);
}

TEST(PhotoView, FadesAndCaptureStrips)
{
  struct fade_row {
    uint32_t alpha, ms, code, frames, step;
  } fades[] = {
      {255, 1000, 0, 29, 8},   // 1000 x 180000 / 6006 / 1000
      {255, 1000, 1, 59, 4},   // 3003
      {255, 1000, 30, 30, 8},  // 180000 / 30
      {10, 1000, 0, 29, 1},    // the step is at least 1
      {255, 0, 0, 0, 1},
  };
  for (const fade_row &f : fades) {
    uint32_t n = 0, s = 0;
    plyr_photo_fade(f.alpha, f.ms, f.code, &n, &s);
    EXPECT_EQ(n, f.frames) << f.alpha << " " << f.ms << " " << f.code;
    EXPECT_EQ(s, f.step) << f.alpha << " " << f.ms << " " << f.code;
  }
  struct strip_row {
    uint32_t w, h, lines, columns;
  } strips[] = {{4000, 3000, 0, 0}, {1920, 1080, 15, 0}, {640, 480, 0, 0}, {480, 640, 0, 35}, {0, 0, 0, 0}};
  for (const strip_row &r : strips) {
    uint32_t l = 9, c = 9;
    plyr_photo_capture_strips(r.w, r.h, &l, &c);
    EXPECT_EQ(l, r.lines) << r.w << "x" << r.h;
    EXPECT_EQ(c, r.columns) << r.w << "x" << r.h;
  }
}
