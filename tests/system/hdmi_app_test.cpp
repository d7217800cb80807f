// A TV on the HDMI cable with the whole firmware: PLAY shows a photo on the
// LCD, the plug moves the display to HDMI in the TV's 1080i mode (the sink
// receives it, `hdmi status`) and PLAY shows the photo again there, as
// ffmpeg decodes it; THM then pages on the TV with the HD windows, and the
// unplug takes the page back to the LCD, whose windows THM had already
// given the display (the panel's set, not the display's default cells).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_play.h"
#include "app/app_sys.h"
#include "app/app_thm.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "sim/board/monitor.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

void reply(void *ctx, const char *line) { *static_cast<std::string *>(ctx) += std::string(line) + "\n"; }

// A monitor command, its reply waited for (it comes at the board's next
// dispatch point).
std::string monitor(const std::string &line)
{
  static std::string out;
  out.clear();
  (void)monitor_command(line.c_str(), reply, &out);
  for (int i = 0; i < 500 && out.empty(); i++)
    (void)dly_tsk(10);
  return out;
}

display_dev_rec_t vout0()
{
  display_dev_rec_t d{};
  (void)mw_disp_cmd_get_device(0, &d);
  return d;
}

bool settled(int app) { return current() == AFW_APP(app) && afw_is_ready() && app_mw_transit_settled(); }

// The OSD size the current configuration of VOUT 0 names (1 with a record
// of its own, 0 with the output's full size).
int osd_size_of_config(display_wh_t *wh) { return mw_display_cmd(MW_DISP_GET_OSD_SIZE, 0, mw_cmd_arg(wh)); }

std::string rects(const display_dev_rec_t &d)
{
  std::string s;
  for (uint32_t i = 0; i < d.rect_count && i < 6; i++)
    s += std::to_string(d.rect[i].x) + "," + std::to_string(d.rect[i].y) + " " + std::to_string(d.rect[i].w) +
         "x" + std::to_string(d.rect[i].h) + ";";
  return s;
}

}  // namespace

TEST(HdmiApp, ThePlugMovesPlayAndThmToTheTvAndTheUnplugBack)
{
  board b("256M");
  std::string dir = imgdisk::tmp_name("hdmi_app"), out;
  std::string make = "mkdir -p " + dir + " && for i in 1 2 3; do ffmpeg -v error -y -f lavfi -i " +
                     "testsrc2=size=320x240:rate=1 -vf \"select=eq(n\\,$i)\" -frames:v 1 -pix_fmt yuvj420p " +
                     dir + "/FILE000$i.JPG || exit 1; done && mmd -i " + b.img +
                     " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + b.img + " " + dir +
                     "/FILE000* ::/DCIM/100MEDIA/";
  ASSERT_EQ(imgdisk::sh(make, &out), 0) << out;
  const std::string tv = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/hdmi_tv.bin";

  display_dev_rec_t lcd_before{}, on_tv{}, thm_tv{}, thm_lcd{};
  std::string status, plug_log, reshown_md5;
  uint8_t output = 0xff;
  osd_view play_lcd, play_tv;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        lcd_before = vout0();
        // REC, PREC, PLAY: the newest photo on the LCD.
        ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_PREC) && !afw_is_busy(); }, 10000));
        (void)dly_tsk(500);
        ASSERT_TRUE(tap("mode", ">>> open cur play object"));
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_PLAY); }, 20000));
        ASSERT_TRUE(sdsys::wait_until([] { return !dsp_test::decoded_md5s().empty(); }, 10000));

        (void)dly_tsk(300);
        play_lcd = shown_osd();
        size_t before = dsp_test::decoded_md5s().size();
        uint32_t from = printk_ctrl.in_off;
        EXPECT_NE(monitor("hdmi plug " + tv).find("plugged"), std::string::npos);
        ASSERT_TRUE(sdsys::wait_until(
            [&] { return sys_status.display_output == 2 && dsp_test::decoded_md5s().size() > before; },
            15000))
            << ring_since(from);
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_PLAY); }, 20000));
        (void)dly_tsk(300);
        plug_log = ring_since(from);
        reshown_md5 = dsp_test::decoded_md5s().back();
        on_tv = vout0();
        play_tv = shown_osd();
        status = monitor("hdmi status");

        // THM on the TV: its page's windows; then the cable out.
        ASSERT_TRUE(tap("down", "[App=THM] - start"));
        ASSERT_TRUE(
            sdsys::wait_until([] { return settled(APP_THM) && !(thm_app_state.flags & THM_F_BUSY); }, 30000));
        (void)dly_tsk(300);
        thm_tv = vout0();
        EXPECT_NE(monitor("hdmi unplug").find("unplugged"), std::string::npos);
        ASSERT_TRUE(sdsys::wait_until([] { return sys_status.display_output == 0; }, 15000));
        (void)dly_tsk(500);
        thm_lcd = vout0();
        output = sys_status.display_output;
      },
      150);
  ASSERT_EQ(log, "");
  // The start-up set the LCD up in the panel's mode.
  EXPECT_EQ(lcd_before.cfg.type, uint32_t(VOUT_DEV_LCD));
  EXPECT_EQ(lcd_before.cfg.mode, 0x26u);
  // On the plug: HDMI 1080i (mode 3) and the photo again, as ffmpeg
  // decodes it.
  EXPECT_EQ(on_tv.cfg.type, uint32_t(VOUT_DEV_HDMI)) << plug_log;
  EXPECT_EQ(on_tv.cfg.mode, 3u);
  EXPECT_EQ(on_tv.full_w, 1920);
  EXPECT_NE(status.find("HDMI 1920x1080i"), std::string::npos) << status;
  EXPECT_NE(status.find(", AVI 82 02 0d "), std::string::npos) << status;
  EXPECT_NE(plug_log.find("pb_file_change, option = 0, draw = 0"), std::string::npos) << plug_log;
  // The GUI keeps its layouts' size on the TV (no software scaling) and
  // draws PLAY's screen there as it did on the panel.
  EXPECT_EQ(play_tv.w, 320);
  EXPECT_EQ(play_tv.h, 240);
  EXPECT_TRUE(play_tv.rows == play_lcd.rows) << "PLAY's screen on the TV is the panel's";
  EXPECT_EQ(reshown_md5 + "\n", shell::output("ffmpeg -v error -i " + dir +
                                              "/FILE0003.JPG -f framemd5 - | tail -1 | awk '{print $NF}'"));
  // THM's HD windows on the TV, the panel's on the LCD after the unplug.
  EXPECT_EQ(thm_tv.cfg.type, uint32_t(VOUT_DEV_HDMI));
  EXPECT_EQ(rects(thm_tv),
            "46,129 368x207;460,129 368x207;872,129 368x207;46,369 368x207;460,369 368x207;872,369 368x207;");
  EXPECT_EQ(output, 0);
  EXPECT_EQ(thm_lcd.cfg.type, uint32_t(VOUT_DEV_LCD));
  EXPECT_EQ(thm_lcd.cfg.mode, 0x26u);
  EXPECT_EQ(rects(thm_lcd),
            "11,42 92x69;114,42 92x69;217,42 92x69;11,122 92x69;114,122 92x69;217,122 92x69;");
  (void)imgdisk::sh("rm -rf " + dir, &out);
}

// The camera's own 1080p recording, played on the TV: PLAY's movie object
// takes the display mode of its width (1920 progressive: the TV system's
// third HD id, 720p, which the TV takes), and the movie plays there, every
// shown picture one of ffmpeg's decoded frames of the file.
TEST(HdmiApp, AMovieOnTheTvPlaysInTheModeOfItsWidth)
{
  board b("256M");
  const std::string tv = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/hdmi_tv.bin";
  display_dev_rec_t before{}, playing{};
  std::vector<std::string> shown_md5s;
  std::string log_play;
  uint8_t asked = 0;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        EXPECT_NE(monitor("hdmi plug " + tv).find("plugged"), std::string::npos);
        ASSERT_TRUE(sdsys::wait_until([] { return sys_status.display_output == 2; }, 15000));
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_REC) && !afw_is_busy(); }, 20000));
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(1000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
        before = vout0();
        size_t shown = dsp_test::decoded_md5s().size();
        uint32_t from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("playback", ">>> open cur play object"));
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_PLAY); }, 20000));
        // Opened on its first picture; the set key plays it.
        ASSERT_TRUE(tap("set", "START profile ply time"));
        ASSERT_TRUE(sdsys::wait_until([&] { return dsp_test::decoded_md5s().size() >= shown + 10; }, 20000));
        shown_md5s.assign(dsp_test::decoded_md5s().begin() + long(shown), dsp_test::decoded_md5s().end());
        playing = vout0();
        asked = sys_status.display_mode;
        log_play = ring_since(from);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_EQ(before.cfg.type, uint32_t(VOUT_DEV_HDMI));
  EXPECT_EQ(before.cfg.mode, 3u) << "REC on the TV in 1080i";
  EXPECT_EQ(asked, 1) << log_play;
  EXPECT_EQ(playing.cfg.type, uint32_t(VOUT_DEV_HDMI));
  EXPECT_EQ(playing.cfg.mode, 1u) << log_play;
  EXPECT_EQ(playing.full_w, 1280);
  std::string out, mp4 = imgdisk::tmp_name("hdmi_movie.mp4");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.MP4 " + mp4, &out), 0) << out;
  std::string ref = shell::output("ffmpeg -v error -i " + mp4 + " -map 0:v -f framemd5 - | grep -v '^#'");
  ASSERT_GE(shown_md5s.size(), 10u);
  for (const std::string &m : shown_md5s)
    EXPECT_NE(ref.find(m), std::string::npos) << m << " is no picture of the file";
  unlink(mp4.c_str());
}

// The A/V cable with the whole firmware: REC's picture moves to the TV
// encoder in the TV system's default mode (480i, 720 x 480) with the sound
// on the line outputs, and back to the panel and its loudspeaker when the
// cable goes.
TEST(HdmiApp, TheAvCableMovesTheDisplayToTheTvEncoderAndBack)
{
  board b("256M");
  display_dev_rec_t tv{}, lcd{};
  uint8_t tv_route = 0xff, lcd_route = 0xff;
  osd_view on_lcd, on_tv;
  display_wh_t lcd_size{}, tv_size{};
  int lcd_sized = -1, tv_sized = -1;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        (void)dly_tsk(300);
        on_lcd = shown_osd();
        lcd_sized = osd_size_of_config(&lcd_size);
        EXPECT_NE(monitor("jack av in").find("jack: av in"), std::string::npos);
        // The output is chosen before the display is switched; the route
        // follows the switch.
        ASSERT_TRUE(sdsys::wait_until(
            [] { return sys_status.display_output == 1 && sys_status.speaker_route == 4; }, 15000));
        (void)dly_tsk(300);
        tv = vout0();
        tv_route = sys_status.speaker_route;
        on_tv = shown_osd();
        tv_sized = osd_size_of_config(&tv_size);
        EXPECT_NE(monitor("jack av out").find("jack: av out"), std::string::npos);
        ASSERT_TRUE(sdsys::wait_until(
            [] { return sys_status.display_output == 0 && sys_status.speaker_route == 1; }, 15000));
        (void)dly_tsk(300);
        lcd = vout0();
        lcd_route = sys_status.speaker_route;
      },
      60);
  ASSERT_EQ(log, "");
  EXPECT_EQ(tv.cfg.type, uint32_t(VOUT_DEV_TV));
  EXPECT_EQ(tv.cfg.mode, 5u);
  EXPECT_EQ(tv.full_w, 720);
  EXPECT_EQ(tv.full_h, 480);
  EXPECT_EQ(tv_route, 4) << "the line pair";
  // The start-up's OSD sizes: the TV's 480i configuration has the 1920 x
  // 960 record, the panel none; the GUI keeps its layouts' size on both
  // and the TV shows the screen the panel showed.
  EXPECT_EQ(lcd_sized, 0);
  EXPECT_EQ(tv_sized, 1);
  EXPECT_EQ(tv_size.w, 1920u);
  EXPECT_EQ(tv_size.h, 960u);
  EXPECT_EQ(on_lcd.w, 320);
  EXPECT_EQ(on_lcd.h, 240);
  EXPECT_EQ(on_tv.w, on_lcd.w);
  EXPECT_EQ(on_tv.h, on_lcd.h);
  EXPECT_NE(std::count(on_lcd.rows.begin(), on_lcd.rows.end(), on_lcd.rows.front()), long(on_lcd.rows.size()))
      << "the REC screen is drawn";
  EXPECT_TRUE(on_tv.rows == on_lcd.rows) << "the TV shows the panel's REC screen";
  EXPECT_EQ(lcd.cfg.type, uint32_t(VOUT_DEV_LCD));
  EXPECT_EQ(lcd.cfg.mode, 0x26u);
  EXPECT_EQ(lcd_route, 1) << "the loudspeaker pair";
}
