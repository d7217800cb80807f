// The black level of the video input: the caller's offsets plus the
// calibrated ones of the set in force go into the four registers in the
// order of the sensor's Bayer pattern and read back in the caller's order;
// the calibrated offsets come from a sweep record's video and still
// levels. The sweep's measure is the largest Bayer average of the frame's
// centre half, negated.
#include <gtest/gtest.h>

#include <vector>

#include "chip/vin.h"
#include "mw/img/img_black.h"
#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"
#include "sim/models/board_fixture.h"
#include "sim/models/vin_model.h"

namespace {

int16_t reg(int i) { return int16_t(uint16_t(vin_model_peek(VIN_REG_4C + 4u * uint32_t(i)) << 1) >> 1); }

TEST(BlackLevel, OffsetsGoToTheRegistersByBayerOrderWithTheCalibratedOnes)
{
  int code = board_fixture::run([] {
    ov5653_status_t st{};
    ASSERT_EQ(ov5653_get_status(&st), 0);
    ASSERT_EQ(st.bayer, 1) << "this sensor's pattern keeps the caller's order";
    const int16_t off[4] = {10, 20, 30, 40};
    img_config.mode = IMG_MODE_VIDEO;
    ASSERT_EQ(img_set_black_level(off), 0);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(reg(i), off[i]) << i;
    // A sweep record: video level -37, still level -50.
    int16_t rec[IMG_BLC_LEVELS] = {};
    rec[0] = -37;
    rec[IMG_BLC_STILL_AT] = -50;
    ASSERT_EQ(img_set_black_level_cal(rec), 0);
    int16_t back[4];
    ASSERT_EQ(img_get_black_level(back), 0);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(back[i], off[i] - 37) << "the video set's offsets added";
    img_config.mode = IMG_MODE_STILL;
    ASSERT_EQ(img_set_black_level(off), 0);
    ASSERT_EQ(img_get_black_level(back), 0);
    EXPECT_EQ(back[3], 40 - 50) << "in still capture the still set's";
    int16_t kept[4];
    img_get_black_level_stored(kept);
    EXPECT_EQ(kept[2], 30) << "the caller's offsets are kept without the calibrated ones";
    const int16_t zero[IMG_BLC_LEVELS] = {};
    ASSERT_EQ(img_set_black_level_cal(zero), 0);
    img_config.mode = IMG_MODE_IDLE;
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(BlackLevel, SweepMeasureIsTheLargestCentreAverageNegated)
{
  // A 16 x 8 frame, rows 40 bytes apart: the centre half is rows 2..5 and
  // columns 4..11, the border is bright and must not count.
  constexpr uint32_t W = 16, H = 8, PITCH = 40;
  std::vector<uint16_t> raw(PITCH / 2 * H, 4000);
  for (uint32_t y = 2; y < 6; y++)
    for (uint32_t x = 4; x < 12; x++)
      raw[y * PITCH / 2 + x] = uint16_t(0xf000 | (10 + (x & 1) + 2 * (y & 1) + (x == 5 && y == 3 ? 4 : 0)));
  uint32_t m[4];
  img_blc_centre_means(raw.data(), W, H, PITCH, m);
  // Eight cells; P11 has one sample 4 above: (8 x 13 + 4 + 4) / 8 = 14.
  EXPECT_EQ(m[0], 10u);
  EXPECT_EQ(m[1], 11u);
  EXPECT_EQ(m[2], 12u);
  EXPECT_EQ(m[3], 14u);
  EXPECT_EQ(img_blc_level_of(m), -14);
}

}  // namespace
