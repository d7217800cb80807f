// The OSD software scaler: the reduced ratio and one period of counts per
// axis, the dirty span widened to whole periods, the term tables of turned
// outputs, a scaled picture pixel by pixel, the placement offsets of a
// turned picture, and turned pictures against ImageMagick's -rotate.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/scratch.h"
#include "ui/gobj_scale.h"

namespace {

struct picture {
  int w, h;
  std::vector<uint8_t> px;
  std::vector<uint8_t *> rows;
  picture(int ww, int hh, uint8_t fill = 0) : w(ww), h(hh), px(size_t(ww * hh), fill), rows(size_t(hh))
  {
    for (int y = 0; y < h; y++)
      rows[size_t(y)] = &px[size_t(y * w)];
  }
  uint8_t &at(int x, int y) { return px[size_t(y * w + x)]; }
};

// Every pixel a different value along both axes.
picture pattern(int w, int h)
{
  picture p(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      p.at(x, y) = uint8_t((x * 7 + y * 13) % 251);
  return p;
}

std::vector<int> counts(const gobj_axis_t &a) { return std::vector<int>(a.count, a.count + a.src); }

}  // namespace

TEST(GobjScale, AnAxisTakesTheReducedRatioAndOnePeriodOfCounts)
{
  struct row {
    int src, dst, rsrc, rdst, op;
    std::vector<int> counts;
  } rows[] = {
      {320, 480, 2, 3, GOBJ_LINE_EXPAND, {1, 2}},     // every second column repeated
      {480, 320, 3, 2, GOBJ_LINE_SHRINK, {1, 1, 0}},  // one in three dropped
      {720, 640, 9, 8, GOBJ_LINE_SHRINK, {1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {320, 320, 1, 1, GOBJ_LINE_COPY, {1}},
      {100, 60, 5, 3, GOBJ_LINE_PATTERN, {1, 1, 0, 1, 0}},  // nearest neighbour
      {320, 1280, 1, 4, GOBJ_LINE_PATTERN, {4}},
  };
  for (const row &r : rows) {
    gobj_axis_t a;
    ASSERT_EQ(gobj_scale_axis(&a, r.src, r.dst), 0) << r.src;
    EXPECT_EQ(a.src, r.rsrc) << r.src << " to " << r.dst;
    EXPECT_EQ(a.dst, r.rdst) << r.src << " to " << r.dst;
    EXPECT_EQ(a.op, r.op) << r.src << " to " << r.dst;
    EXPECT_EQ(counts(a), r.counts) << r.src << " to " << r.dst;
  }
  gobj_axis_t a;
  EXPECT_EQ(gobj_scale_axis(&a, 0, 10), -1);
  EXPECT_EQ(gobj_scale_axis(&a, 2000, 10), -1);
  EXPECT_EQ(gobj_gcd(320, 480), 160);
  EXPECT_EQ(gobj_gcd(7, 0), 7);
}

TEST(GobjScale, ADirtySpanIsWidenedToWholePeriods)
{
  struct row {
    int src, dst, first, len;
    int want_first, want_len, dst_first, dst_len;
  } rows[] = {
      {480, 320, 5, 2, 3, 6, 2, 4},        // a period of 3 starts converting at column 3
      {480, 320, 5, 5, 3, 9, 2, 6},        // up to the end of the last period
      {480, 320, 478, 2, 477, 3, 318, 2},  // not past the source
      {320, 480, 0, 1, 0, 2, 0, 3},
  };
  for (const row &r : rows) {
    gobj_axis_t a;
    ASSERT_EQ(gobj_scale_axis(&a, r.src, r.dst), 0);
    int first = r.first, len = r.len, df = -1, dl = -1;
    gobj_scale_widen(&a, r.src, &first, &len, &df, &dl);
    EXPECT_EQ(first, r.want_first) << r.first;
    EXPECT_EQ(len, r.want_len) << r.first;
    EXPECT_EQ(df, r.dst_first) << r.first;
    EXPECT_EQ(dl, r.dst_len) << r.first;
  }
}

TEST(GobjScale, TermTablesSpreadTheDifferenceOverTheAxis)
{
  struct row {
    int src, dst;
    std::vector<int> terms;
  } rows[] = {
      {320, 420, {4, 16}},  // one more every 4 and every 16
      {300, 200, {-3}},
      {240, 320, {3}},
      {320, 320, {}},
  };
  for (const row &r : rows) {
    int terms[GOBJ_SCALE_MAX_TERMS];
    int8_t count[GOBJ_SCALE_MAX_COLS];
    int n = gobj_scale_tables(r.src, r.dst, terms, count, GOBJ_SCALE_MAX_COLS);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::vector<int>(terms, terms + n), r.terms) << r.src << " to " << r.dst;
    int sum = 0;
    for (int i = 0; i < r.src; i++) {
      EXPECT_GE(count[i], 0);
      sum += count[i];
    }
    EXPECT_EQ(sum, r.dst) << r.src << " to " << r.dst;
  }
  // A shrink by more than half stays within the axis and gives no
  // negative count.
  int terms[GOBJ_SCALE_MAX_TERMS];
  int8_t count[GOBJ_SCALE_MAX_COLS];
  int n = gobj_scale_tables(100, 10, terms, count, GOBJ_SCALE_MAX_COLS);
  ASSERT_GT(n, 0);
  for (int i = 0; i < 100; i++)
    EXPECT_GE(count[i], 0);
  EXPECT_EQ(gobj_scale_tables(0, 10, terms, count, GOBJ_SCALE_MAX_COLS), -1);
}

// Each destination pixel is the source pixel its column and row come
// from, with the period counts of both axes; pixels outside the widened
// rectangle and transparent source pixels are left alone.
TEST(GobjScale, AScaledAreaRepeatsAndDropsWholePixels)
{
  struct row {
    int sw, sh, dw, dh;
  } rows[] = {{320, 240, 480, 360}, {480, 360, 320, 240}, {720, 480, 640, 480}, {100, 60, 60, 100}};
  for (const row &r : rows) {
    picture src = pattern(r.sw, r.sh), dst(r.dw, r.dh, 0xee);
    src.at(1, 1) = 0xff;  // transparent
    gobj_rect_t all = {0, 0, uint16_t(r.sw - 1), uint16_t(r.sh - 1)}, out{};
    ASSERT_EQ(gobj_scale_area(src.rows.data(), r.sw, r.sh, dst.rows.data(), r.dw, r.dh, &all, &out, 0xff), 0);
    EXPECT_EQ(out.x1, r.dw - 1);
    EXPECT_EQ(out.y1, r.dh - 1);
    gobj_axis_t ax, ay;
    ASSERT_EQ(gobj_scale_axis(&ax, r.sw, r.dw), 0);
    ASSERT_EQ(gobj_scale_axis(&ay, r.sh, r.dh), 0);
    std::vector<int> col, line;  // the source of each destination column and row
    for (int x = 0; x < r.sw; x++)
      for (int k = 0; k < ax.count[x % ax.src]; k++)
        col.push_back(x);
    for (int y = 0; y < r.sh; y++)
      for (int k = 0; k < ay.count[y % ay.src]; k++)
        line.push_back(y);
    ASSERT_EQ(col.size(), size_t(r.dw));
    ASSERT_EQ(line.size(), size_t(r.dh));
    int bad = 0;
    for (int y = 0; y < r.dh; y++)
      for (int x = 0; x < r.dw; x++) {
        uint8_t want = src.at(col[size_t(x)], line[size_t(y)]);
        bad += dst.at(x, y) != (want == 0xff ? 0xee : want);
      }
    EXPECT_EQ(bad, 0) << r.sw << "x" << r.sh << " to " << r.dw << "x" << r.dh;
  }

  // A dirty rectangle converts its whole periods only.
  picture src = pattern(480, 360), dst(320, 240, 0xee);
  gobj_rect_t r = {5, 5, 6, 6}, out{};
  ASSERT_EQ(gobj_scale_area(src.rows.data(), 480, 360, dst.rows.data(), 320, 240, &r, &out, -1), 0);
  EXPECT_EQ(out.x0, 2);
  EXPECT_EQ(out.y0, 2);
  EXPECT_EQ(out.x1, 5);
  EXPECT_EQ(out.y1, 5);
  EXPECT_EQ(dst.at(2, 2), src.at(3, 3));
  EXPECT_EQ(dst.at(5, 5), src.at(7, 7));
  EXPECT_EQ(dst.at(1, 1), 0xee);
  EXPECT_EQ(dst.at(6, 6), 0xee);
  // A rectangle one pixel wide does nothing.
  picture untouched(320, 240, 0xee);
  gobj_rect_t thin = {10, 10, 10, 50};
  ASSERT_EQ(gobj_scale_area(src.rows.data(), 480, 360, untouched.rows.data(), 320, 240, &thin, &out, -1), 0);
  EXPECT_EQ(untouched.px, std::vector<uint8_t>(size_t(320 * 240), 0xee));
}

TEST(GobjScale, PointsRectanglesAndPlacementOfATurnedPicture)
{
  struct turn {
    int angle, x, y, wx, wy;
  } turns[] = {{0, 3, 5, 3, 5}, {90, 3, 5, -5, 3}, {180, 3, 5, -3, -5}, {270, 3, 5, 5, -3}, {45, 3, 5, 3, 5}};
  for (const turn &t : turns) {
    int x = t.x, y = t.y;
    gobj_rotate_point(t.angle, &x, &y);
    EXPECT_EQ(x, t.wx) << t.angle;
    EXPECT_EQ(y, t.wy) << t.angle;
  }
  // A 320 x 240 picture's rectangle turned by 90 onto a 240-wide buffer.
  gobj_rect_t r = {10, 20, 29, 39};
  gobj_rotate_rect(90, 240, 0, &r);
  EXPECT_EQ(r.x0, 239 - 39);
  EXPECT_EQ(r.x1, 239 - 20);
  EXPECT_EQ(r.y0, 10);
  EXPECT_EQ(r.y1, 29);
  gobj_rect_t off = {0, 0, 9, 9};
  gobj_rotate_rect(180, 5, 5, &off);  // partly off the buffer: clamped at 0
  EXPECT_EQ(off.x0, 0);
  EXPECT_EQ(off.x1, 4);

  // a = 200, b = 300 on a 240 x 320 buffer.
  struct place {
    int angle, mode, x, y;
  } places[] = {
      {90, 1, 200, 0},   {90, 2, 200, 10}, {90, 3, 200, 20},   {90, 4, 220, 0},  {90, 5, 220, 10},
      {90, 9, 240, 20},  {270, 1, 0, 300}, {270, 2, 0, 310},   {270, 3, 0, 320}, {270, 5, 20, 310},
      {270, 9, 40, 320}, {0, 5, 0, 0},     {180, 5, 240, 320},
  };
  for (const place &p : places) {
    int x = -1, y = -1;
    gobj_placement(p.angle, p.mode, 200, 300, 240, 320, &x, &y);
    EXPECT_EQ(x, p.x) << p.angle << " mode " << p.mode;
    EXPECT_EQ(y, p.y) << p.angle << " mode " << p.mode;
  }
  for (int mode : {0, 10}) {
    int x = 7, y = 8;
    gobj_placement(90, mode, 200, 300, 240, 320, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
  }
}

namespace {

std::string write_pgm(const picture &p, const std::string &name)
{
  std::string path = "/tmp/gobj_scale_" + std::to_string(getpid()) + "_" + name + ".pgm";
  scratch::keep_until_exit(path);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return "";
  fprintf(f, "P5\n%d %d\n255\n", p.w, p.h);
  fwrite(p.px.data(), 1, p.px.size(), f);
  fclose(f);
  return path;
}

std::vector<uint8_t> read_pgm(const std::string &path, int *w, int *h)
{
  std::vector<uint8_t> v;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return v;
  int max = 0;
  if (fscanf(f, "P5 %d %d %d", w, h, &max) == 3 && fgetc(f) != EOF) {
    v.resize(size_t(*w * *h));
    if (fread(v.data(), 1, v.size(), f) != v.size())
      v.clear();
  }
  fclose(f);
  return v;
}

}  // namespace

// A turned OSD equals ImageMagick's rotation (clockwise) of the unturned
// picture.
TEST(GobjScale, ATurnedPictureEqualsImageMagickRotate)
{
  picture src = pattern(32, 24);
  std::string in = write_pgm(src, "in");
  ASSERT_FALSE(in.empty());
  for (int angle : {90, 180, 270}) {
    bool side = angle != 180;
    int dw = side ? 24 : 32, dh = side ? 32 : 24;
    picture dst(dw, dh, 0);
    int ox = 0, oy = 0;
    // The picture fills the buffer.
    gobj_placement(angle, 7, dw, dh, dw, dh, &ox, &oy);
    ASSERT_EQ(gobj_rotate_area(src.rows.data(), 32, 24, dst.rows.data(), dw, dh, angle, ox, oy, -1), 0);
    std::string out = "/tmp/gobj_scale_" + std::to_string(getpid()) + "_" + std::to_string(angle) + ".pgm";
    scratch::keep_until_exit(out);
    std::string cmd = "convert " + in + " -rotate " + std::to_string(angle) + " " + out;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    int w = 0, h = 0;
    std::vector<uint8_t> want = read_pgm(out, &w, &h);
    ASSERT_EQ(w, dw);
    ASSERT_EQ(h, dh);
    EXPECT_EQ(dst.px, want) << angle;
  }
}
