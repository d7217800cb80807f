// The vignette calibration on the whole board: the recorder in preview of a
// flat grey scene through a lens whose light falls off towards the corners,
// the calibration's raw capture during preview measured into gain tables,
// and the preview with the tables applied. Pillow and numpy read the
// preview pictures before and after.
#include "fio/nvd/nvd.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/calib_proc.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_vignette.h"
#include "mw/rec/rec_ctx.h"
#include "platform/kernel/itron.h"

namespace {

using imgboard::AV_WAIT;

// The darkest corner's mean luma over the centre's (16 x 16 patches) of a
// PNG, by Pillow and numpy; -1 when the script gave nothing.
double corner_to_centre(const std::string &png)
{
  std::string out;
  (void)imgdisk::sh("/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image\n"
                    "y = np.asarray(Image.open(sys.argv[1]).convert('L'), float)\n"
                    "h, w = y.shape; s = 16\n"
                    "c = y[h//2-s//2:h//2+s//2, w//2-s//2:w//2+s//2].mean()\n"
                    "k = min(y[:s, :s].mean(), y[:s, -s:].mean(), y[-s:, :s].mean(), y[-s:, -s:].mean())\n"
                    "print(k / c)\" " +
                        png,
                    &out);
  char *end = nullptr;
  double v = strtod(out.c_str(), &end);
  return end == out.c_str() ? -1 : v;
}

struct vig_run {
  int preview = -9, still_size = -9, cal = -9, apply = -9;
  vig_cal_req_t req{};
  uint8_t state_after = 0xff;
  uint32_t pictures_after = 0;
};

}  // namespace

// The shading the calibration measures back from the raw capture is the
// stand-in's (half the light in the corners, a ratio of 2048 over 1024), on
// a 42 x 32 grid of 64-pixel tiles over the 2592 x 1944 raw picture; with
// its tables applied the preview's corners come within 3 % of its centre.
// The capture is left: the recorder is back in preview with its picture
// count.
TEST(VignetteBoard, CalibrationThroughTheRawCaptureFlattensThePreview)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("vigflat.y4m");
  std::string before = imgdisk::tmp_name("vig_before.png"), after = imgdisk::tmp_name("vig_after.png"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0xa0a0a0:s=640x360:r=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  vig_run r;
  static vig_cal_out_t table;
  char err[128] = {};
  imgboard::on_board(
      img, clip,
      [&] {
        r.preview = imgboard::enter_preview(640, 368);
        rec_enc_config_t cfg = {};
        cfg.type = 2;  // the still size: the raw capture's
        cfg.width = 2592;
        cfg.height = 1944;
        r.still_size = VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg));
        EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PICTURES, mw_impl_ids.rec_inst[0], 3), 0);
        dsp_model_set_shading(1);
        (void)dly_tsk(2000);  // the AE settles on the shaded grey
        // The exposure stays where the AE left it over the comparison.
        uint8_t off[8] = {};
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0), 0);
        (void)dly_tsk(200);
        EXPECT_EQ(dsp_model_snap(before.c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        r.req.compensate_ratio = 1024;
        r.req.lookup_shift = 1;
        r.req.out_addr = uint32_t(uintptr_t(&table));
        r.cal = vexa_img_cal_vignette(&r.req);
        rec_av_ctx_t *c = rec_av_get(0);
        for (int i = 0; c && i < 150 && c->head.state != REC_ST_PREVIEW; i++)
          (void)dly_tsk(100);
        r.state_after = c ? c->head.state : 0xff;
        r.pictures_after = c ? c->still->pictures : 0;
        (void)dly_tsk(300);
        vig_comp_t comp;
        img_vig_comp_of(&table, &comp);
        r.apply = img_apply_vignette(IMG_MODE_VIDEO, &comp);
        (void)dly_tsk(300);  // pictures with the compensation
        EXPECT_EQ(dsp_model_snap(after.c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        (void)mw_rec_transit(STM_IDLE, AV_WAIT);
      },
      [&](const sdsys::result &b) {
        EXPECT_EQ(r.cal, 0) << b.ring.substr(b.ring.size() > 4000 ? b.ring.size() - 4000 : 0);
        EXPECT_NE(b.ring.find("### Raw Width:2592 Raw Height:1944"), std::string::npos);
      },
      180);
  dsp_model_set_shading(0);
  double k0 = corner_to_centre(before), k1 = corner_to_centre(after);
  for (const std::string &f : {img, clip, before, after})
    unlink(f.c_str());
  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.still_size, 0);
  ASSERT_EQ(r.cal, 0);
  EXPECT_EQ(r.req.tiles_h, 42);
  EXPECT_EQ(r.req.tiles_v, 32);
  EXPECT_NEAR(r.req.max_ratio, 2048, 2048 * 0.1) << "the stand-in's falloff: half the light in the corners";
  EXPECT_EQ(table.valid, 1);
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW) << "the capture is left";
  EXPECT_EQ(r.pictures_after, 3u);
  EXPECT_EQ(r.apply, 0);
  EXPECT_LT(k0, 0.8) << "the uncorrected corners are dark";
  EXPECT_NEAR(k1, 1.0, 0.03) << "corrected, the corners within 3 % of the centre";
  if (getenv("AAA_DEBUG"))
    fprintf(stderr, "corner / centre %.3f before, %.3f after\n", k0, k1);
}

// The vignette site through its script line: one step measured on the
// shaded flat grey through the raw capture, its table kept in the vignette
// area (enabled, one table, valid, 42 x 32 tiles) and saved with section 3
// of object 1; the site's result is "calibrated". A gain threshold the
// shading reaches fails with code 14 and keeps nothing new.
TEST(VignetteBoard, TheSiteThroughItsScriptLineKeepsItsTableInObjectOne)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("vigsite.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0xa0a0a0:s=640x360:r=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  int preview = -9, rc_ok = -9, rc_ng = -9, stored = -1;
  std::string t_ok, t_ng;
  uint8_t enabled = 0, tables = 0, valid = 0, status = 0;
  uint8_t tiles[2] = {};
  imgboard::on_board(
      img, clip,
      [&] {
        preview = imgboard::enter_preview(640, 368);
        rec_enc_config_t cfg = {};
        cfg.type = 2;  // the still size: the raw capture's
        cfg.width = 2592;
        cfg.height = 1944;
        EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
        dsp_model_set_shading(1);
        (void)dly_tsk(1500);
        ASSERT_EQ(calib_start(), 0);
        ASSERT_EQ(calib_rebuild(3), 0);
        // AE target 0, threshold 4000, lookup shift 1, no files, ratio 1024,
        // one step at zoom step 0.
        t_ok = imgboard::calib_line("cal vignette 0 4000 1 0 1024 1 0", &rc_ok);
        const uint8_t *a = calib_site_area(6);
        enabled = a[0], tables = a[1];
        const auto *t = reinterpret_cast<const vig_cal_out_t *>(a + CAL_VIG_HEADER);
        valid = t->valid;
        tiles[0] = t->tiles_h, tiles[1] = t->tiles_v;
        status = calib_sites[6].status;
        stored = nvd_obj_get_size(CALIB_NVD_OBJ, 2);
        // The stand-in's corners are at half the centre's light: a
        // threshold of 1500 is reached.
        t_ng = imgboard::calib_line("cal vignette 0 1500 1 0 1024 1 0", &rc_ng);
        (void)mw_rec_transit(STM_IDLE, AV_WAIT);
      },
      [&](const sdsys::result &) {}, 180);
  dsp_model_set_shading(0);
  for (const std::string &f : {img, clip})
    unlink(f.c_str());
  EXPECT_EQ(preview, 0);
  EXPECT_EQ(rc_ok, 0) << t_ok;
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(tables, 1);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(tiles[0], 42);
  EXPECT_EQ(tiles[1], 32);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(stored, 204800) << "section 3 in object 1";
  EXPECT_EQ(rc_ng, -1) << t_ng;
  EXPECT_NE(t_ng.find("Exceed threshold for vignette gain"), std::string::npos) << t_ng;
}
