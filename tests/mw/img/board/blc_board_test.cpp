// The black-level site on the whole board: the recorder in preview of a
// dim flat scene, the sweep of raw captures over five gains of the video
// and the still set measured against the adjustment tables' black levels,
// the twenty levels kept in the blc area, object 1, the tables and the
// video input's black-level registers, and applied again at the next
// start. numpy measures the centre of a raw dump for the expected level.
#include <stdio.h>
#include <stdlib.h>

#include "fio/nvd/nvd.h"
#include "mw/img/aaa_adj.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/calib_mgr.h"
#include "mw/img/calib_proc.h"
#include "mw/img/img_black.h"
#include "mw/img/img_mgr.h"
#include "platform/kernel/itron.h"

namespace {

struct blc_run {
  int preview = -9, rc_ng = -9, rc_ok = -9, stored = -1;
  std::string t_ng, t_ok;
  calib_result_t ng{}, ok{};
  int16_t area[IMG_BLC_LEVELS] = {};
  int16_t regs[4] = {}, regs_cleared[4] = {}, regs_again[4] = {};
  int16_t v10_video[AAA_ADJ_NOISE] = {}, v10_still[AAA_ADJ_NOISE] = {};
  bool dumped = false;
};

}  // namespace

// The measured level of the dim scene is the same at every gain (the
// stand-in's raw samples have no pedestal): with tolerance 0 the first
// video gain step, whose table level is 0, fails with the level's size;
// with a wide tolerance the levels are kept, spread over the ten entries of
// each set, and become the calibrated offsets of the registers. A reset
// clears them; the start-up applies the stored ones of a calibrated site.
TEST(BlackLevelBoard, TheSiteMeasuresTheSweepKeepsTheLevelsAndAppliesThem)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("blcdim.y4m"), out;
  std::string raw = imgdisk::tmp_name("blc.raw");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0x202020:s=640x360:r=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  blc_run r;
  imgboard::on_board(
      img, clip,
      [&] {
        r.preview = imgboard::enter_preview(640, 368);
        EXPECT_EQ(imgboard::raw_still_size(), 0);
        (void)dly_tsk(1000);
        ASSERT_EQ(calib_start(), 0);
        ASSERT_EQ(calib_rebuild(4), 0);
        ASSERT_EQ(calib_init_site(10), 0);
        r.dumped = imgboard::dump_raw(raw);
        r.t_ng = imgboard::calib_line("cal blc 0", &r.rc_ng);
        r.ng = calib_results[10];
        r.t_ok = imgboard::calib_line("cal blc 4000", &r.rc_ok);
        r.ok = calib_results[10];
        memcpy(r.area, calib_site_area(10), sizeof r.area);
        r.stored = nvd_obj_get_size(CALIB_NVD_OBJ, 3);
        for (int k = 0; k < AAA_ADJ_NOISE; k++) {
          r.v10_video[k] = aaa_adj_table(IMG_MODE_VIDEO, 1)->noise[k].v10;
          r.v10_still[k] = aaa_adj_table(IMG_MODE_STILL, 0)->noise[k].v10;
        }
        (void)img_get_black_level(r.regs);
        // A reset clears the levels; the stored calibration is applied again
        // at the next start.
        std::string t;
        int rc = -9;
        t = imgboard::calib_line("cal reset blc", &rc);
        EXPECT_EQ(rc, 0) << t;
        EXPECT_EQ(t, "[RESET]blc");
        EXPECT_EQ(calib_sites[10].status, 0);
        (void)img_get_black_level(r.regs_cleared);
        int16_t levels[IMG_BLC_LEVELS];
        memcpy(levels, r.area, sizeof levels);
        memcpy(calib_site_area(10), levels, sizeof levels);
        calib_sites[10].status = 1;
        ASSERT_EQ(calib_init_site(10), 0);
        (void)img_get_black_level(r.regs_again);
        (void)mw_rec_transit(STM_IDLE, imgboard::AV_WAIT);
      },
      [&](const sdsys::result &b) {
        if (getenv("BLC_DEBUG"))
          fprintf(stderr, "%s\n", b.ring.c_str());
        EXPECT_NE(b.ring.find("$$$ updated_ae_info.agc_index: 32"), std::string::npos)
            << "the fifth gain step";
        EXPECT_NE(b.ring.find("[OK]BLC Calibration"), std::string::npos);
      },
      600);
  // numpy: minus the largest of the four Bayer averages over the centre
  // half of the dump (rounded as the sweep rounds).
  int expect = 1;
  if (r.dumped) {
    (void)imgdisk::sh("/usr/bin/python3 -c \"import sys, numpy as np\n"
                      "a = np.fromfile(sys.argv[1], np.uint16).reshape(1944, 2592) & 0xfff\n"
                      "c = a[486:1458, 648:1944]\n"
                      "n = c[0::2, 0::2].size\n"
                      "m = [(int(c[i::2, j::2].sum()) + n // 2) // n for i in (0, 1) for j in (0, 1)]\n"
                      "print(-max(m))\" " +
                          raw,
                      &out);
    expect = atoi(out.c_str());
  }
  for (const std::string &p : {img, clip, raw})
    unlink(p.c_str());
  EXPECT_EQ(r.preview, 0);
  ASSERT_TRUE(r.dumped);
  ASSERT_LT(expect, -50) << "a dim scene, not a black one: " << out;
  EXPECT_EQ(r.rc_ng, -1) << r.t_ng;
  EXPECT_EQ(r.ng.code, CALIB_OK) << "a failed site leaves its stored result as it was";
  EXPECT_EQ(r.t_ng, "NG:blc calibration: Exceed threshold for BLC  0  " + std::to_string(-expect) + " ");
  ASSERT_EQ(r.rc_ok, 0) << r.t_ok;
  EXPECT_EQ(r.ok.status, 1);
  for (int k = 0; k < IMG_BLC_LEVELS; k++)
    EXPECT_NEAR(r.area[k], expect, 2) << "entry " << k;
  EXPECT_EQ(r.stored, 2048) << "the blc section in object 1";
  for (int k = 0; k < AAA_ADJ_NOISE; k++) {
    EXPECT_EQ(r.v10_video[k], r.area[k]) << "video table entry " << k;
    EXPECT_EQ(r.v10_still[k], r.area[IMG_BLC_STILL_AT + k]) << "still table entry " << k;
  }
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(r.regs[i], r.area[0]) << "the video level as the offset of register " << i;
    EXPECT_EQ(r.regs_cleared[i], 0);
    EXPECT_EQ(r.regs_again[i], r.area[0]);
  }
}
