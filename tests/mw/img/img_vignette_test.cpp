// Vignette calibration: the grid of a frame (and the grids the gain tables
// cannot hold), the median rule, the gains of a point by the compensation
// ratio with the 255 ceiling and the threshold, and the copy into the
// output record by the Bayer pattern.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mw/img/img_vignette.h"

TEST(Vignette, GridOfAFrameAndGridsTheTablesCannotHold)
{
  struct row {
    uint32_t w, h;
    uint8_t tile_mode, source;
    int rc, across, down;
  } rows[] = {
      {2592, 1944, 0, 0, 0, 42, 32},                                // the sensor at 64-pixel tiles
      {2592, 1944, 3, 0, 0, 22, 17},                                // at 128
      {2560, 1920, 0, 0, 0, 41, 31},                                // whole tiles: one point more than tiles
      {1216, 684, 0, 1, 0, 20, 12},                                 // the preview source's 20 a row
      {1280, 720, 0, 1, -1, 0, 0},                                  // 21 across do not fit rows 20 apart
      {2592, 1944, 0, 1, -1, 0, 0},  {4096, 3000, 0, 0, -1, 0, 0},  // 65 x 48 points: more than 3072
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    vig_cal_req_t q{};
    q.tile_mode = r.tile_mode, q.source = r.source;
    uint8_t a = 0, d = 0;
    EXPECT_EQ(img_vig_grid(r.w, r.h, &q, &a, &d), r.rc);
    if (r.rc == 0) {
      EXPECT_EQ(a, r.across);
      EXPECT_EQ(d, r.down);
    }
  }
}

TEST(Vignette, MedianIsTheValueAtHalfTheCount)
{
  uint16_t four[] = {40, 10, 30, 20}, one[] = {7}, dup[] = {5, 5, 1, 9, 5};
  EXPECT_EQ(img_median_u16(four, 4), 30) << "the upper of the two middle values";
  EXPECT_EQ(four[0], 10);
  EXPECT_EQ(img_median_u16(one, 1), 7);
  EXPECT_EQ(img_median_u16(dup, 5), 5);
}

namespace {

// A 128 x 2 frame whose left quarter is bright in r, b and ge (P10, P01,
// P00) and whose rest, and go (P11) everywhere, read 1280: the point at
// x = 64 wants gains of 300, 200, 150 and 128 (unity 128).
std::vector<uint16_t> two_regions()
{
  std::vector<uint16_t> f(128 * 2);
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t x = 0; x < 128; x++) {
      uint16_t bright = (y == 0) ? (x & 1 ? 3000 : 1500) : (x & 1 ? 1280 : 2000);
      f[y * 128 + x] = uint16_t((x < 32 ? bright : 1280) | 0xf000);  // above 12 bits: not counted
    }
  return f;
}

}  // namespace

TEST(Vignette, GainsLiftEachPointToItsChannelsBrightestUnderTheCeiling)
{
  std::vector<uint16_t> f = two_regions();
  static vig_work_t w;
  struct row {
    uint16_t ratio;
    uint8_t shift;
    uint16_t threshold;
    int rc;
    int g[4];  // r, b, ge, go at the middle point
  } rows[] = {
      {1024, 1, 0, 0, {255, 170, 127, 108}},  // 300, 200, 150, 128 scaled under 255
      {0, 1, 0, 0, {128, 128, 128, 128}},     // no compensation: unity
      {0, 0, 0, 0, {64, 64, 64, 64}},         // unity of the 1/64 lookup
      {512, 1, 0, 0, {214, 164, 139, 128}},   // half way
      {1024, 1, 2401, 0, {255, 170, 127, 108}},
      {1024, 1, 2400, -1, {128, 128, 128, 128}},  // the ratio 3000/1280 reaches the threshold
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.ratio) + " shift " + std::to_string(r.shift) + " threshold " +
                 std::to_string(r.threshold));
    vig_cal_req_t q{};
    q.compensate_ratio = r.ratio, q.lookup_shift = r.shift, q.threshold = r.threshold;
    ASSERT_EQ(img_vig_measure(f.data(), 128, 2, 256, &q, &w), r.rc);
    EXPECT_EQ(q.tiles_h, 3);
    EXPECT_EQ(q.tiles_v, 2);
    EXPECT_EQ(q.max_ratio, 3000 * 1024 / 1280);
    const uint8_t *t[4] = {w.r, w.b, w.ge, w.go};
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(t[c][1], r.g[c]) << "channel " << c;
      if (r.rc == 0) {
        EXPECT_EQ(t[c][0], r.shift ? 128 : 64) << "the brightest point keeps unity";
      }
    }
  }
}

// The DSP's raw rows may be longer than the picture: the samples past a
// row's end are never read, and a pitch shorter than a row is refused.
TEST(Vignette, RowsAreReadAPitchApart)
{
  std::vector<uint16_t> f = two_regions(), padded(160 * 2, 0x0fff);
  for (uint32_t y = 0; y < 2; y++)
    memcpy(&padded[y * 160], &f[y * 128], 128 * 2);
  static vig_work_t tight, wide;
  vig_cal_req_t a{}, b{};
  a.compensate_ratio = b.compensate_ratio = 1024;
  a.lookup_shift = b.lookup_shift = 1;
  ASSERT_EQ(img_vig_measure(f.data(), 128, 2, 256, &a, &tight), 0);
  ASSERT_EQ(img_vig_measure(padded.data(), 128, 2, 320, &b, &wide), 0);
  EXPECT_EQ(b.max_ratio, a.max_ratio);
  EXPECT_EQ(memcmp(&wide, &tight, sizeof tight), 0) << "the padding is not measured";
  for (uint32_t pitch : {0u, 254u, 257u}) {
    vig_cal_req_t q{};
    EXPECT_EQ(img_vig_measure(padded.data(), 128, 2, pitch, &q, &wide), -1) << "pitch " << pitch;
  }
}

TEST(Vignette, OutputTablesTakeTheChannelsByTheBayerPattern)
{
  std::vector<uint16_t> f = two_regions();
  static vig_work_t w;
  static vig_cal_out_t out;
  vig_cal_req_t q{};
  q.compensate_ratio = 1024, q.lookup_shift = 1;
  ASSERT_EQ(img_vig_measure(f.data(), 128, 2, 256, &q, &w), 0);
  struct row {
    uint8_t bayer;
    int r, ge, go, b;
  } rows[] = {
      {0, 127, 255, 170, 108},                           // R from ge, G even from r, G odd from b, B from go
      {1, 108, 255, 170, 127}, {2, 255, 127, 108, 170},  // unchanged
      {3, 170, 127, 108, 255}, {4, 128, 128, 128, 128},  // unknown: unity
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.bayer);
    memset(&out, 0, sizeof out);
    img_vig_fill_output(&q, &w, r.bayer, &out);
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(out.tiles_h, 3);
    EXPECT_EQ(out.tiles_v, 2);
    EXPECT_EQ(out.r[1], r.r);
    EXPECT_EQ(out.ge[1], r.ge);
    EXPECT_EQ(out.go[1], r.go);
    EXPECT_EQ(out.b[1], r.b);
    EXPECT_EQ(out.r[6], 0x80) << "beyond the grid: unity";
  }
  // The preview source keeps the calibration's names, rows 20 apart.
  q.source = 1;
  img_vig_fill_output(&q, &w, 0, &out);
  EXPECT_EQ(out.r[1], 255);
  EXPECT_EQ(out.r[20 + 1], 255) << "the second row at entry 20";
  EXPECT_EQ(out.r[3 + 1], 0x80);
}
