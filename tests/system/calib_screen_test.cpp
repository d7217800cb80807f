// The calibration countdown on the screen of the whole firmware: a card
// with a calibration script puts REC's preview into the calibration mode,
// and the once-a-second countdown shows its frame with "Processing......"
// and the steps 3, 2 and 1 in turn, then the command's result in the
// success colour where the steps were, each read from VOUT 0's OSD buffer
// (the palette indexes the GUI drew) after the step's refresh.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "system/app_board.h"

using namespace appboard;

namespace {

// The countdown's places in the layout.
constexpr int FRAME_X0 = 20, FRAME_Y0 = 60, FRAME_X1 = 299, FRAME_Y1 = 187;
constexpr int TITLE_Y0 = 68, TITLE_Y1 = 95, STEP_Y0 = 100, STEP_Y1 = 179, TEXT_X0 = 28, TEXT_X1 = 291;
constexpr uint8_t BORDER = 236, TEXT = 15, TEXT_OK = 0x0c;

int count(const osd_view &v, int x0, int y0, int x1, int y1, uint8_t index)
{
  int n = 0;
  for (int y = y0; y <= y1 && y < v.h; y++)
    for (int x = x0; x <= x1 && x < v.w; x++)
      n += v.rows[size_t(y) * v.w + size_t(x)] == index;
  return n;
}

std::vector<uint8_t> band(const osd_view &v, int y0, int y1)
{
  std::vector<uint8_t> b;
  for (int y = y0; y <= y1 && y < v.h; y++)
    b.insert(b.end(), v.rows.begin() + long(y) * v.w + TEXT_X0, v.rows.begin() + long(y) * v.w + TEXT_X1 + 1);
  return b;
}

}  // namespace

TEST(CalibScreen, TheCountdownShowsItsFrameAndStepsAndThenTheResult)
{
  board b("256M");
  std::string out, txt = imgdisk::tmp_name("calib.txt");
  ASSERT_EQ(imgdisk::sh("printf 'cal status wb\\r\\n' > " + txt + " && mcopy -i " + b.img + " " + txt +
                            " ::/calib.txt",
                        &out),
            0)
      << out;
  std::map<int, osd_view> at;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(sdsys::wait_until([] { return current() == AFW_APP(APP_REC) && afw_is_ready(); }, 60000));
        uint32_t from = printk_ctrl.in_off;
        // Each step as the screen shows it: the handler's line, then the
        // refresh that follows the tick.
        for (int n : {6, 5, 3, 1, 0}) {
          std::string line = n ? "calib_timer_handler:" + std::to_string(n)
                               : "Calibration site status is finished";
          ASSERT_TRUE(
              sdsys::wait_until([&] { return ring_since(from).find(line) != std::string::npos; }, 20000))
              << line << ring_since(from);
          (void)dly_tsk(300);
          at[n] = shown_osd();
        }
      },
      150);
  ASSERT_EQ(log, "");
  for (auto &[n, v] : at)
    ASSERT_EQ(v.rows.size(), 320u * 240u) << n;
  // Before: no frame. From 5 on: the frame's border all round, the title's
  // text and the step in the middle; 3 and 1 show other steps, and the
  // result the command's status line in the success colour.
  EXPECT_EQ(count(at[6], FRAME_X0, FRAME_Y0, FRAME_X1, FRAME_Y0, BORDER), 0);
  EXPECT_EQ(count(at[6], TEXT_X0, TITLE_Y0, TEXT_X1, STEP_Y1, TEXT), 0);
  for (int n : {5, 3, 1, 0}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(count(at[n], FRAME_X0, FRAME_Y0, FRAME_X1, FRAME_Y0, BORDER), FRAME_X1 - FRAME_X0 + 1);
    EXPECT_EQ(count(at[n], FRAME_X0, FRAME_Y1, FRAME_X1, FRAME_Y1, BORDER), FRAME_X1 - FRAME_X0 + 1);
    EXPECT_GT(count(at[n], TEXT_X0, TITLE_Y0, TEXT_X1, TITLE_Y1, TEXT), 50) << "Processing......";
  }
  for (int n : {5, 3, 1})
    EXPECT_GT(count(at[n], TEXT_X0, STEP_Y0, TEXT_X1, STEP_Y1, TEXT), 20) << "step at " << n;
  EXPECT_NE(band(at[5], STEP_Y0, STEP_Y1), band(at[3], STEP_Y0, STEP_Y1));
  EXPECT_NE(band(at[3], STEP_Y0, STEP_Y1), band(at[1], STEP_Y0, STEP_Y1));
  EXPECT_EQ(band(at[5], TITLE_Y0, TITLE_Y1), band(at[1], TITLE_Y0, TITLE_Y1));
  EXPECT_EQ(count(at[1], TEXT_X0, STEP_Y0, TEXT_X1, STEP_Y1, TEXT_OK), 0);
  EXPECT_GT(count(at[0], TEXT_X0, STEP_Y0, TEXT_X1, STEP_Y1, TEXT_OK), 200) << "the result line";
  EXPECT_EQ(count(at[0], TEXT_X0, STEP_Y0, TEXT_X1, STEP_Y1, TEXT), 0);

  unlink(txt.c_str());
}
