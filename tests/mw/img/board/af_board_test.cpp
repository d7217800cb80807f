// Auto focus on the whole board with the motor-lens stand-in: the recorder
// in preview, the scene sharp at one focus position (the stand-in blurs the
// picture with the lens's distance from it). Continuous AF brings the lens
// there and follows the subject when it moves; with AF held the pictures a
// few u-steps either side are blurrier by ffmpeg's blurdetect and have
// lower focus values than the one AF chose.
#include <math.h>
#include <stdlib.h>

#include <string>

#include "iav/img/img_dsp.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_af.h"
#include "mw/img/board/board_preview.h"
#include "peripheral/lens.h"
#include "sim/models/lens_model.h"

namespace {

using namespace mmgrtest;
using imgboard::enter_preview;

// Periods until the lens stopped moving for a second (-1 within limit).
int settle(int limit)
{
  uint32_t last = lens_model_focus(), still = 0;
  for (int n = 0; n < limit; n++) {
    (void)dly_tsk(33);
    uint32_t p = lens_model_focus();
    if (getenv("AF_DEBUG") && n % 5 == 0) {
      af_view_t v{};
      aaa_af_get_view(&v);
      fprintf(stderr, "%d: lens %u mode %u sub %u peak %u area %u fv %u max %u at %u limits %d %d\n", n, p,
              v.mode, v.sub, v.peak, v.area, v.fv, v.fv_max, v.peak_pos, v.near_limit, v.far_limit);
    }
    still = p == last ? still + 1 : 0;
    last = p;
    if (still >= 30)
      return n;
  }
  return -1;
}

struct look {
  uint32_t fv = 0;
  std::string png;
};

// The preview picture and the focus value of its statistics with the lens
// at p (AF held).
look at_lens(uint32_t p, const char *name)
{
  lens_focus_status_t f{};
  (void)lens_get_focus_status(&f);
  img_lens_req_t r{0, 0, p};
  (void)img_lens_request(&r);
  for (int i = 0; i < 5; i++)
    (void)dly_tsk(33);
  look l;
  const img_aaa_setup_t &u = img_stat_ctx.setup;
  uint16_t tiles[6] = {u.af_col_start, u.af_row_start, u.af_w, u.af_h, u.af_cols, u.af_rows};
  l.fv = aaa_af_focus_value(img_aaa_stat_block(), 0, 0, tiles, nullptr);
  if (getenv("AF_DEBUG")) {
    const uint8_t *b = img_aaa_stat_block() + IMG_AAA_AF_OFFSET;
    fprintf(stderr, "af_on %u tiles %u %u %u %u %u %u t20: %u %u %u lens %u kind %u\n", img_stat_ctx.af_on,
            tiles[0], tiles[1], tiles[2], tiles[3], tiles[4], tiles[5], b[160] | b[161] << 8,
            b[162] | b[163] << 8, b[164] | b[165] << 8, lens_model_focus(), img_state.lens_kind);
  }
  l.png = imgdisk::tmp_name(name);
  char err[128] = {};
  EXPECT_EQ(dsp_model_snap(l.png.c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
  return l;
}

// ffmpeg's blurdetect of a picture (larger: blurrier); -1 on failure.
double blur_of(const std::string &png)
{
  std::string out;
  if (imgdisk::sh("ffmpeg -v error -i " + png + " -vf blurdetect,metadata=print:file=- -f null - 2>&1",
                  &out) != 0)
    return -1;
  size_t at = out.find("lavfi.blur=");
  return at == std::string::npos ? -1 : atof(out.c_str() + at + 11);
}

struct af_run {
  int preview = -9;
  int settled1 = -1, settled2 = -1;
  uint32_t pos1 = 0, pos2 = 0;
  look sharp, nearer, farther;
};

}  // namespace

TEST(AfBoard, ContinuousAfFindsTheSharpPositionAndFollowsTheSubjectBothFamilies)
{
  constexpr uint32_t SUBJECT1 = 900, SUBJECT2 = 1300, OFF = 24;  // 6 u-steps
  std::string img = card_with_dir(), clip = imgdisk::tmp_name("af.y4m"), out;
  ASSERT_EQ(
      imgdisk::sh(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 1 -pix_fmt yuv420p " + clip,
          &out),
      0)
      << out;
  for (uint8_t kind : {uint8_t(0x40), uint8_t(9)}) {
    SCOPED_TRACE("lens kind " + std::to_string(kind));
    lens_model_set_kind(kind);
    dsp_model_scene_focus(int(SUBJECT1));
    af_run r;
    imgboard::on_board(
        img, clip,
        [&] {
          r.preview = enter_preview(640, 368);
          r.settled1 = settle(600);
          r.pos1 = lens_model_focus();
          dsp_model_scene_focus(int(SUBJECT2));
          (void)dly_tsk(100);
          r.settled2 = settle(900);
          r.pos2 = lens_model_focus();
          img_param.af_enable = 0;  // AF held: the lens stays where it is put
          r.sharp = at_lens(r.pos2, "af_sharp.png");
          r.nearer = at_lens(r.pos2 - OFF, "af_near.png");
          r.farther = at_lens(r.pos2 + OFF, "af_far.png");
        },
        [&](const sdsys::result &) {}, 240);
    lens_model_set_kind(0);
    EXPECT_EQ(r.preview, 0);
    EXPECT_GE(r.settled1, 0);
    EXPECT_NEAR(double(r.pos1), SUBJECT1, 8);
    EXPECT_GE(r.settled2, 0);
    EXPECT_NEAR(double(r.pos2), SUBJECT2, 8);
    EXPECT_GT(r.sharp.fv, r.nearer.fv);
    EXPECT_GT(r.sharp.fv, r.farther.fv);
    double b0 = blur_of(r.sharp.png), b1 = blur_of(r.nearer.png), b2 = blur_of(r.farther.png);
    EXPECT_GE(b0, 0);
    EXPECT_LT(b0, b1);
    EXPECT_LT(b0, b2);
    if (getenv("AF_DEBUG"))
      fprintf(stderr, "pos %u %u (after %d, %d periods) fv %u %u %u blur %.3f %.3f %.3f\n", r.pos1, r.pos2,
              r.settled1, r.settled2, r.sharp.fv, r.nearer.fv, r.farther.fv, b0, b1, b2);
    for (const std::string &f : {r.sharp.png, r.nearer.png, r.farther.png})
      unlink(f.c_str());
  }
  for (const std::string &f : {img, clip})
    unlink(f.c_str());
}

// Capture ready requested in preview: single AF runs before the pipeline
// enters the mode (the still gate waits for it), and parks the lens within
// one u-step of the sharp position.
TEST(AfBoard, CaptureReadyRunsSingleAfFirst)
{
  constexpr uint32_t SUBJECT1 = 700, SUBJECT2 = 1213;
  std::string img = card_with_dir(), clip = imgdisk::tmp_name("saf.y4m"), out;
  ASSERT_EQ(
      imgdisk::sh(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 1 -pix_fmt yuv420p " + clip,
          &out),
      0)
      << out;
  lens_model_set_kind(0x40);
  dsp_model_scene_focus(int(SUBJECT1));
  int preview = -9, settled = -1, periods = -1;
  uint8_t mode = 0, busy = 9;
  uint32_t pos = 0;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = enter_preview(640, 368);
        settled = settle(600);
        dsp_model_scene_focus(int(SUBJECT2));
        (void)img_mgr_post(IMGR_SET_MODE, IMG_MODE_CAPTURE_READY, 0);
        for (int n = 0; n < 900 && periods < 0; n++) {
          (void)dly_tsk(33);
          if (img_config.mode == IMG_MODE_CAPTURE_READY)
            periods = n;
        }
        for (int i = 0; i < 10; i++)
          (void)dly_tsk(33);
        mode = img_config.mode;
        pos = lens_model_focus();
        busy = reinterpret_cast<aaa_af_io_t *>(aaa_af_exchange())->busy;
      },
      [&](const sdsys::result &) {}, 240);
  lens_model_set_kind(0);
  EXPECT_EQ(preview, 0);
  EXPECT_GE(settled, 0);
  EXPECT_GE(periods, 0) << "capture ready never entered";
  EXPECT_EQ(mode, IMG_MODE_CAPTURE_READY);
  EXPECT_EQ(busy, 0);
  EXPECT_NEAR(double(pos), SUBJECT2, 4);
  if (getenv("AF_DEBUG"))
    fprintf(stderr, "capture ready after %d periods, lens %u\n", periods, pos);
  for (const std::string &f : {img, clip})
    unlink(f.c_str());
}
