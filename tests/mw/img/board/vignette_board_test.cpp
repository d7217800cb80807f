// The vignette calibration on the whole board: the recorder in preview of a
// flat grey scene through a lens whose light falls off towards the corners,
// the calibration's raw capture during preview measured into gain tables,
// and the preview with the tables applied. Pillow and numpy read the
// preview pictures before and after.
#include "base/byteorder.h"
#include "fio/nvd/nvd.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/calib_proc.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_vignette.h"
#include "mw/rec/rec_ctx.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"
#include "sim/dsp/dsp_test.h"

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

// One calibration through the raw capture (the whole array) serves every
// readout: the compensation follows the capture window's place on the
// array. In the 2x2 binned readout of the whole array (sensor mode 8) the
// window is 2592 x 1944 array pixels and takes 256-pixel tiles (12 x 9);
// zoomed 2x it is the centre 1296 x 972 at 128 (12 x 9); the 1920 x 1080
// mode reads a crop from the array's centre and takes 128 (16 x 10) at
// its pipeline start. Each corrected preview has its corners within 3 %
// of its centre (with the tables read over the whole view, as before, the
// crop's corners would come out a third too bright).
TEST(VignetteBoard, OneCalibrationFlattensTheBinnedReadoutAZoomedWindowAndACrop)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("vigmodes.y4m"), out;
  std::string png[4] = {imgdisk::tmp_name("vig_bin0.png"), imgdisk::tmp_name("vig_bin1.png"),
                        imgdisk::tmp_name("vig_zoom.png"), imgdisk::tmp_name("vig_crop.png")};
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0xa0a0a0:s=640x360:r=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  vig_run r;
  static vig_cal_out_t table;
  vig_comp_t rec[3] = {};  // the video record in force: binned, zoomed, crop
  int crop_ready = -9, refused = -9;
  size_t refusal_sent = 99;
  std::string said;
  char err[128] = {};
  imgboard::on_board(
      img, clip,
      [&] {
        r.preview = imgboard::enter_preview(640, 368, 11);  // sensor mode 8
        r.still_size = imgboard::raw_still_size();
        EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PICTURES, mw_impl_ids.rec_inst[0], 3), 0);
        dsp_model_set_shading(1);
        (void)dly_tsk(2000);
        uint8_t off[8] = {};
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0), 0);
        (void)dly_tsk(200);
        EXPECT_EQ(dsp_model_snap(png[0].c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        r.req.compensate_ratio = 1024;
        r.req.lookup_shift = 1;
        r.req.out_addr = uint32_t(uintptr_t(&table));
        r.cal = vexa_img_cal_vignette(&r.req);
        rec_av_ctx_t *c = rec_av_get(0);
        for (int i = 0; c && i < 150 && c->head.state != REC_ST_PREVIEW; i++)
          (void)dly_tsk(100);
        (void)dly_tsk(300);
        vig_comp_t comp;
        img_vig_comp_of(&table, &comp);
        r.apply = img_apply_vignette(IMG_MODE_VIDEO, &comp);
        rec[0] = *img_vig_record(IMG_MODE_VIDEO);
        (void)dly_tsk(300);
        EXPECT_EQ(dsp_model_snap(png[1].c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        uint8_t zoom[8] = {0, 0, 3, 0, 10, 0, 0, 0};  // in, speed 3, ten steps: 2x
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_DZOOM_REQUEST, mw_cmd_arg(zoom), 0), 0);
        (void)dly_tsk(100);
        for (int i = 0; i < 100 && dzoom_state.in_progress; i++)
          (void)dly_tsk(33);
        (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0);
        rec[1] = *img_vig_record(IMG_MODE_VIDEO);
        (void)dly_tsk(300);
        EXPECT_EQ(dsp_model_snap(png[2].c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        // The 1920 x 1080 mode: its pipeline start computes the record.
        EXPECT_EQ(mw_rec_transit(STM_IDLE, AV_WAIT), 0);
        EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, mw_impl_ids.rec_inst[0], 1), 0);
        crop_ready = mw_rec_transit(STM_READY, AV_WAIT);
        (void)dly_tsk(1500);
        (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0);
        rec[2] = *img_vig_record(IMG_MODE_VIDEO);
        (void)dly_tsk(300);
        EXPECT_EQ(dsp_model_snap(png[3].c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        // A step whose window no grid fits: 1296 x 972 of the 8x scaled
        // readout (column 17) is 10368 array pixels across, 41 points at
        // 256. Refused, and no 0x2003 goes out.
        static uint8_t huge[DZOOM_STEP_SIZE];
        const uint8_t *table = dzoom_state.table;
        uint16_t last = dzoom_state.last_step;
        memcpy(huge, table, sizeof huge);
        put_le16(huge + OV5653_ZREC_CROP_X, 0), put_le16(huge + OV5653_ZREC_CROP_Y, 0);
        put_le16(huge + OV5653_ZREC_CROP_W, 1296), put_le16(huge + OV5653_ZREC_CROP_H, 972);
        huge[OV5653_ZREC_COLUMN] = 17;
        img_dzoom_set_table(huge, 0);
        auto vignettes = [] {
          size_t n = 0;
          for (uint32_t w : dsp_test::trace())
            n += w == 0x2003u;
          return n;
        };
        size_t sent = vignettes();
        refused = img_apply_vignette(IMG_MODE_VIDEO, &comp);
        refusal_sent = vignettes() - sent;
        img_dzoom_set_table(table, last);
        (void)mw_rec_transit(STM_IDLE, AV_WAIT);
      },
      [&](const sdsys::result &b) {
        EXPECT_EQ(r.cal, 0) << b.ring.substr(b.ring.size() > 4000 ? b.ring.size() - 4000 : 0);
        said = b.ring;
      },
      240);
  dsp_model_set_shading(0);
  double k[4];
  for (int i = 0; i < 4; i++)
    k[i] = corner_to_centre(png[i]);
  for (const std::string &f : {img, clip, png[0], png[1], png[2], png[3]})
    unlink(f.c_str());
  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.still_size, 0);
  ASSERT_EQ(r.cal, 0);
  EXPECT_EQ(r.req.tiles_h, 42);
  EXPECT_EQ(r.req.tiles_v, 32);
  EXPECT_EQ(r.apply, 0);
  EXPECT_EQ(crop_ready, 0);
  // Tile code, across and down of each record.
  const uint8_t want[3][3] = {{VIG_TILE_256, 12, 9}, {VIG_TILE_128, 12, 9}, {VIG_TILE_128, 16, 10}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(rec[i].enable, 1) << i;
    EXPECT_EQ(rec[i].tile_code, want[i][0]) << i;
    EXPECT_EQ(rec[i].tiles_h, want[i][1]) << i;
    EXPECT_EQ(rec[i].tiles_v, want[i][2]) << i;
  }
  EXPECT_LT(k[0], 0.8) << "the binned readout's uncorrected corners are dark";
  EXPECT_NEAR(k[1], 1.0, 0.03) << "binned, corrected";
  EXPECT_NEAR(k[2], 1.0, 0.03) << "zoomed 2x, corrected";
  EXPECT_NEAR(k[3], 1.0, 0.03) << "the 1920 x 1080 crop, corrected at its pipeline start";
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(refusal_sent, 0u) << "no table for a window no grid fits";
  EXPECT_NE(said.find("Error: vignette window 10368x7776 fits no gain table"), std::string::npos)
      << said.substr(said.size() > 3000 ? said.size() - 3000 : 0);
  if (getenv("AAA_DEBUG"))
    fprintf(stderr, "corner / centre %.3f %.3f %.3f %.3f\n", k[0], k[1], k[2], k[3]);
}
