// The GUI on the screen of the whole firmware: the DSP stand-in's snapshot
// of VOUT 0 (read with Pillow and numpy) shows the OSD's opaque pixels in
// their palette colours wherever the shown OSD buffer has them, on REC's
// preview, on PREC's, on PLAY's screen and on THM's page, with no layer
// switched on by the test.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "app/app_play.h"
#include "app/app_thm.h"
#include "mw/display/display_vxp.h"
#include "sim/models/vout_model.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

// What one screen showed: the snapshot, the OSD buffer beside it and the
// look-up table, as files for the check.
struct screen {
  std::string name, png, osd, clut, reply;
  uint16_t w = 0, h = 0;
  int osd_state = -1;
};

void write_file(const std::string &path, const void *p, size_t n)
{
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  EXPECT_EQ(fwrite(p, 1, n, f), n);
  fclose(f);
}

screen take(const char *name)
{
  screen s;
  s.name = name;
  std::string base = imgdisk::tmp_name((std::string("gui_") + name).c_str());
  s.png = base + ".png", s.osd = base + ".osd", s.clut = base + ".clut";
  (void)dly_tsk(500);  // the screen's repaint reaches the scan
  s.osd_state = VXP_display_get_vout_state(0, 2);
  s.reply = monitor_line("dsp snap " + s.png + " vout");
  osd_view v = shown_osd();
  s.w = v.w, s.h = v.h;
  write_file(s.osd, v.rows.data(), v.rows.size());
  std::vector<uint32_t> clut(256);
  for (int i = 0; i < 256; i++)
    clut[size_t(i)] = vout_model_clut(i);
  write_file(s.clut, clut.data(), clut.size() * 4);
  return s;
}

bool now_in(int app) { return current() == AFW_APP(app) && afw_is_ready() && app_mw_transit_settled(); }
bool settled(int app)
{
  return sdsys::wait_until([&] { return now_in(app); }, 30000);
}

}  // namespace

TEST(ScreenGui, EachApplicationsScreenShowsItsOsdOverThePicture)
{
  board b("64M");
  std::vector<screen> shots;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready());
        ASSERT_TRUE(sdsys::wait_until([] { return VXP_display_get_vout_state(0, 1) == 1; }, 10000));
        shots.push_back(take("rec"));
        // A recording for PLAY and THM.
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(2000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(rec_ready());
        ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
        ASSERT_TRUE(settled(APP_PREC));
        shots.push_back(take("prec"));
        (void)dly_tsk(500);
        ASSERT_TRUE(tap("mode", ">>> open cur play object"));
        ASSERT_TRUE(settled(APP_PLAY));
        // The movie plays: the first down key stops it, the second opens THM.
        shots.push_back(take("play"));
        ASSERT_TRUE(tap("down", "ply_app, on_keypress"));
        ASSERT_TRUE(sdsys::wait_until(
            [] { return now_in(APP_PLAY) && ply_app_state.play_state == PLAY_STATE_STOPPED; }, 20000));
        (void)dly_tsk(300);
        ASSERT_TRUE(tap("down", "[App=THM] - start"));
        ASSERT_TRUE(settled(APP_THM));
        ASSERT_TRUE(sdsys::wait_until([] { return !(thm_app_state.flags & THM_F_BUSY); }, 30000));
        shots.push_back(take("thm"));
      },
      150);
  ASSERT_EQ(log, "");
  ASSERT_EQ(shots.size(), 4u);
  for (const screen &s : shots) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.osd_state, 2) << "the OSD layer is on";
    ASSERT_NE(s.reply.find("snapshot written"), std::string::npos) << s.reply;
    ASSERT_EQ(s.w, 320);
    ASSERT_EQ(s.h, 240);
    std::string out = shell::output(std::string(TEST_SOURCE_DIR) + "/tests/system/screen_osd_check.py " +
                                    s.png + " " + s.osd + " 320 240 " + s.clut + " 2>&1");
    int drawn = -1, matched = -1;
    ASSERT_EQ(sscanf(out.c_str(), "drawn %d matched %d", &drawn, &matched), 2) << out;
    // The screen's icons and texts, in their colours (a clock may tick
    // between the snapshot and the buffer's copy).
    EXPECT_GT(drawn, 200) << out;
    EXPECT_GE(matched, drawn * 98 / 100) << out;
    for (const std::string &f : {s.png, s.osd, s.clut})
      unlink(f.c_str());
  }
}
