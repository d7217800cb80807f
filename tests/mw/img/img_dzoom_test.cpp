// The zoom's step sizes and crop for the still tables and the bad-pixel
// windows: video modes read the current video table, the still mode the
// still table, other modes get zeros.
#include <gtest/gtest.h>

#include "mw/img/img_dzoom.h"
#include "peripheral/ov5653.h"

TEST(Dzoom, StepSizesAndCropByMode)
{
  auto le16 = [](const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); };
  const auto *zt = reinterpret_cast<const ov5653_zoom_table_t *>(uintptr_t(img_dzoom_table_for_mode(1)));
  ASSERT_NE(zt, nullptr);
  img_dzoom_set_table(&zt->step[0][0], zt->last_step);
  dzoom_state.cur_step = 10;
  uint16_t v[4] = {9, 9, 9, 9};
  ASSERT_EQ(img_dzoom_get_crop(5, v), 0);
  EXPECT_EQ(v[0], 480);
  EXPECT_EQ(v[1], 274);
  EXPECT_EQ(v[2], 960);
  EXPECT_EQ(v[3], 540);
  ASSERT_EQ(img_dzoom_get_step_sizes(1, 10, v), 0);
  EXPECT_EQ(v[0], 1920) << "the picture, then the step's output";
  EXPECT_EQ(v[1], 1080);
  EXPECT_EQ(v[2], 960);
  EXPECT_EQ(v[3], 540);
  ASSERT_EQ(img_dzoom_get_step_sizes(2, 10, v), 0);
  EXPECT_EQ(v[0] | v[1] | v[2] | v[3], 0) << "no table for mode 2";
  // The still mode: the first still table, whatever the video step.
  const ov5653_zoom_table_t *st = ov5653_zoom_table(OV5653_STILL_MODE);
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(img_dzoom_get_step_sizes(4, 3, v), 0);
  EXPECT_EQ(v[2], le16(st->step[3] + OV5653_ZREC_OUT_W));
  EXPECT_EQ(v[0], le16(st->step[3] + OV5653_ZREC_PIC_W));
  ASSERT_EQ(img_dzoom_get_crop(4, v), 0);
  EXPECT_EQ(v[2], le16(st->step[10] + OV5653_ZREC_CROP_W));
  EXPECT_NE(v[2], 960) << "not the video table's";
  dzoom_state.cur_step = 0;
  img_dzoom_set_table(nullptr, 0);
}
