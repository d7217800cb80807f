// advthm on the whole firmware with three stills on the card (ffmpeg's,
// copied with mcopy): the strip around the second file leaves its outer
// slots empty and opens on the player; the next-file key moves it to the
// last file and stops there, the previous-file key back to the first file
// and stops there; a still in the middle has no auto preview; the set key
// opens PLAY.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_advthm.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/rct/rct.h"
#include "fio/ff/ff.h"
#include "mw/play/mw_play.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "peripheral/hmi.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

constexpr uint32_t K_NEXT = HMI_EV_KEY_PRESS(HMI_KEY_L), K_PREV = HMI_EV_KEY_PRESS(HMI_KEY_R);
constexpr uint32_t K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET), K_AUTO = HMI_EV_KEY_PRESS(HMI_KEY_UP);

std::string narrow(const uint16_t *w)
{
  std::string s;
  for (; *w; w++)
    s += char(*w);
  return s;
}

// The strip's slots as the file names' last eight characters, "-" for none.
std::string strip()
{
  std::string out;
  for (const auto &slot : advthm_state.slots) {
    std::string n = narrow(slot);
    out += (n.empty() ? "-" : n.substr(n.size() > 12 ? n.size() - 12 : 0)) + " ";
  }
  return out;
}

// On the application task: the second file current, then advthm.
void to_advthm(int why)
{
  if (why == 2)
    return;
  (void)app_timer_unsubscribe(1, to_advthm);
  uint16_t name[64];
  (void)mw_str_to_wcs(name, "D:\\DCIM\\100MEDIA\\FILE0002.JPG");
  (void)VXP_dmf_set_cur_file(3, mw_cmd_arg(name));
  afw_switch_to(AFW_APP(APP_ADVTHM));
}

bool strip_settled() { return current() == AFW_APP(APP_ADVTHM) && !advthm_state.busy && afw_is_ready(); }

TEST(Advthm, TheStripMovesByOneFileAndStopsAtTheEnds)
{
  board b("256M");
  std::string out, dir = imgdisk::tmp_name("advthm");
  ASSERT_EQ(imgdisk::sh("mkdir -p " + dir + " && for i in 1 2 3; do ffmpeg -v error -y -f lavfi -i " +
                            "testsrc=size=320x240:rate=1 -frames:v 1 -pix_fmt yuvj420p " + dir +
                            "/FILE000$i.JPG || exit 1; done && mmd -i " + b.img +
                            " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + b.img + " " + dir + "/FILE0001.JPG " +
                            dir + "/FILE0002.JPG " + dir + "/FILE0003.JPG ::/DCIM/100MEDIA/",
                        &out),
            0)
      << out;
  (void)imgdisk::sh("rm -rf " + dir, &out);
  std::vector<std::string> strips;
  int total = 0, still_preview = 0;
  bool opened = false, in_play = false;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready());
        ASSERT_EQ(app_timer_subscribe(1, to_advthm), 0);
        opened = sdsys::wait_until(
            [] {
              return strip_settled() &&
                     ring_since(0).find("advthm_app.on_open_complete") != std::string::npos;
            },
            20000);
        total = advthm_state.total;
        strips.push_back(strip());
        for (uint32_t key : {K_NEXT, K_NEXT, K_PREV, K_PREV, K_PREV}) {
          (void)hmi_post_event(key);
          (void)dly_tsk(300);
          ASSERT_TRUE(sdsys::wait_until(strip_settled, 20000)) << strip();
          strips.push_back(strip());
        }
        still_preview = advthm_preview_step();
        (void)hmi_post_event(K_SET);
        in_play = sdsys::wait_until([] { return current() == AFW_APP(APP_PLAY); }, 20000);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_TRUE(opened);
  EXPECT_EQ(total, 3);
  ASSERT_EQ(strips.size(), 6u);
  EXPECT_EQ(strips[0], "- FILE0001.JPG FILE0002.JPG FILE0003.JPG - ");
  EXPECT_EQ(strips[1], "FILE0001.JPG FILE0002.JPG FILE0003.JPG - - ");
  EXPECT_EQ(strips[2], strips[1]) << "the last file stays in the middle";
  EXPECT_EQ(strips[3], strips[0]);
  EXPECT_EQ(strips[4], "- - FILE0001.JPG FILE0002.JPG FILE0003.JPG ");
  EXPECT_EQ(strips[5], strips[4]) << "the first file stays in the middle";
  EXPECT_EQ(still_preview, -1) << "a still in the middle has no preview";
  EXPECT_TRUE(in_play);
}

// On the application task: the only file current, then advthm.
void to_advthm_on_movie(int why)
{
  if (why == 2)
    return;
  (void)app_timer_unsubscribe(1, to_advthm_on_movie);
  afw_switch_to(AFW_APP(APP_ADVTHM));
}

// The auto preview on the camera's own movie of about three seconds: the
// up key switches it on, and each second the middle slot's position moves
// 1000 ms on, back to 500 once it would pass the movie's duration.
TEST(Advthm, TheAutoPreviewStepsAMovieBySecondsAndStartsOver)
{
  board b("256M");
  std::vector<int> seen;
  bool opened = false;
  uint32_t duration = 0;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready());
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(3000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(rec_ready());
        ASSERT_EQ(app_timer_subscribe(1, to_advthm_on_movie), 0);
        opened = sdsys::wait_until([] { return strip_settled() && advthm_state.slots[2][0] != 0; }, 20000);
        ASSERT_TRUE(opened) << strip();
        duration = advthm_state.middle_ms;
        (void)hmi_post_event(K_AUTO);
        seen.push_back(advthm_state.preview_ms[2]);
        for (int i = 0; i < 90; i++) {
          (void)dly_tsk(100);
          int v = advthm_state.preview_ms[2];
          if (v != seen.back())
            seen.push_back(v);
        }
        (void)hmi_post_event(K_AUTO);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_TRUE(opened);
  ASSERT_GT(duration, 2500u) << "a movie of about three seconds";
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], 500);
  bool wrapped = false;
  for (size_t i = 1; i < seen.size(); i++) {
    int want = uint32_t(seen[i - 1] + 1000) > duration ? 500 : seen[i - 1] + 1000;
    EXPECT_EQ(seen[i], want) << "step " << i << " of a " << duration << " ms movie";
    wrapped = wrapped || seen[i] == 500;
  }
  EXPECT_TRUE(wrapped) << "the position starts over";
}

// A movie the camera cannot play shows the read-only drive's invalid
// picture: the camera's own 1080-line recording (1440 or 1920 wide) on a core of 162 MHz
// passes "Z:\invalid.jpg" to the player in its place (and has no auto
// preview), while the strip keeps the movie's name; at the camera's own
// clock the same movie goes to the player itself. The picture is a JPEG of
// the read-only drive.
TEST(Advthm, AMovieTheCameraCannotPlayShowsTheInvalidPicture)
{
  board b("256M");
  std::string slow_name, slow_slot, fast_name, said;
  int slow_preview = 0;
  uint8_t soi[2] = {};
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready());
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(2000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(rec_ready());
        ASSERT_EQ(rct_change_core_freq(162000000), 162000000u);
        uint32_t from = printk_ctrl.in_off;
        ASSERT_EQ(app_timer_subscribe(1, to_advthm_on_movie), 0);
        ASSERT_TRUE(sdsys::wait_until(
            [] {
              return strip_settled() && advthm_state.slots[2][0] != 0 &&
                     ring_since(0).find("advthm_app.on_open_complete") != std::string::npos;
            },
            20000))
            << strip();
        said = ring_since(from);
        slow_name = narrow(vxp_play_ctx.names[0]);
        slow_slot = narrow(advthm_state.slots[2]);
        slow_preview = advthm_preview_step();
        (void)rct_change_core_freq(216000000);
        uint32_t again = printk_ctrl.in_off;
        (void)hmi_post_event(0x00000008u);  // the thumbnail state: the strip again
        ASSERT_TRUE(sdsys::wait_until(
            [&] {
              return strip_settled() &&
                     ring_since(again).find("advthm_app.on_open_complete") != std::string::npos;
            },
            20000));
        fast_name = narrow(vxp_play_ctx.names[0]);
        ff_set_code_mode(FF_CODE_8BIT);
        ff_file_t *f = ff_fopen("Z:\\invalid.jpg", "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ff_fread(soi, 1, 2, f), 2u);
        (void)ff_fclose(f);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_EQ(slow_name, "Z:\\invalid.jpg");
  EXPECT_EQ(slow_slot, "D:\\DCIM\\100MEDIA\\FILE0001.MP4");
  EXPECT_NE(said.find("too low"), std::string::npos) << said;
  EXPECT_EQ(slow_preview, -1) << "no preview of a movie shown as the picture";
  EXPECT_EQ(fast_name, slow_slot);
  EXPECT_EQ(soi[0], 0xff);
  EXPECT_EQ(soi[1], 0xd8);
}

}  // namespace
