// The calibration script read from the card: a comment line longer than the
// reader's buffer before the command, and a missing file. The white-balance
// site on the board in preview of a grey scene under a warm light: a test
// run measures the gains that take the light out, a calibration within its
// tolerance is kept in the wb area and object 1, one a step outside it gives
// the previous values back.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fio/nvd/nvd.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/calib_mgr.h"
#include "mw/img/calib_script.h"
#include "mw/img/img_params.h"
#include "mw/img/img_sensor_proc.h"
#include "platform/kernel/itron.h"

TEST(CalibBoard, TheScriptOnTheCardGivesItsCommand)
{
  std::string img = mmgrtest::card_with_dir(), host = imgdisk::tmp_name("calib.txt"), out;
  {
    FILE *f = fopen(host.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "// %s\r\n\r\ncal wb 1 2048 1024 100 100 60\r\n", std::string(150, 'x').c_str());
    fclose(f);
  }
  ASSERT_EQ(imgdisk::sh("mcopy -o -i " + img + " " + host + " ::/calib.txt", &out), 0) << out;
  int found = -9, missing = -9;
  calib_script_t got{};
  imgboard::on_board(
      img, "",
      [&] {
        found = calib_run_script(CALIB_SCRIPT_PATH);
        got = calib_script;
        missing = calib_run_script("D:\\nothing.txt");
      },
      [&](const sdsys::result &b) {
        EXPECT_NE(b.ring.find("[CAL]execute cal site:8(wb)"), std::string::npos) << b.ring;
        EXPECT_NE(b.ring.find("NO Cal.txt EXISTS !!!"), std::string::npos);
      },
      60);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(got.code, 8);
  EXPECT_EQ(std::vector<int16_t>(got.param, got.param + got.nparams),
            (std::vector<int16_t>{1, 2048, 1024, 100, 100, 60}));
  EXPECT_EQ(missing, -1);
  for (const std::string &f : {img, host})
    unlink(f.c_str());
}

TEST(CalibBoard, WhiteBalanceSiteKeepsAMeasurementWithinItsTolerance)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("grey.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0x808080:s=640x360:r=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  int preview = -9, rc_test = -9, rc_ok = -9, rc_ng = -9, rc_50hz = -9;
  std::string t_test, t_ok, t_ng, t_50hz;
  bool seen_50hz = false;
  uint8_t pref_after[24] = {};
  int R = 0, B = 0;
  uint8_t status = 0;
  img_wb_cal_t kept{}, after_ng{};
  bool area_kept = false;
  int stored = -1;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = imgboard::enter_preview(640, 368);
        dsp_model_scene_light(1434, 1024, 614);  // a warm light: R x 1.4, B x 0.6
        (void)dly_tsk(3000);                     // the 3A settles on the grey
        ASSERT_EQ(calib_start(), 0);
        ASSERT_EQ(calib_rebuild(4), 0);
        // The preference record at 60 Hz: a 50 Hz light is measured with the
        // record's first byte at 2, and the record is given back after.
        uint8_t pref[24] = {1, 0x5a, 0x5b};
        ASSERT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD858, mw_cmd_arg(pref), 0), 0);
        (void)dly_tsk(50);
        std::atomic<bool> watching{true};
        std::thread watch([&] {
          while (watching) {
            seen_50hz = seen_50hz || img_tables.param24[0] == 2;
            usleep(1000);
          }
        });
        t_50hz = imgboard::calib_line("cal wb 0 0 0 0 0 50", &rc_50hz);
        watching = false;
        watch.join();
        (void)dly_tsk(50);
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD859, mw_cmd_arg(pref_after), 0), 0);
        t_test = imgboard::calib_line("cal wb 0 0 0 0 0 60", &rc_test);
        R = calib_results[8].value[1], B = calib_results[8].value[2];
        char line[96];
        snprintf(line, sizeof line, "cal wb 1 %d %d 10 10 60", R + 10, B - 10);
        t_ok = imgboard::calib_line(line, &rc_ok);
        status = calib_sites[8].status;
        kept = img_wb_cal;
        area_kept = memcmp(calib_site_area(8), &img_wb_cal, sizeof img_wb_cal) == 0;
        stored = nvd_obj_get_size(CALIB_NVD_OBJ, 3);
        snprintf(line, sizeof line, "cal wb 1 %d %d 10 10 60", R + 11, B);
        t_ng = imgboard::calib_line(line, &rc_ng);
        after_ng = img_wb_cal;
      },
      [&](const sdsys::result &b) {
        EXPECT_NE(b.ring.find("[OK]WB Calibration: (Test)RGain/BGain:"), std::string::npos);
      },
      120);
  unlink(img.c_str());
  unlink(clip.c_str());
  EXPECT_EQ(preview, 0);
  EXPECT_EQ(rc_50hz, 0) << t_50hz;
  EXPECT_TRUE(seen_50hz) << "measured with the 50 Hz record";
  EXPECT_EQ(pref_after[0], 1) << "the record given back";
  EXPECT_EQ(pref_after[1], 0x5a);
  EXPECT_EQ(rc_test, 0) << t_test;
  // The gains that take the light out of the grey.
  EXPECT_NEAR(R * 1.4, 1024, 1024 * 0.05);
  EXPECT_NEAR(B * 0.6, 1024, 1024 * 0.05);
  EXPECT_EQ(rc_ok, 0) << t_ok;
  EXPECT_EQ(t_ok, "OK:wb calibration:   1    " + std::to_string(R) + "    " + std::to_string(B) + "  ");
  EXPECT_EQ(status, 0x04) << "the low colour temperature calibrated";
  EXPECT_EQ(kept.lct_tgt[0], R);
  EXPECT_EQ(kept.lct_ref[0], R + 10);
  EXPECT_TRUE(area_kept);
  EXPECT_EQ(stored, 2048) << "the wb section in object 1";
  EXPECT_EQ(rc_ng, -1) << t_ng;
  EXPECT_EQ(t_ng, "NG:wb calibration: Exceed threshold for WB  1  " + std::to_string(R) + "  " +
                      std::to_string(B) + " ");
  EXPECT_EQ(memcmp(&after_ng, &kept, sizeof kept), 0) << "the previous values back";
}

// The ff site on the board in preview: its line starts a procedure that
// never returns and shows the fixed lens's focus value once a second, the
// mean focus value of the AF tiles it sets up over the capture window. A
// scene with detail gives a value above 0, a flat one 0.
TEST(CalibBoard, FixedLensSiteShowsTheFocusValueOnceASecond)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("ffsite.y4m"), out;
  ASSERT_EQ(imgdisk::sh(
                "ffmpeg -v error -y -f lavfi -i testsrc2=s=640x360:r=30 -frames:v 2 -pix_fmt yuv420p " + clip,
                &out),
            0)
      << out;
  int preview = -9;
  std::vector<int> values;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = imgboard::enter_preview(640, 368);
        (void)dly_tsk(500);
        // The site runs on a task of its own: it never returns.
        T_CTSK t{};
        t.tskatr = TA_HLNG | TA_ACT;
        t.task = reinterpret_cast<FP>(+[](intptr_t) {
          int rc = 0;
          (void)imgboard::calib_line("cal ff", &rc);
        });
        t.itskpri = 40;
        t.stksz = 8192;
        ER_ID id = acre_tsk(&t);
        ASSERT_GT(id, 0);
        (void)dly_tsk(3500);
        (void)ter_tsk(id);
        (void)del_tsk(id);
      },
      [&](const sdsys::result &b) {
        for (size_t at = 0; (at = b.ring.find("Fixed lens value: ", at)) != std::string::npos; at++)
          values.push_back(atoi(b.ring.c_str() + at + 18));
      },
      60);
  unlink(img.c_str());
  unlink(clip.c_str());
  EXPECT_EQ(preview, 0);
  ASSERT_GE(values.size(), 3u) << "once a second for 3.5 s";
  EXPECT_LE(values.size(), 4u);
  EXPECT_GT(values.back(), 0) << "the detail of the scene in focus";
}
