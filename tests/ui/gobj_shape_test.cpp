// Shape and memory bitmap objects on a small target: pills and bars with
// one round end, rounded rectangles, ellipses and sectors land in the
// quarters their angles name, are symmetric where their form is, keep
// their corners clear, fill their inside and stay inside the current
// rectangle; memory bitmaps come from the layout's own checked array.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ui/gobj_draw.h"

namespace {

constexpr int W = 64, H = 48;
constexpr uint8_t BG = 0, BORDER = 7, FILL = 3;

struct target {
  uint8_t px[H][W];
  uint8_t *rows[H];
  target()
  {
    memset(px, BG, sizeof px);
    for (int y = 0; y < H; y++)
      rows[y] = px[y];
    gobj_set_target(rows, W, H);
  }
  ~target() { gobj_set_target(nullptr, 0, 0); }
  uint8_t at(int x, int y) const { return px[y][x]; }
  bool mirrored_lr(int x0, int x1) const
  {
    for (int y = 0; y < H; y++)
      for (int x = x0; x <= x1; x++)
        if (px[y][x] != px[y][x0 + x1 - x])
          return false;
    return true;
  }
  bool mirrored_tb(int y0, int y1) const
  {
    for (int y = y0; y <= y1; y++)
      if (memcmp(px[y], px[y0 + y1 - y], W) != 0)
        return false;
    return true;
  }
  int count(uint8_t v) const
  {
    int n = 0;
    for (const auto &r : px)
      for (uint8_t p : r)
        n += p == v;
    return n;
  }
};

// A shape object with the border colour high, fill low.
gobj_t shape(int sub, int x, int y, int w, int h, uint32_t border, uint32_t render = 0,
             uint16_t fill_mode = 0)
{
  gobj_t o{};
  o.header = uint16_t(GOBJ_KIND_SHAPE | sub);
  o.colour = uint16_t(BORDER << 8 | FILL);
  o.value = border;
  o.x = uint16_t(x), o.y = uint16_t(y), o.w = uint16_t(w), o.h = uint16_t(h);
  o.shown = fill_mode;
  o.attr = render;
  return o;
}

}  // namespace

TEST(GobjShape, PillsAndBarsWithOneRoundEnd)
{
  // x 4..43, y 8..22: r = (14 - 4) / 2 = 5, border 2.
  struct row {
    int sub;
    bool round_left, round_right;
  } rows[] = {{2, true, true}, {3, true, false}, {4, false, true}};
  for (const row &r : rows) {
    target t;
    gobj_t o = shape(r.sub, 4, 8, 40, 15, 2);
    ASSERT_EQ(gobj_draw_shape_obj(&o), 0);
    std::string what = "sub-kind " + std::to_string(r.sub);
    EXPECT_TRUE(t.mirrored_tb(8, 22)) << what;
    if (r.round_left && r.round_right) {
      EXPECT_TRUE(t.mirrored_lr(4, 43)) << what;
    }
    // A round end leaves its corners clear, a square one fills them.
    EXPECT_EQ(t.at(4, 8), r.round_left ? BG : BORDER) << what;
    EXPECT_EQ(t.at(43, 22), r.round_right ? BG : BORDER) << what;
    // The border on the middle row at both ends, the top and bottom bands,
    // the fill inside; nothing outside the object.
    EXPECT_EQ(t.at(4, 15), BORDER) << what;
    EXPECT_EQ(t.at(43, 15), BORDER) << what;
    EXPECT_EQ(t.at(24, 8), BORDER) << what;
    EXPECT_EQ(t.at(24, 9), BORDER) << what;
    EXPECT_EQ(t.at(24, 22), BORDER) << what;
    EXPECT_EQ(t.at(24, 10), FILL) << what;
    EXPECT_EQ(t.at(24, 15), FILL) << what;
    EXPECT_EQ(t.at(8, 15), FILL) << what;
    EXPECT_EQ(t.at(3, 15), BG) << what;
    EXPECT_EQ(t.at(44, 15), BG) << what;
    EXPECT_EQ(t.at(24, 7), BG) << what;
    EXPECT_EQ(t.at(24, 23), BG) << what;
  }
  // Border only (fill mode 0x20): the inside stays as it was.
  target t;
  gobj_t o = shape(2, 4, 8, 40, 15, 2, 0, 0x20);
  ASSERT_EQ(gobj_draw_shape_obj(&o), 0);
  EXPECT_EQ(t.at(24, 15), BG);
  EXPECT_EQ(t.at(4, 15), BORDER);
  EXPECT_EQ(t.count(FILL), 0);
}

TEST(GobjShape, RoundedRectanglesEllipsesAndTheirRenderModes)
{
  {
    // Radius 6 in the render word's low bits with render mode 3.
    target t;
    gobj_t o = shape(6, 2, 2, 50, 30, 1, 3u << 24 | 6);
    ASSERT_EQ(gobj_draw_shape_obj(&o), 0);
    EXPECT_TRUE(t.mirrored_lr(2, 51));
    EXPECT_TRUE(t.mirrored_tb(2, 31));
    EXPECT_EQ(t.at(2, 2), BG);       // the corner is round
    EXPECT_EQ(t.at(26, 2), BORDER);  // top band
    EXPECT_EQ(t.at(2, 16), BORDER);  // left band
    EXPECT_EQ(t.at(26, 16), FILL);
    EXPECT_EQ(t.at(5, 5), FILL);  // inside the corner's arc
  }
  for (uint32_t render : {0u, 3u << 24, 4u << 24 | 6}) {
    target t;  // no radius, or another render mode: nothing
    gobj_t o = shape(6, 2, 2, 50, 30, 1, render);
    ASSERT_EQ(gobj_draw_shape_obj(&o), 0);
    EXPECT_EQ(t.count(BG), W * H) << std::hex << render;
  }
  {
    target t;
    gobj_t o = shape(5, 2, 2, 41, 31, 2);  // semi-axes 20 and 15 around (22, 17)
    ASSERT_EQ(gobj_draw_shape_obj(&o), 0);
    EXPECT_TRUE(t.mirrored_lr(2, 42));
    EXPECT_TRUE(t.mirrored_tb(2, 32));
    EXPECT_EQ(t.at(2, 17), BORDER);
    EXPECT_EQ(t.at(22, 2), BORDER);
    EXPECT_EQ(t.at(22, 17), FILL);
    EXPECT_EQ(t.at(3, 3), BG);
    EXPECT_EQ(t.at(1, 17), BG);
  }
}

// Sectors by angle: 0-90 the top right, 90-180 top left, 180-270 bottom
// left, 270-360 bottom right; 270 to 90 the right half.
TEST(GobjShape, SectorsLandInTheQuartersTheirAnglesName)
{
  struct row {
    int start, end;
    bool top_right, top_left, bottom_left, bottom_right;
  } rows[] = {
      {0, 90, true, false, false, false},    {90, 180, false, true, false, false},
      {180, 270, false, false, true, false}, {270, 360, false, false, false, true},
      {270, 90, true, false, false, true},   {90, 270, false, true, true, false},
      {45, 135, false, false, false, false},  // only the top: checked below
  };
  for (const row &r : rows) {
    target t;
    // Centre (31, 23) of x 11..51, y 3..43: r = (40 - 0) / 2 = 20.
    gobj_t o = shape(7, 11, 3, 41, 41, 0, 4u << 24 | uint32_t(r.start) << 12 | uint32_t(r.end));
    ASSERT_EQ(gobj_draw_shape_obj(&o), 0);
    std::string what = std::to_string(r.start) + "-" + std::to_string(r.end);
    if (r.start == 45) {
      EXPECT_EQ(t.at(31, 10), FILL) << what;  // straight up
      EXPECT_EQ(t.at(44, 23), BG) << what;    // right
      EXPECT_EQ(t.at(31, 36), BG) << what;    // down
      continue;
    }
    EXPECT_EQ(t.at(40, 14) == FILL, r.top_right) << what;
    EXPECT_EQ(t.at(22, 14) == FILL, r.top_left) << what;
    EXPECT_EQ(t.at(22, 32) == FILL, r.bottom_left) << what;
    EXPECT_EQ(t.at(40, 32) == FILL, r.bottom_right) << what;
    EXPECT_EQ(t.at(31 + 20, 23 + 20), BG) << what;  // the box's corner is off the circle
  }
  target t;
  gobj_t o = shape(7, 11, 3, 41, 41, 0, 3u << 24 | 90);  // needs render mode 4
  ASSERT_EQ(gobj_draw_shape_obj(&o), 0);
  EXPECT_EQ(t.count(BG), W * H);
}

TEST(GobjShape, CirclesAndArcsStayInsideTheCurrentRectangle)
{
  target t;
  gobj_rect_t clip = {0, 0, 31, 47};  // the left half
  gobj_set_clip(&clip);
  gobj_style_t s = {BORDER, FILL, 0, 1};
  ASSERT_EQ(gobj_draw_circle(31, 23, 15, &s, 2), 0);
  for (int y = 0; y < H; y++)
    for (int x = 32; x < W; x++)
      ASSERT_EQ(t.at(x, y), BG) << x << "," << y;
  EXPECT_EQ(t.at(16, 23), BORDER);
  EXPECT_EQ(t.at(31, 23), FILL);
  EXPECT_EQ(t.at(15, 23), BG);

  target a;
  gobj_style_t line = {BORDER, FILL, 0, 0};
  ASSERT_EQ(gobj_draw_arc(31, 23, 15, 270, 90, &line, 2), 0);  // the right half, no fill
  EXPECT_EQ(a.at(46, 23), BORDER);
  EXPECT_EQ(a.at(16, 23), BG);
  EXPECT_EQ(a.count(FILL), 0);
}

namespace {

// A bitmap record the caller holds: the header, then the packets.
struct mem_bmp {
  gui_bmp_t hdr;
  uint8_t coded[16];
};

mem_bmp coded(uint16_t w, uint16_t h, std::vector<uint8_t> packets, int transparent = -1)
{
  mem_bmp b{};
  b.hdr.width = w, b.hdr.height = h, b.hdr.depth = 8;
  b.hdr.flags = transparent >= 0 ? GUI_BMP_TRANSPARENT : 0;
  b.hdr.transparent = transparent >= 0 ? uint32_t(transparent) : 0;
  b.hdr.coded = uint32_t(packets.size());
  memcpy(b.coded, packets.data(), packets.size());
  return b;
}

}  // namespace

// Bitmap objects of sub-kind 1 draw the caller's bitmaps of the channel's
// layout; a source with a record whose packets do not make its picture is
// refused whole and the one in use stays.
TEST(GobjShape, MemoryBitmapsComeFromTheLayoutsOwnArray)
{
  // 3 x 2: a run of three 5s, then the literals 1 2 3.
  mem_bmp a = coded(3, 2, {0x02, 5, 0x82, 1, 2, 3});
  mem_bmp b = coded(2, 1, {0x81, 8, 9});
  mem_bmp short_rows = coded(3, 2, {0x02, 5, 0x81, 1, 2});  // the second row is a pixel short
  const gui_bmp_t *layout0[] = {&a.hdr, nullptr};
  const gui_bmp_t *layout1[] = {&b.hdr, &a.hdr, nullptr};
  const gui_bmp_t *const *const good[] = {layout0, layout1};
  const gui_bmp_t *bad_layout[] = {&short_rows.hdr, nullptr};
  const gui_bmp_t *const *const bad[] = {layout0, bad_layout};

  ASSERT_EQ(gobj_set_bitmap_source(good, 2), 0);
  EXPECT_EQ(gobj_set_bitmap_source(bad, 2), -1);
  ASSERT_EQ(gobj_select_memory_bitmaps(0, 1), 0);
  EXPECT_EQ(gobj_memory_bmp(0, 0), &b.hdr);  // the good source stayed
  EXPECT_EQ(gobj_memory_bmp(0, 2), nullptr);
  EXPECT_EQ(gobj_memory_bmp(0, -1), nullptr);

  target t;
  gobj_t o{};
  o.header = uint16_t(GOBJ_KIND_BITMAP | 1);
  o.value = 1;  // layout 1's second bitmap
  o.x = 10, o.y = 20, o.w = 10, o.h = 10;
  ASSERT_EQ(gobj_draw_bitmap_obj(0, &o), 0);
  EXPECT_EQ(t.at(10, 20), 5);
  EXPECT_EQ(t.at(12, 20), 5);
  EXPECT_EQ(t.at(10, 21), 1);
  EXPECT_EQ(t.at(12, 21), 3);
  EXPECT_EQ(t.count(BG), W * H - 6);
  o.value = 2;  // past the array: nothing
  o.x = 40;
  ASSERT_EQ(gobj_draw_bitmap_obj(0, &o), 0);
  EXPECT_EQ(t.count(BG), W * H - 6);
  ASSERT_EQ(gobj_set_bitmap_source(nullptr, 0), 0);
  EXPECT_EQ(gobj_memory_bmp(0, 0), nullptr);
}
