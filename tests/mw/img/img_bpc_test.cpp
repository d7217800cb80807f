// Bad-pixel masks: packing and unpacking keep every set bit (runs of 255
// clear bits included), the shifted pages carry bits across bytes, the
// averaging of many 12-bit frames does not overflow, and thresholding a
// flat raw frame with injected defects finds exactly their coordinates.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "mw/img/img_bpc.h"

namespace {

bool bit(const std::vector<uint8_t> &m, uint32_t i) { return m[i / 8] >> (i % 8) & 1; }

}  // namespace

TEST(BadPixel, PackAndUnpackKeepEveryBit)
{
  struct row {
    const char *name;
    std::vector<uint32_t> set;  // bit numbers
    uint32_t bits;
  } rows[] = {
      {"empty", {}, 4096},
      {"first and last", {0, 4095}, 4096},
      {"a run of exactly 255", {255}, 1024},
      {"runs past 255", {600, 601, 2000}, 4096},
      {"dense", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 64},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> mask(r.bits / 8, 0), back(r.bits / 8, 0xee), packed(64);
    for (uint32_t b : r.set)
      mask[b / 8] = uint8_t(mask[b / 8] | 1u << (b % 8));
    uint32_t len = uint32_t(packed.size());
    EXPECT_EQ(img_bpc_pack(mask.data(), r.bits, packed.data(), &len), r.set.size());
    ASSERT_GT(len, 0u);
    uint32_t out = uint32_t(back.size());
    EXPECT_EQ(img_bpc_unpack(packed.data(), len, back.data(), &out), r.set.size());
    EXPECT_EQ(out, r.bits / 8);
    EXPECT_EQ(back, mask);
  }
  // Too small an output: length 0, nothing beyond it written.
  std::vector<uint8_t> mask(512, 0x11), packed(16, 0);
  uint32_t len = 8;
  (void)img_bpc_pack(mask.data(), 4096, packed.data(), &len);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(packed[8], 0) << "nothing written past the given length";
  uint8_t big[3] = {0, 200, 100};
  uint8_t small[4] = {};
  len = sizeof small;
  (void)img_bpc_unpack(big, sizeof big, small, &len);
  EXPECT_EQ(len, 0u) << "300 bits do not fit in 32";
}

TEST(BadPixel, ShiftedPagesCarryBitsIntoTheNextByte)
{
  std::vector<uint8_t> pages[8];
  img_bpc_class_t c{};
  c.width = 256, c.height = 2;
  for (int i = 0; i < 8; i++) {
    pages[i].assign(32 * 2, 0);
    c.page[i] = uint32_t(reinterpret_cast<uintptr_t>(pages[i].data()));
  }
  pages[0][0] = 0x80;        // pixel 7 of row 0
  pages[0][32 + 31] = 0x01;  // pixel 248 of row 1
  img_bpc_build_maps(&c);
  for (int i = 1; i < 8; i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(bit(pages[i], 7 + i)) << "shifted by " << i;
    EXPECT_FALSE(bit(pages[i], 7));
    EXPECT_TRUE(bit(pages[i], 32 * 8 + 248 + i)) << "the second row";
  }
}

TEST(BadPixel, AveragingManyFramesKeepsFullScale)
{
  // 64 frames of 4095: a 16-bit sum would wrap from the 17th.
  std::vector<uint16_t> f(16, 4095);
  std::vector<const uint16_t *> frames(64, f.data());
  std::vector<uint16_t> avg(16);
  img_bpc_average(frames.data(), uint32_t(frames.size()), 16, avg.data());
  for (uint16_t v : avg)
    EXPECT_EQ(v, 4095);
  // The detection's running sums over 255 frames, full scale and a ramp;
  // the bits above the 12 of a sample do not count.
  std::vector<uint16_t> g(16);
  for (int i = 0; i < 16; i++)
    g[size_t(i)] = uint16_t(0xf000 | (i == 0 ? 4095 : i * 255));
  std::vector<uint16_t> lo(16, 0);
  std::vector<uint8_t> hi(16, 0);
  for (int n = 0; n < 255; n++)
    img_bpc_accumulate(lo.data(), hi.data(), g.data(), 16);
  img_bpc_sums_average(lo.data(), hi.data(), 255, 16);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(lo[size_t(i)], i == 0 ? 4095 : i * 255) << i;
}

TEST(BadPixel, ThresholdingFindsExactlyTheInjectedDefects)
{
  constexpr uint32_t W = 328, H = 200, STRIDE = 336, PITCH = 512 / 8;
  std::vector<uint16_t> frame(STRIDE * H);
  // A flat frame with a different level per Bayer position.
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++)
      frame[y * STRIDE + x] = uint16_t(1000 + 200 * (x & 1) + 400 * (y & 1));
  std::set<std::pair<uint32_t, uint32_t>> defects;
  srand(7);
  while (defects.size() < 200) {
    uint32_t x = uint32_t(rand()) % W, y = uint32_t(rand()) % H;
    if (defects.insert({x, y}).second)
      frame[y * STRIDE + x] = defects.size() % 2 ? 4000 : 10;  // hot and dead
  }
  std::vector<uint8_t> mask(PITCH * H, 0);
  img_bpc_setup = {};
  img_bpc_setup.input_addr = uint32_t(reinterpret_cast<uintptr_t>(mask.data()));
  img_bpc_setup.pitch = PITCH;
  img_bpc_setup.width = W, img_bpc_setup.height = H;
  img_bpc_thresh_t t{2, 300, 300, 64, 48, 0};  // 30 % either way, blocks that do not divide the frame
  EXPECT_EQ(img_bpc_detect_frame(frame.data(), &t), 200);
  std::set<std::pair<uint32_t, uint32_t>> found;
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++)
      if (mask[y * PITCH + x / 8] >> (x % 8) & 1)
        found.insert({x, y});
  EXPECT_EQ(found, defects);
  t.method = 3;
  EXPECT_EQ(img_bpc_detect_frame(frame.data(), &t), -1);
}

// The correction level: 0 switches the correction off (enable 0, mode 1)
// with the first threshold table, 1 to 5 switch it on (3, 3) with table
// level - 1 and its shifts, and above 5 nothing is set up.
TEST(BadPixel, CorrectionLevelGivesEnableModeAndThresholdTable)
{
  struct row {
    uint32_t level;
    uint8_t enable, mode;
    uint32_t table;
    uint16_t shift;
  } rows[] = {{0, 0, 1, 0, 0x2489}, {1, 3, 3, 0, 0x2489}, {2, 3, 3, 1, 0x3449}, {5, 3, 3, 4, 0x2249}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.level);
    img_bpc_setup = {};
    (void)img_bpc_correction_setup(r.level, 0x1000, 324, 2592, 1944);  // no DSP here: not issued
    EXPECT_EQ(img_bpc_setup.enable, r.enable);
    EXPECT_EQ(img_bpc_setup.mode, r.mode);
    EXPECT_EQ(img_bpc_setup.table_addr, uint32_t(uintptr_t(img_bpc_thresh_table(r.table + 1))));
    EXPECT_EQ(img_bpc_setup.shift0_4, r.shift);
    EXPECT_EQ(img_bpc_setup.shift5, 3);
    EXPECT_EQ(img_bpc_setup.buf_size, 324u * 1944);
  }
  const img_bpc_thresh_table_t *t = img_bpc_thresh_table(1);
  EXPECT_EQ(t->curve[0], 128);
  EXPECT_EQ(t->curve[255], 164);
  EXPECT_EQ(t->curve[256 + 255], 164) << "three identical curves";
  img_bpc_setup = {};
  EXPECT_EQ(img_bpc_correction_setup(6, 0x1000, 324, 2592, 1944), 1);
  EXPECT_EQ(img_bpc_setup.pitch, 0u) << "level 6 sets nothing up";
}

// The correction record (message 5's) replaces the class's record and sets the correction
// up at its level on the record's mask (or the class's own); the level
// setter keeps the record and changes the level only; modes without a
// class are refused.
TEST(BadPixel, CorrectionRecordByMessageAndLevelSetter)
{
  bpc_strength_t rec{3, {1, 2, 3, 4}, 0x2000};
  img_bpc_setup = {};
  EXPECT_EQ(img_bad_correction(5, &rec), 0);  // message 5's handler
  EXPECT_EQ(img_bpc_setup.enable, 3);
  EXPECT_EQ(img_bpc_setup.input_addr, 0x2000u);
  EXPECT_EQ(img_bpc_setup.width, 2592u);
  EXPECT_EQ(img_bpc_strength[0].carried[3], 4) << "the record replaces the class's";
  EXPECT_EQ(img_set_bad_pixel_correction_strength(0, 0), 0) << "mode 0 is mode 1";
  EXPECT_EQ(img_bpc_setup.enable, 0);
  EXPECT_EQ(img_bpc_setup.mode, 1);
  EXPECT_EQ(img_bpc_setup.input_addr, 0x2000u);
  img_bpc_setup = {};
  EXPECT_EQ(img_set_bad_pixel_correction_strength(4, 6), 0);
  EXPECT_EQ(img_bpc_setup.pitch, 0u) << "level 6: nothing set up";
  EXPECT_EQ(img_bpc_strength[0].level, 6);
  EXPECT_EQ(img_set_bad_pixel_correction_strength(2, 1), -1);
  EXPECT_EQ(img_bad_correction(3, &rec), -1);
  img_bpc_strength[0] = {1, {}, 0};
}

// The accessors: a class's map address from its record (page 4 is class
// 0), its size, the stored record in and out; while a detection runs the
// stored masks are not unpacked over it.
TEST(BadPixel, MapAccessorsAndTheDetectionMark)
{
  uint32_t a = 77;
  img_bpc_strength[1].mask = 0x3000;
  img_get_bad_pixel_map_addr(1, &a);
  EXPECT_EQ(a, 0x3000u);
  a = 77;
  img_get_bad_pixel_map_addr(3, &a);
  EXPECT_EQ(a, 77u) << "an unknown page leaves the output alone";
  img_bpc_strength[1].mask = 0;
  uint16_t w = 0, h = 0;
  EXPECT_EQ(img_get_bad_pixel_map_size(4, &w, &h), 0);
  EXPECT_EQ(w, 2816);
  EXPECT_EQ(h, 1944);
  EXPECT_EQ(img_get_bad_pixel_map_size(2, &w, &h), -1);
  bpc_store_t rec{}, back{};
  rec.count = 3;
  rec.page[0].packed = 12;
  rec.page[0].addr = 0x4000;
  img_bpc_set_info(&rec);
  img_bpc_get_info(&back);
  EXPECT_EQ(memcmp(&rec, &back, sizeof rec), 0);
  img_bpc_mark_dirty();
  EXPECT_EQ(img_bpc_unpack_mask(4), 0) << "a detection runs: nothing unpacked";
  img_bpc_clear_dirty();
  rec = {};
  img_bpc_set_info(&rec);
  EXPECT_EQ(img_bpc_unpack_mask(4), -1) << "nothing stored";
}
