// The AE's gain sweep on the whole board: with the AE mode set to the
// sweep of the first EV, the kernel writes each gain position of the sweep
// to the sensor model, whose gain registers walk one coarse gain step (1/16
// EV) every eight fine positions of four periods each, from the least gain
// up.
#include <math.h>

#include <vector>

#include "mw/img/aaa.h"
#include "mw/img/board/board_preview.h"
#include "peripheral/ov5653.h"
#include "sim/models/ov5653_model.h"

TEST(AaaBoard, GainSweepWalksTheSensorGainOneStepPerEightPositions)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("sweep_scene.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 6 -pix_fmt "
                        "yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  int preview = -9;
  std::vector<uint16_t> entry;
  std::vector<uint32_t> gain;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = imgboard::enter_preview();
        (void)dly_tsk(1000);
        aaa_set_ae_param(AAA_AE_PARAM_AGC_SWEEP, 1);
        for (int n = 0; n < 150; n++) {
          (void)dly_tsk(33);
          entry.push_back(ov5653_state.gain_entry);
          gain.push_back(ov5653_model_gain_q10());
        }
        aaa_set_ae_param(0, 0);
        (void)mw_rec_transit(STM_IDLE, imgboard::AV_WAIT);
      },
      [](const sdsys::result &) {});
  ASSERT_EQ(preview, 0);
  ASSERT_EQ(entry.size(), 150u);
  // From the sweep's start at the least gain: the gain index falls by one
  // at a time, each held for about 8 positions x 4 periods.
  size_t first = 0;
  while (first < entry.size() && entry[first] != 96)
    first++;
  ASSERT_LT(first, 20u) << "the sweep starts at the least gain";
  std::vector<size_t> changes;
  for (size_t i = first + 1; i < entry.size(); i++) {
    ASSERT_LE(entry[i], entry[i - 1]) << "period " << i;
    ASSERT_GE(entry[i] + 1, entry[i - 1]) << "one gain step at a time, period " << i;
    if (entry[i] != entry[i - 1])
      changes.push_back(i);
  }
  ASSERT_GE(changes.size(), 3u);
  for (size_t k = 1; k < changes.size(); k++)
    EXPECT_NEAR(double(changes[k] - changes[k - 1]), 32.0, 6.0) << "step " << k;
  // The sensor model's gain registers follow: the gain rises by 2^(1/16) a
  // step.
  ASSERT_GT(gain[first], 0u);
  double steps = double(entry[first] - entry.back());
  EXPECT_NEAR(double(gain.back()) / gain[first], pow(2.0, steps / 16.0), 0.03 * steps + 0.02);
  unlink(img.c_str());
  unlink(clip.c_str());
}
