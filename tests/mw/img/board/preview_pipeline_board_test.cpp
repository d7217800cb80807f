// The recorder's preview alone starts the sensor's image pipeline: no
// parameter application of the test's own. On a dark and on a bright scene
// the 3A gets the statistics and the AE brings the luma statistic into its
// tolerance of the target, so that the two previews (their mean luma, by
// numpy) come out alike where the scenes are more than twice apart.
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/img_mgr.h"
#include "mw/mw_transit.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/vxp/vxp.h"
#include "sim/dsp/dsp_model.h"

namespace {

using namespace mmgrtest;
using imgboard::AV_WAIT;

struct scene_result {
  int preview = -9;
  uint8_t aaa_active = 0;
  uint32_t stat_ptr = 0;
  uint32_t luma = 0, target = 0;  // the AE's statistic and target at the end
  int snap = -9;
  std::string err;
};

// The A/V recorder in preview of the sensor's 1920 x 1080 mode through the
// recorder's commands only, 100 periods for the AE, then a snapshot of the
// preview picture.
scene_result preview_through_the_recorder(const std::string &png)
{
  scene_result r;
  // The clip as a scene seen through the sensor's exposure and gain.
  dsp_model_scene_ev(0);
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&mf_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, mw_impl_ids.rec_inst[0], 1), 0);
  EXPECT_EQ(VXP_rec_config_streams(1, VXP_MUX_MP4), 0);
  rec_enc_config_t cfg = {};
  cfg.type = 1;
  cfg.width = 1280;
  cfg.height = 720;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  r.preview = mw_rec_transit(STM_READY, AV_WAIT);
  (void)dly_tsk(3300);
  r.aaa_active = img_param.aaa_active;
  r.stat_ptr = img_param.stat_ptr;
  r.luma = ae_state.ae_luma_stat;
  r.target = ae_state.target;
  char err[128] = {};
  r.snap = dsp_model_snap(png.c_str(), DSP_SNAP_PREVIEW, err, sizeof err);
  r.err = err;
  (void)mw_rec_transit(STM_IDLE, AV_WAIT);
  return r;
}

// numpy's mean luma of a picture (-1 when it could not be read).
double mean_luma(const std::string &png)
{
  std::string out;
  if (imgdisk::sh("ffmpeg -v error -i " + png +
                      " -f rawvideo -pix_fmt gray - | /usr/bin/python3 -c 'import sys, numpy as np; "
                      "print(np.frombuffer(sys.stdin.buffer.read(), np.uint8).mean())'",
                  &out) != 0)
    return -1;
  return atof(out.c_str());
}

}  // namespace

TEST(PreviewPipelineBoard, RecorderPreviewStartsThePipelineAndTheAeMeetsADarkAndABrightScene)
{
  struct scene {
    const char *name, *filter;
  };
  // The test picture as it is (brighter than the AE's target) and at a fifth
  // of its luma.
  const scene scenes[] = {{"bright", "null"}, {"dark", "lutyuv=y=val/5"}};
  double means[2] = {};
  double scene_means[2] = {};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(scenes[i].name);
    std::string img = card_with_dir(), clip = imgdisk::tmp_name("pipe_scene.y4m"),
                png = imgdisk::tmp_name("pipe_preview.png"), first = imgdisk::tmp_name("pipe_scene.png"), out;
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -vf " +
                              std::string(scenes[i].filter) + " -frames:v 6 -pix_fmt yuv420p " + clip +
                              " && ffmpeg -v error -y -i " + clip + " -frames:v 1 " + first,
                          &out),
              0)
        << out;
    scene_result r;
    imgboard::on_board(
        img, clip, [&] { r = preview_through_the_recorder(png); }, [](const sdsys::result &) {});
    EXPECT_EQ(r.preview, 0);
    EXPECT_EQ(r.aaa_active, 1u) << "the 3A set up by the pipeline's start";
    EXPECT_NE(r.stat_ptr, 0u) << "the statistics reach the 3A";
    ASSERT_GT(r.target, 0u);
    const double ratio = double(r.luma) / double(r.target);
    EXPECT_GT(ratio, 1 / 1.2) << r.luma << " of " << r.target;
    EXPECT_LT(ratio, 1.2) << r.luma << " of " << r.target;
    ASSERT_EQ(r.snap, 0) << r.err;
    means[i] = mean_luma(png);
    scene_means[i] = mean_luma(first);
    ASSERT_GT(means[i], 0) << png;
    for (const std::string &f : {img, clip, png, first})
      unlink(f.c_str());
  }
  // The scenes more than twice apart; the previews alike.
  EXPECT_GT(scene_means[0], 2 * scene_means[1]);
  EXPECT_LT(means[0] / means[1], 1.25) << means[0] << " " << means[1];
  EXPECT_GT(means[0] / means[1], 1 / 1.25) << means[0] << " " << means[1];
}
