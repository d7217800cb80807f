// QVIEW on the whole firmware, entered from REC as after a recording: the
// newest still of the card is shown through the photo object (its decoded
// picture as ffmpeg decodes the file) with the middleware in the photo
// player, the left key goes back to REC; the delete key opens DELETE, whose
// leave key returns to QVIEW, which, started again for the file it shows,
// goes back to REC at once; confirming DELETE with the choice moved to yes
// deletes the file (mdir no longer lists it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_delete.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "mw/mw_dmf.h"
#include "peripheral/hmi.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

constexpr uint32_t K_LEFT = HMI_EV_KEY_PRESS(HMI_KEY_L), K_RIGHT = HMI_EV_KEY_PRESS(HMI_KEY_R);
constexpr uint32_t K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET);

// On the application task: QVIEW over the current application.
void to_qview(int why)
{
  if (why == 2)
    return;
  (void)app_timer_unsubscribe(1, to_qview);
  afw_switch_to(AFW_APP(APP_QVIEW));
}

bool settled(int app) { return current() == AFW_APP(app) && afw_is_ready() && app_mw_transit_settled(); }

// A key word posted as the key filter posts it, waited for until the
// application that should take it is current.
bool key_to(uint32_t word, int app)
{
  (void)hmi_post_event(word);
  return sdsys::wait_until([&] { return settled(app); }, 20000);
}

// REC back in its preview since the console offset from (its state record
// keeps the preview state of its last run until the new one is reached).
bool rec_preview_since(uint32_t from)
{
  return sdsys::wait_until(
      [&] { return ring_since(from).find("[App=REC] - on_preview") != std::string::npos && !afw_is_busy(); },
      20000);
}

}  // namespace

TEST(Qview, TheNewestStillIsShownAndTheKeysLeadBackOrToDelete)
{
  board b("256M");
  std::string dir = imgdisk::tmp_name("qview"), out;
  ASSERT_EQ(imgdisk::sh("mkdir -p " + dir + " && for i in 1 2; do ffmpeg -v error -y -f lavfi -i " +
                            "testsrc2=size=320x240:rate=1 -vf \"select=eq(n\\,$i)\" -frames:v 1 " +
                            "-pix_fmt yuvj420p " + dir + "/FILE000$i.JPG || exit 1; done && mmd -i " + b.img +
                            " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + b.img + " " + dir +
                            "/FILE000* ::/DCIM/100MEDIA/",
                        &out),
            0)
      << out;
  std::string shown_md5, view_log, again_log;
  uint8_t view_state = 0;
  bool back_by_left = false, in_delete = false, back_after_leave = false, deleted_back = false;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        // The newest file current, as REC leaves it after a recording.
        uint16_t name[64];
        (void)VXP_dmf_get_last_file(3, name, 64);
        size_t before = dsp_test::decoded_md5s().size();
        uint32_t from = printk_ctrl.in_off;
        ASSERT_EQ(app_timer_subscribe(1, to_qview), 0);
        ASSERT_TRUE(sdsys::wait_until(
            [&] { return settled(APP_QVIEW) && dsp_test::decoded_md5s().size() > before; }, 20000))
            << ring_since(from);
        (void)dly_tsk(300);
        shown_md5 = dsp_test::decoded_md5s().back();
        view_state = qview_app_state.mw.cur_mw;
        view_log = ring_since(from);
        from = printk_ctrl.in_off;
        back_by_left = key_to(K_LEFT, APP_REC);

        // QVIEW again, once REC's preview is back; the delete key opens
        // DELETE, its leave key returns to QVIEW, which goes back to REC for
        // the same file.
        ASSERT_TRUE(rec_preview_since(from));
        ASSERT_EQ(app_timer_subscribe(1, to_qview), 0);
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_QVIEW); }, 20000));
        (void)dly_tsk(300);
        in_delete = key_to(APP_KEY_DELETE, APP_DELETE);
        from = printk_ctrl.in_off;
        back_after_leave = key_to(APP_KEY_DELETE, APP_REC);
        again_log = ring_since(from);

        // Once more, and this time the file is deleted.
        ASSERT_TRUE(rec_preview_since(from));
        ASSERT_EQ(app_timer_subscribe(1, to_qview), 0);
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_QVIEW); }, 20000));
        (void)dly_tsk(300);
        ASSERT_TRUE(key_to(APP_KEY_DELETE, APP_DELETE));
        (void)hmi_post_event(K_RIGHT);
        (void)dly_tsk(300);
        (void)hmi_post_event(K_SET);
        deleted_back = sdsys::wait_until(
            [] { return current() != AFW_APP(APP_DELETE) && afw_is_ready() && app_mw_transit_settled(); },
            20000);
        (void)dly_tsk(1000);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_NE(view_log.find("@@@ cur file=D:\\DCIM\\100MEDIA\\FILE0002.JPG"), std::string::npos) << view_log;
  EXPECT_EQ(view_state, 7) << "the photo player";
  EXPECT_EQ(shown_md5 + "\n", shell::output("ffmpeg -v error -i " + dir +
                                            "/FILE0002.JPG -f framemd5 - | tail -1 | awk '{print $NF}'"));
  EXPECT_TRUE(back_by_left);
  EXPECT_TRUE(in_delete);
  EXPECT_TRUE(back_after_leave) << again_log;
  EXPECT_NE(again_log.find("fdel_leave"), std::string::npos) << again_log;
  EXPECT_NE(again_log.find("pop app[App=QVIEW] from stack"), std::string::npos) << again_log;
  EXPECT_TRUE(deleted_back);
  ASSERT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "::/DCIM/100MEDIA/FILE0001.JPG\n") << "the viewed still is deleted";
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img + " 2>&1", &out), 0) << out;
  (void)imgdisk::sh("rm -rf " + dir, &out);
}

// The camera's own movie in QVIEW: opened on its first picture through the
// movie object with the middleware in the video player; the set key plays
// it to its end, every picture one of ffmpeg's decode of the file, and
// QVIEW takes the end word.
TEST(Qview, TheNewestMoviePlaysOnTheSetKeyToItsEnd)
{
  board b("256M");
  std::string view_log;
  std::vector<std::string> shown;
  uint8_t view_state = 0;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(1500);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
        uint16_t name[64];
        (void)VXP_dmf_get_last_file(3, name, 64);
        uint32_t from = printk_ctrl.in_off;
        ASSERT_EQ(app_timer_subscribe(1, to_qview), 0);
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_QVIEW); }, 20000)) << ring_since(from);
        (void)dly_tsk(500);
        view_state = qview_app_state.mw.cur_mw;
        size_t before = dsp_test::decoded_md5s().size();
        (void)hmi_post_event(K_SET);
        ASSERT_TRUE(sdsys::wait_until(
            [&] { return ring_since(from).find("[App=QVIEW] - on_ply_eos") != std::string::npos; }, 30000))
            << ring_since(from);
        shown.assign(dsp_test::decoded_md5s().begin() + long(before), dsp_test::decoded_md5s().end());
        view_log = ring_since(from);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_NE(view_log.find("@@@ cur file=D:\\DCIM\\100MEDIA\\FILE0001.MP4"), std::string::npos) << view_log;
  EXPECT_EQ(view_state, 7) << "the video player";
  std::string out, mp4 = imgdisk::tmp_name("qview.mp4");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.MP4 " + mp4, &out), 0) << out;
  std::string ref = shell::output("ffmpeg -v error -i " + mp4 + " -map 0:v -f framemd5 - | grep -v '^#'");
  ASSERT_GE(shown.size(), 10u) << "the movie played";
  for (const std::string &m : shown)
    EXPECT_NE(ref.find(m), std::string::npos) << m << " is no picture of the file";
  unlink(mp4.c_str());
}
