// The video layer of VOUT 0 as the applications switch it on the whole
// firmware: PLAY's start shows it (here after it was switched off by hand),
// REC's start hides it until REC's preview runs, and the preview's end
// shows it again.
#include <gtest/gtest.h>

#include <string>

#include "mw/display/display_vxp.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

int video_layer() { return VXP_display_get_vout_state(0, 1); }

TEST(AppLayers, PlayShowsTheVideoLayerAndRecHidesItUntilItsPreview)
{
  board b("64M");
  bool shown_by_rec = false, shown_by_play = false, hidden_in_rec_start = false, shown_after = false;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready());
        shown_by_rec = sdsys::wait_until([] { return video_layer() == 1; }, 10000);
        ASSERT_EQ(VXP_display_disable_layer(1), 0);
        ASSERT_EQ(video_layer(), 0);
        ASSERT_TRUE(tap("playback", "ply_app.on_start"));
        shown_by_play = sdsys::wait_until([] { return video_layer() == 1; }, 5000);
        // Back to REC: the layer goes off at its start and on at its
        // preview's end.
        uint32_t from = printk_ctrl.in_off;
        (void)monitor_command(
            "key mode tap", [](void *, const char *) {}, nullptr);
        ASSERT_TRUE(sdsys::wait_until(
            [&] {
              std::string since = ring_since(from);
              if (since.find("rec_app.on_start") != std::string::npos && video_layer() == 0)
                hidden_in_rec_start = true;
              return since.find("rec_app.preview end.") != std::string::npos;
            },
            30000))
            << ring_since(from);
        shown_after = sdsys::wait_until([] { return video_layer() == 1; }, 5000);
      },
      120);
  ASSERT_EQ(log, "");
  EXPECT_TRUE(shown_by_rec) << "REC's preview shows the layer";
  EXPECT_TRUE(shown_by_play) << "PLAY's start shows the layer";
  EXPECT_TRUE(hidden_in_rec_start) << "REC's start hides the layer";
  EXPECT_TRUE(shown_after) << "REC's preview shows it again";
}

}  // namespace
