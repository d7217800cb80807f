// Bad-pixel masks: packing and unpacking keep every set bit (runs of 255
// clear bits included), the shifted pages carry bits across bytes, the
// averaging of many 12-bit frames does not overflow, and thresholding a
// flat raw frame with injected defects finds exactly their coordinates.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_pipe.h"
#include "mw/mw.h"
#include "mw/rec/rec.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"
#include "support/board_services.h"
#include "peripheral/ov5653.h"

namespace {

bool bit(const std::vector<uint8_t> &m, uint32_t i) { return m[i / 8] >> (i % 8) & 1; }

// A recorder that refuses every raw capture and keeps the video-input
// set-ups it is given.
int raw_asks;
std::vector<img_vin_setup_t> setups;
int refusing(mw_cmd_t cmd, int32_t, int32_t p2)
{
  if (cmd == MW_REC_RAW_CAPTURE)
    raw_asks++;
  if (cmd == MW_REC_SET_VIN_SETUP)
    setups.push_back(*reinterpret_cast<const img_vin_setup_t *>(uintptr_t(p2)));
  return cmd == MW_REC_RAW_CAPTURE ? -1 : 0;
}
const mw_rec_mgr_ops_t REFUSING = {nullptr, {}, refusing};

uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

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

// The correction record (message 5's) replaces the class's record and sets
// the correction up at its level over the mode's window (the still
// readout's for the still mode, the sensor mode's for video), from the mask
// page and byte of the window's start; the level setter keeps the record
// and changes the level only; modes without a class are refused.
TEST(BadPixel, CorrectionRecordByMessageAndLevelSetter)
{
  int code = board_fixture::run([&] {
    boardsvc::start_base_services();  // the pool the masks come from
    bpc_strength_t rec{3, {1, 2, 3, 4}, 0x2000};
    // The video window: the zoom step's capture window, the sensor mode's
    // without a zoom table.
    const ov5653_mode_win_t *w = ov5653_mode_win(ov5653_state.cur_mode);
    ASSERT_NE(w, nullptr);
    uint16_t win[4] = {w->win_x, w->win_y, w->out_w, w->out_h}, crop[4] = {};
    if (img_dzoom_get_crop(5, crop) == 0 && crop[2])
      memcpy(win, crop, sizeof win);
    img_bpc_setup = {};
    EXPECT_EQ(img_bad_correction(5, &rec), 0);  // message 5's handler
    uint32_t at = 0;
    ASSERT_EQ(img_get_bad_pixel_map_offset(5, win[0], win[1], &at), 0);
    EXPECT_EQ(img_bpc_setup.enable, 3);
    EXPECT_EQ(img_bpc_setup.input_addr, at);
    EXPECT_EQ(img_bpc_setup.width, win[2]);
    EXPECT_EQ(img_bpc_setup.height, win[3]);
    EXPECT_EQ(img_bpc_setup.pitch, 352u);
    EXPECT_EQ(img_bpc_strength[0].carried[3], 4) << "the record replaces the class's";
    EXPECT_EQ(img_bad_correction(4, &rec), 0);
    EXPECT_EQ(img_bpc_setup.width, 2592u) << "the still readout's window";
    EXPECT_EQ(img_bpc_setup.height, 1944u);
    EXPECT_EQ(img_bpc_setup.input_addr, img_bpc_class_desc(0)->page[0]) << "its first row is the mask's";
    EXPECT_EQ(img_set_bad_pixel_correction_strength(0, 0), 0) << "mode 0 is mode 1";
    EXPECT_EQ(img_bpc_setup.enable, 0);
    EXPECT_EQ(img_bpc_setup.mode, 1);
    img_bpc_setup = {};
    EXPECT_EQ(img_set_bad_pixel_correction_strength(4, 6), 0);
    EXPECT_EQ(img_bpc_setup.pitch, 0u) << "level 6: nothing set up";
    EXPECT_EQ(img_bpc_strength[0].level, 6);
    EXPECT_EQ(img_set_bad_pixel_correction_strength(2, 1), -1);
    EXPECT_EQ(img_bad_correction(3, &rec), -1);
    img_bpc_strength[0] = {1, {}, 0};
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// The accessors: a class's map address from its record (page 4 is class
// 0), its size, the stored record in and out; while a detection runs the
// stored masks are not unpacked over it.
TEST(BadPixel, MapAccessorsAndTheDetectionMark)
{
  int code = board_fixture::run([&] {
    boardsvc::start_base_services();  // the pool the masks come from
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
    EXPECT_EQ(img_bpc_unpack_mask(4), 0) << "nothing stored: the correction over the mask as it is";
    EXPECT_EQ(img_bpc_unpack_mask(0), -1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// The mask address of a window: the page of its phase, whose rows are
// shifted so that the window's first pixel is bit 0 of the addressed byte,
// and the byte of its row and column; a window on an odd column takes page
// 0 (this board's sensor has the pages of the even phases only).
TEST(BadPixel, WindowPhasePicksTheShiftedPageAndByte)
{
  int code = board_fixture::run([&] {
    boardsvc::start_base_services();  // the pool the masks come from
    uint32_t w = 0, h = 0, pitch = 0;
    uint8_t *m = img_bpc_class_mask(0, &w, &h, &pitch);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(pitch, 352u) << "(2592 / 8 + 31) rounded down to 32";
    memset(m, 0, pitch * h);
    // Pixel (21, 9) of the still picture, whose rows start 4 rows into the
    // readout.
    m[9 * pitch + 21 / 8] = uint8_t(1u << (21 % 8));
    const img_bpc_class_t *c = img_bpc_class_desc(0);
    ASSERT_NE(c, nullptr);
    img_bpc_build_maps(c);
    ASSERT_EQ(img_bpc_set_window_offset(4), 0);
    EXPECT_EQ(c->x_offset, 0);
    EXPECT_EQ(c->y_offset, -4);
    struct row {
      uint16_t x, y;  // the window's start in readout pixels
      int page;
      uint32_t byte;
    } rows[] = {
        {0, 4, 0, 0},               // the picture's top left
        {2, 4, 6, 1},               // phase 6: its page, the byte after
        {3, 4, 0, 1},               // phase 5 has no page: page 0
        {8, 14, 0, 1 + 10 * 352u},  // a whole byte in, ten rows down
        {20, 13, 4, 3 + 9 * 352u},  // phase 4 on row 9
    };
    for (const row &r : rows) {
      SCOPED_TRACE(r.x);
      uint32_t a = 0;
      ASSERT_EQ(img_get_bad_pixel_map_offset(4, r.x, r.y, &a), 0);
      EXPECT_EQ(a, c->page[r.page] + r.byte);
    }
    // Through the shifted page the window's pixel 1 of its row 5 is the
    // picture's pixel 21 of row 9.
    uint32_t a = 0;
    ASSERT_EQ(img_get_bad_pixel_map_offset(4, 20, 8, &a), 0);
    const uint8_t *win = reinterpret_cast<const uint8_t *>(uintptr_t(a));
    EXPECT_EQ(win[5 * pitch], 0x02) << "bit 1: the window's pixel 1";
    EXPECT_EQ(img_get_bad_pixel_map_offset(4, 0, 0, &a), -1) << "rows above the picture are not in the mask";
    EXPECT_EQ(img_get_bad_pixel_map_offset(3, 0, 4, &a), -1) << "mode 3 has no class";
    memset(m, 0, pitch * h);
    img_bpc_build_maps(c);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// Rotated unpacking turns the mask by 180 degrees over the frame: each
// byte's bits reversed, written backwards from the last byte less the row
// padding; the padding of the last row falls before the buffer, and a set
// bit there is an overflow.
TEST(BadPixel, RotatedUnpackTurnsTheFrameOver)
{
  constexpr uint32_t PITCH = 32, ROWS = 3, FRAME_W = 240, PAD = (PITCH * 8 - FRAME_W) / 8;
  std::vector<uint8_t> mask(PITCH * ROWS, 0), packed(64), back(PITCH * ROWS, 0xee);
  auto set = [&](std::vector<uint8_t> &v, uint32_t x, uint32_t y) {
    v[y * PITCH + x / 8] |= uint8_t(1u << (x % 8));
  };
  auto get = [&](const std::vector<uint8_t> &v, uint32_t x, uint32_t y) {
    return v[y * PITCH + x / 8] >> (x % 8) & 1;
  };
  const std::pair<uint32_t, uint32_t> px[] = {{0, 0}, {5, 1}, {239, 2}, {100, 0}};
  for (auto [x, y] : px)
    set(mask, x, y);
  uint32_t len = uint32_t(packed.size());
  ASSERT_EQ(img_bpc_pack(mask.data(), PITCH * 8 * ROWS, packed.data(), &len), 4u);
  uint32_t out = uint32_t(back.size());
  EXPECT_EQ(img_bpc_unpack_rotated(packed.data(), len, back.data(), &out, PAD), 4u);
  EXPECT_EQ(out, PITCH * ROWS) << "every byte decoded";
  int n = 0;
  for (uint32_t y = 0; y < ROWS; y++)
    for (uint32_t x = 0; x < PITCH * 8; x++)
      n += get(back, x, y);
  EXPECT_EQ(n, 4);
  for (auto [x, y] : px)
    EXPECT_TRUE(get(back, FRAME_W - 1 - x, ROWS - 1 - y)) << x << "," << y;
  // A set bit in the last row's padding has nowhere to go.
  set(mask, FRAME_W + 3, ROWS - 1);
  len = uint32_t(packed.size());
  (void)img_bpc_pack(mask.data(), PITCH * 8 * ROWS, packed.data(), &len);
  out = uint32_t(back.size());
  (void)img_bpc_unpack_rotated(packed.data(), len, back.data(), &out, PAD);
  EXPECT_EQ(out, 0u);
}

// The stored mask is unpacked once per orientation: a second unpack keeps
// the mask in memory (and the pages built from it), a changed orientation
// unpacks it again, turned over.
TEST(BadPixel, StoredMaskUnpacksOncePerOrientation)
{
  int code = board_fixture::run([&] {
    boardsvc::start_base_services();  // the pool the masks come from
    std::vector<uint8_t> area(133120, 0);
    ASSERT_EQ(img_bpc_map_init(area.data(), uint32_t(area.size())), 0);
    uint32_t w = 0, h = 0, pitch = 0;
    uint8_t *m = img_bpc_class_mask(0, &w, &h, &pitch);
    ASSERT_NE(m, nullptr);
    memset(m, 0, pitch * h);
    m[10 * pitch + 1] = 0x01;  // pixel (8, 10)
    ASSERT_EQ(img_save_bad_pixel(4), 0);
    memset(m, 0, pitch * h);
    EXPECT_EQ(img_bpc_unpack_mask(4), 0);
    EXPECT_EQ(m[10 * pitch + 1], 0x01) << "unpacked";
    const img_bpc_class_t *c = img_bpc_class_desc(0);
    const uint8_t *p2 = reinterpret_cast<const uint8_t *>(uintptr_t(c->page[2]));
    EXPECT_EQ(p2[10 * pitch + 1], 0x04) << "the shifted pages built";
    m[0] = 0x80;
    EXPECT_EQ(img_bpc_unpack_mask(4), 0);
    EXPECT_EQ(m[0], 0x80) << "the same orientation: not unpacked again";
    img_bpc_set_orientation(1);
    EXPECT_EQ(img_bpc_unpack_mask(4), 0);
    EXPECT_EQ(m[0], 0) << "unpacked again";
    // Pixel (8, 10) turned over the 2592 x 1944 frame.
    uint32_t x = 2592 - 1 - 8, y = 1944 - 1 - 10;
    EXPECT_EQ(m[y * pitch + x / 8] >> (x % 8) & 1, 1);
    img_bpc_set_orientation(0);
    EXPECT_EQ(img_bpc_unpack_mask(4), 0);
    EXPECT_EQ(m[10 * pitch + 1], 0x01);
    memset(m, 0, pitch * h);
    bpc_store_t none{};
    img_bpc_set_info(&none);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// The raw check: bit 15 of every pixel of the window against its mask bit.
TEST(BadPixel, RawCheckComparesBit15WithTheMask)
{
  constexpr uint32_t W = 20, H = 3, STRIDE = 32, PITCH = 4;
  std::vector<uint16_t> raw(STRIDE * H, 0x123);
  std::vector<uint8_t> mask(PITCH * H, 0);
  img_bpc_setup = {};
  img_bpc_setup.width = W, img_bpc_setup.height = H, img_bpc_setup.pitch = PITCH;
  mask[PITCH + 2] = 0x08;  // pixel (19, 1)
  raw[STRIDE + 19] |= 0x8000;
  raw[STRIDE + 25] |= 0x8000;  // beyond the window's width: not looked at
  EXPECT_EQ(img_bpc_check_raw(raw.data(), mask.data()), 0);
  raw[2 * STRIDE] |= 0x8000;
  EXPECT_EQ(img_bpc_check_raw(raw.data(), mask.data()), -1) << "a marked pixel the mask does not hold";
  img_bpc_setup = {};
}

// The verification listing asks a recorder that refuses the raw capture 50
// times, 100 ms apart, and gives up with -1 (not for ever); the preview's
// off half gives the recorder the sensor's video-input set-up of 2048 x
// 1536, mode word 1, 30 fps, which the pipeline's configuration takes.
TEST(BadPixel, TheListingGivesUpAfterFiftyRefusalsAndThePreviewOffSetsTheReadout)
{
  int code = board_fixture::run([&] {
    boardsvc::start_base_services();
    const void *was = mw_ctx.rec_mgr;
    mw_ctx.rec_mgr = &REFUSING;
    raw_asks = 0;
    setups.clear();
    uint32_t t0 = now_ms();
    EXPECT_EQ(img_bpc_save_coordinates(1), -1);
    uint32_t took = now_ms() - t0;
    EXPECT_EQ(raw_asks, 50);
    EXPECT_GE(took, 5000u);
    EXPECT_LT(took, 5500u);
    EXPECT_TRUE(setups.empty()) << "sensor kind 28 lists without a set-up of its own";
    img_vin_config = {};
    EXPECT_EQ(img_bpc_set_preview(0), 0);
    ASSERT_EQ(setups.size(), 1u);
    const img_vin_setup_t want = {IMG_VIN_SETUP_SENSOR, {}, 2048, 1536, 1, 30, {}};
    EXPECT_EQ(memcmp(&setups[0], &want, sizeof want), 0);
    EXPECT_EQ(memcmp(&img_vin_config, &want, sizeof want), 0);
    mw_ctx.rec_mgr = was;
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}
