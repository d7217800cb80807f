// The 3A on the whole board: the recorder in preview with a test clip as the
// sensor's scene, the 3A switched on as the pipeline start does it. The AE
// brings the luma statistic into its tolerance from three EV under and
// over, the exposure on the sensor model being the exposure line's entry;
// the AWB makes a grey patch of the clip grey under a red light within 100
// frames, measured by ffmpeg on the preview snapshot.
#include <math.h>

#include "iav/iav_state.h"
#include "mw/img/board/board_preview.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/img_slowshutter.h"
#include "mw/mw_transit.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_lib.h"
#include "mw/vxp/vxp.h"
#include "peripheral/ov5653.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "sim/models/ov5653_model.h"
#include "support/factory_flash.h"

namespace {

using namespace mmgrtest;
using imgboard::AV_WAIT;
using imgboard::enter_preview;

// The grey patch of the clip (640 x 360 pixels).
constexpr int PATCH_X = 240, PATCH_Y = 120, PATCH_W = 160, PATCH_H = 120;

struct phase {
  int entered = -1;      // period from which the statistic stayed in the tolerance
  uint32_t luma = 0;     // the statistic at the end
  uint32_t expo = 0;     // the sensor model's brightness factor at the end
  bool on_line = false;  // the sensor's shutter and gain are the line's entry
};

struct board_result {
  int preview = -9;
  phase under, over;
  uint32_t r_gain = 0, b_gain = 0;
};

// One period's look at the AE, for periods periods of the VDSP (30 fps).
phase watch(int periods)
{
  phase p;
  std::string trace;
  for (int n = 0; n < periods; n++) {
    (void)dly_tsk(33);
    double ratio = double(ae_state.ae_luma_stat) / double(ae_state.target ? ae_state.target : 1);
    bool in = ratio > 1 / 1.2 && ratio < 1.2;  // the wide tolerance: 32 steps of 1/128 EV
    if (!in)
      p.entered = -1;
    else if (p.entered < 0)
      p.entered = n;
    trace += std::to_string(int(ratio * 100)) + " ";
  }
  if (getenv("AAA_DEBUG"))
    fprintf(stderr, "luma/target %%: %s\n", trace.c_str());
  p.luma = ae_state.ae_luma_stat;
  if (getenv("AAA_DEBUG")) {
    const img_ae_info_t &e = img_config.ae[0];
    fprintf(
        stderr,
        "ev %d [%d..%d] sht %d agc %d dg %d skip %d reinit %d fast %d line %d tol %d model %u sensor sht %d gain %d\n",
        e.ev_index, ae_state.ev_min, ae_state.ev_max, e.shutter_index, e.agc_index, e.dgain, ae_state.skip,
        ae_state.reinit, ae_state.fast_mode, ae_state.line, ae_state.tol, ov5653_model_exposure_q10(),
        ov5653_state.shutter_index, ov5653_state.gain_entry);
    const uint8_t *blk = img_aaa_stat_block();
    for (int t = 0; t < 96; t += 13)
      fprintf(stderr, " tile %d: r %d g %d y %d b %d all %d sat %d\n", t, blk[12 * t] | blk[12 * t + 1] << 8,
              blk[12 * t + 2] | blk[12 * t + 3] << 8, blk[12 * t + 4] | blk[12 * t + 5] << 8,
              blk[12 * t + 6] | blk[12 * t + 7] << 8, blk[12 * t + 8] | blk[12 * t + 9] << 8,
              blk[12 * t + 10] | blk[12 * t + 11] << 8);
  }
  p.expo = ov5653_model_exposure_q10();
  const img_ae_info_t &e = img_config.ae[0];
  const ae_line_t &l = ae_lines[ae_state.line];
  int ev = e.ev_index;
  p.on_line = ov5653_state.shutter_index == e.shutter_index && ov5653_state.gain_entry == e.agc_index &&
              ev >= 0 && ev < AAA_LINE_MAX && l.shutter[ev] == e.shutter_index && l.agc[ev] == e.agc_index;
  return p;
}

board_result in_preview()
{
  board_result r;
  r.preview = enter_preview();
  dsp_model_scene_ev(-3 * 256);
  r.under = watch(100);
  dsp_model_scene_ev(0);
  (void)watch(75);
  dsp_model_scene_ev(3 * 256);
  r.over = watch(100);
  // A red light on the scene at its own brightness.
  dsp_model_scene_ev(0);
  dsp_model_scene_light(1434, 1024, 614);
  (void)dly_tsk(3400);  // 100 frames
  uint32_t g[3];
  img_last_wb_gain(g);
  if (getenv("AAA_DEBUG"))
    (void)watch(1);
  r.r_gain = g[0], r.b_gain = g[2];
  (void)mw_rec_transit(STM_IDLE, AV_WAIT);
  return r;
}

// Mean R/G and B/G of the patch in a PNG, decoded by ffmpeg.
bool patch_ratios(const std::string &png, double *rg, double *bg)
{
  std::string raw = imgdisk::tmp_name("patch.rgb"), out;
  int w = 0, h = 0;
  if (imgdisk::sh("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + png, &out) != 0 ||
      sscanf(out.c_str(), "%d,%d", &w, &h) != 2)
    return false;
  // The patch scaled from the clip's 640 x 360 to the snapshot, its border left out.
  int x = PATCH_X * w / 640 + 8, y = PATCH_Y * h / 360 + 8;
  int cw = PATCH_W * w / 640 - 16, ch = PATCH_H * h / 360 - 16;
  if (imgdisk::sh("ffmpeg -v error -y -i " + png + " -vf crop=" + std::to_string(cw) + ":" +
                      std::to_string(ch) + ":" + std::to_string(x) + ":" + std::to_string(y) +
                      ",format=rgb24 -f rawvideo " + raw,
                  &out) != 0)
    return false;
  FILE *f = fopen(raw.c_str(), "rb");
  if (!f)
    return false;
  double s[3] = {};
  long n = 0;
  uint8_t px[3];
  while (fread(px, 1, 3, f) == 3) {
    for (int i = 0; i < 3; i++)
      s[i] += px[i];
    n++;
  }
  fclose(f);
  unlink(raw.c_str());
  if (n == 0 || s[1] == 0)
    return false;
  *rg = s[0] / s[1];
  *bg = s[2] / s[1];
  return true;
}

}  // namespace

TEST(AaaBoard, ExposureAndWhiteBalanceConvergeOnTheSensorClip)
{
  std::string img = card_with_dir(), clip = imgdisk::tmp_name("scene.y4m"), png = imgdisk::tmp_name("wb.png");
  std::string out;
  // A test picture with a mid-grey patch, a few frames looping.
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -vf drawbox=x=" +
                            std::to_string(PATCH_X) + ":y=" + std::to_string(PATCH_Y) +
                            ":w=" + std::to_string(PATCH_W) + ":h=" + std::to_string(PATCH_H) +
                            ":color=0x808080:t=fill -frames:v 6 -pix_fmt yuv420p " + clip,
                        &out),
            0)
      << out;
  board_result r;
  nand_chip_t *chip = nullptr;
  const sdsys::result &b = aiotest::boot(
      img, [&] { r = in_preview(); }, 120,
      [&] {
        chip = factory_flash::with_microcode();
        ASSERT_NE(chip, nullptr);
        nand_ctrl_model_set_chip(chip);
        EXPECT_EQ(dsp_model_set_sensor(clip.c_str()), 0);
      });
  char err[128] = {};
  EXPECT_EQ(dsp_model_snap(png.c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
  dsp_model_scene_off();
  (void)dsp_model_set_sensor(nullptr);
  nand_ctrl_model_set_chip(nullptr);
  if (chip)
    nand_chip_close(chip);
  EXPECT_EQ(r.preview, 0) << b.ring.substr(b.ring.size() > 3000 ? b.ring.size() - 3000 : 0);
  if (getenv("AAA_RING"))
    fprintf(stderr, "%s\n", b.ring.c_str());
  for (const phase *p : {&r.under, &r.over}) {
    SCOPED_TRACE(p == &r.under ? "3 EV under" : "3 EV over");
    EXPECT_GE(p->entered, 0) << "luma " << p->luma;
    EXPECT_LE(p->entered, 90);
    EXPECT_TRUE(p->on_line) << "the sensor holds the exposure line's entry";
  }
  // Six EV apart: the exposure on the sensor 64 times shorter (within the
  // tolerance of each end).
  ASSERT_GT(r.over.expo, 0u);
  double ratio = double(r.under.expo) / double(r.over.expo);
  EXPECT_GT(ratio, 64 / 1.5);
  EXPECT_LT(ratio, 64 * 1.5);
  // Under R x 1.4, B x 0.6 the gains take the light out.
  EXPECT_NEAR(r.r_gain * 1.4, 1024, 1024 * 0.05);
  EXPECT_NEAR(r.b_gain * 0.6, 1024, 1024 * 0.05);
  double rg = 0, bg = 0;
  ASSERT_TRUE(patch_ratios(png, &rg, &bg));
  EXPECT_NEAR(rg, 1.0, 0.05);
  EXPECT_NEAR(bg, 1.0, 0.05);
  for (const std::string &f : {img, clip, png})
    unlink(f.c_str());
}

namespace {

// One detection on request: periods from the request to the control's
// decision (-1 when none came within 20 s), the selection and the AE
// program's rate afterwards.
struct detection {
  int periods = -1;
  uint8_t sel = 0, eff_fps = 0;
};

detection detect()
{
  detection d;
  img_param.flicker_req = 1;
  bool started = false;
  for (int n = 0; n < 600 && d.periods < 0; n++) {
    (void)dly_tsk(33);
    uint8_t s = aaa_flicker_state();
    if (s == AAA_FLK_DETECTING)
      started = true;
    else if (started && s >= AAA_FLK_DONE)
      d.periods = n;
  }
  d.sel = img_param.flicker_sel;
  d.eff_fps = ae_state.eff_fps;
  return d;
}

// Snapshots of the preview picture, one a frame apart.
std::vector<std::string> snaps(const char *name, int count)
{
  std::vector<std::string> files;
  for (int i = 0; i < count; i++) {
    (void)dly_tsk(34);
    files.push_back(imgdisk::tmp_name((name + std::to_string(i) + ".png").c_str()));
    char err[128] = {};
    EXPECT_EQ(dsp_model_snap(files.back().c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
  }
  return files;
}

// Row banding of each picture in percent, by numpy.
std::vector<double> banding(const std::vector<std::string> &pngs)
{
  std::string out, args;
  std::vector<double> v;
  for (const std::string &f : pngs)
    args += " " + f;
  if (imgdisk::sh("/usr/bin/python3 " TEST_SOURCE_DIR "/tests/mw/img/board/row_banding.py" + args, &out) != 0)
    return v;
  for (const char *p = out.c_str(); *p;) {
    char *end = nullptr;
    double a = strtod(p, &end);
    if (end == p)
      break;
    v.push_back(a);
    p = end;
  }
  return v;
}

}  // namespace

// Mains light on a flat grey scene at 30 fps: the 60 Hz exposure times
// leave row banding in the preview under 50 Hz mains; detection on request
// decides 50 Hz, the AE moves to the 50 Hz program and the banding falls
// below 1 % of the mean. Under 60 Hz mains a new request decides 60 Hz.
TEST(AaaBoard, AntiFlickerDetectsTheMainsAndTheBandingGoes)
{
  std::string img = card_with_dir(), clip = imgdisk::tmp_name("grey.y4m"), out;
  std::vector<std::string> before, after;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0x606060:size=640x360:rate=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  int preview = -9;
  detection d50, d60;
  nand_chip_t *chip = nullptr;
  const sdsys::result &b = aiotest::boot(
      img,
      [&] {
        preview = enter_preview(640, 368);
        dsp_model_scene_mains(50);
        (void)dly_tsk(1000);  // the AE settles on the 60 Hz program
        before = snaps("band60_", 4);
        d50 = detect();
        (void)dly_tsk(1000);  // and again on the 50 Hz one
        after = snaps("band50_", 4);
        dsp_model_scene_mains(60);
        d60 = detect();
        (void)mw_rec_transit(STM_IDLE, AV_WAIT);
      },
      120,
      [&] {
        chip = factory_flash::with_microcode();
        ASSERT_NE(chip, nullptr);
        nand_ctrl_model_set_chip(chip);
        EXPECT_EQ(dsp_model_set_sensor(clip.c_str()), 0);
      });
  dsp_model_scene_off();
  (void)dsp_model_set_sensor(nullptr);
  nand_ctrl_model_set_chip(nullptr);
  if (chip)
    nand_chip_close(chip);
  EXPECT_EQ(preview, 0) << b.ring.substr(b.ring.size() > 3000 ? b.ring.size() - 3000 : 0);
  if (getenv("AAA_RING"))
    fprintf(stderr, "%s\n", b.ring.c_str());
  EXPECT_GE(d50.periods, 101) << "the decision takes 101 samples";
  EXPECT_EQ(d50.sel, 2);
  EXPECT_EQ(d50.eff_fps, 50);
  EXPECT_NE(b.ring.find("Anti flicker : 50Hz."), std::string::npos);
  EXPECT_GE(d60.periods, 101);
  EXPECT_EQ(d60.sel, 1);
  EXPECT_EQ(d60.eff_fps, 30);
  EXPECT_NE(b.ring.find("Anti flicker : 60Hz."), std::string::npos);
  std::vector<double> b60 = banding(before), b50 = banding(after);
  if (getenv("AAA_DEBUG")) {
    for (double a : b60)
      fprintf(stderr, "60 Hz program: %.3f %%\n", a);
    for (double a : b50)
      fprintf(stderr, "50 Hz program: %.3f %%\n", a);
    fprintf(stderr, "decisions after %d and %d periods\n", d50.periods, d60.periods);
  }
  ASSERT_EQ(b60.size(), 4u);
  ASSERT_EQ(b50.size(), 4u);
  for (double a : b60)
    EXPECT_GT(a, 2.0) << "banding under 50 Hz mains with the 60 Hz program";
  for (double a : b50)
    EXPECT_LT(a, 1.0) << "banding after the switch";
  for (const std::vector<std::string> &v : {before, after})
    for (const std::string &f : v)
      unlink(f.c_str());
  for (const std::string &f : {img, clip})
    unlink(f.c_str());
}

namespace {

// The dark scene (quarter EV): beyond the gain at 1/30 s, within it at 1/15 s.
constexpr int DARK_EV = -28;

struct slow_run {
  int preview = -9, record = -9;
  phase short_dark;  // the AE in the dark scene without slow shutter
  uint8_t fps_short = 0;
  phase dark;  // and with it
  uint8_t fps = 0, divisor = 0, active = 0;
  uint32_t exposure_ns = 0;  // on the sensor model
  uint8_t fps_after = 0;     // back in the normal scene without the option
  std::string movie;
};

}  // namespace

// A dark scene with slow shutter allowed: the AE runs down its lines into
// the 1/15 s entries, the sensor drops to 15 frames a second (the recorder
// told the divisor 2) and the luma comes back into the tolerance; a
// recording made meanwhile keeps its 30 frames a second in ffprobe. Without
// the option, in the normal scene, the sensor is back at 30.
TEST(AaaBoard, ADarkSceneTakesSlowShutterAndARecordingKeepsItsRate)
{
  std::string img = card_with_dir(), clip = imgdisk::tmp_name("dark.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0x303030:size=640x360:rate=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  slow_run r;
  imgboard::on_board(
      img, clip,
      [&] {
        created.clear();
        r.preview = enter_preview(640, 368);
        dsp_model_scene_ev(DARK_EV * 256 / 4);
        (void)dly_tsk(3000);
        r.short_dark = watch(60);
        r.fps_short = ov5653_state.req_fps;
        img_config.expo_range = 1;  // as "t img -ae slowshutter" turns it on
        (void)dly_tsk(3000);
        r.dark = watch(60);
        r.fps = ov5653_state.req_fps;
        r.divisor = img_slowshutter_ctl.divisor;
        r.active = img_slowshutter_ctl.active;
        r.exposure_ns = ov5653_model_exposure_ns();
        r.record = mw_rec_transit(STM_RECORD, AV_WAIT);
        (void)dly_tsk(3000);
        (void)mw_rec_transit(STM_READY, AV_WAIT);
        for (int i = 0; i < 100 && created.empty(); i++)
          (void)dly_tsk(100);
        (void)dly_tsk(1000);  // the file closed
        img_config.expo_range = 0;
        dsp_model_scene_ev(0);
        (void)dly_tsk(3000);
        r.fps_after = ov5653_state.req_fps;
        (void)mw_rec_transit(STM_IDLE, AV_WAIT);
      },
      [&](const sdsys::result &b) {
        EXPECT_EQ(r.preview, 0) << b.ring.substr(b.ring.size() > 3000 ? b.ring.size() - 3000 : 0);
        if (getenv("AAA_RING"))
          fprintf(stderr, "%s\n", b.ring.c_str());
      });
  if (getenv("AAA_DEBUG"))
    fprintf(stderr, "dark: luma %u (%u without) entered %d fps %d div %d exposure %u ns, after %d\n",
            r.dark.luma, r.short_dark.luma, r.dark.entered, r.fps, r.divisor, r.exposure_ns, r.fps_after);
  EXPECT_EQ(r.fps_short, 30);
  EXPECT_LT(r.short_dark.entered, 0) << "without slow shutter the luma stays short, luma "
                                     << r.short_dark.luma;
  EXPECT_EQ(r.fps, 15);
  EXPECT_EQ(r.divisor, 2);
  EXPECT_EQ(r.active, 1);
  EXPECT_GT(r.exposure_ns, 1000000000u / 30) << "longer than a 30 fps period";
  EXPECT_EQ(r.dark.entered, 0) << "the luma stays in the tolerance, luma " << r.dark.luma;
  EXPECT_EQ(r.fps_after, 30);
  EXPECT_EQ(r.record, 0);
  ASSERT_EQ(created.size(), 1u);
  std::string f = pull_movie(img, created[0]);
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                        "stream=r_frame_rate,nb_read_frames:format=duration -of default=nw=1 " +
                            f,
                        &out),
            0)
      << out;
  if (getenv("AAA_DEBUG"))
    fprintf(stderr, "%s", out.c_str());
  unsigned num = 0, den = 0, frames = 0;
  double duration = 0;
  for (const char *p = out.c_str(); p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : nullptr) {
    (void)(sscanf(p, "r_frame_rate=%u/%u", &num, &den) || sscanf(p, "nb_read_frames=%u", &frames) ||
           sscanf(p, "duration=%lf", &duration));
  }
  ASSERT_GT(den, 0u) << out;
  EXPECT_NEAR(double(num) / den, 30000.0 / 1001, 0.01) << out;
  ASSERT_GT(duration, 1.0) << out;
  EXPECT_NEAR(frames / duration, 30000.0 / 1001, 1.0) << "frames for the duration: " << out;
  for (const std::string &s : {img, clip, f})
    unlink(s.c_str());
}
