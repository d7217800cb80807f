// The external video input on the whole board: the recorder's input switch
// to the composite NTSC mode sets the video decoder up through the YUV
// image, the decoder's detected mode comes back through the public query,
// and the preview shows the decoder's input file in place of the sensor's
// scene. ImageMagick compares the preview with ffmpeg's scale of the file.
#include "mw/img/board/board_preview.h"
#include "peripheral/vout/vout_dev.h"
#include "sim/models/adv7403_model.h"

namespace {

using imgboard::AV_WAIT;

constexpr int PIC_W = 640, PIC_H = 368;
constexpr uint8_t NTSC_MODE = 115;  // the decoder's composite NTSC format + 100
constexpr uint8_t COMPOSITE_IF = 3;

// PSNR in dB of two pictures by ImageMagick's compare (-1 on failure).
double psnr(const std::string &a, const std::string &b)
{
  std::string out;
  (void)imgdisk::sh("/usr/bin/compare -metric PSNR " + a + " " + b + " null: 2>&1", &out);
  char *end = nullptr;
  double v = strtod(out.c_str(), &end);
  return end == out.c_str() ? -1 : v;
}

struct avin_run {
  int preview = -9, idle = -9, again = -9;
  int mode_before = -9, mode_after = -9;
  uint8_t byte_before = 0, byte_after = 0;
  int driving_before = -1, driving_after = -1;
};

}  // namespace

TEST(AvinBoard, TheInputSwitchToCompositeShowsTheDecodersFileInThePreview)
{
  std::string img = mmgrtest::card_with_dir(), scene = imgdisk::tmp_name("avin_scene.y4m"),
              clip = imgdisk::tmp_name("avin_in.y4m"), sensor_png = imgdisk::tmp_name("avin_sensor.png"),
              avin_png = imgdisk::tmp_name("avin_shown.png"), ref = imgdisk::tmp_name("avin_ref.png"), out;
  // Two smooth, different stills: the sensor's scene and the decoder's input.
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -vf gblur=sigma=2 "
                        "-frames:v 1 -pix_fmt yuv420p " +
                            scene,
                        &out),
            0)
      << out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i smptehdbars=size=720x480:rate=30000/1001 -vf "
                        "gblur=sigma=2 -frames:v 1 -pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  avin_run r;
  char err[128] = {};
  imgboard::on_board(
      img, scene,
      [&] {
        adv7403_model_set_signal(ADV7403_SIG_NTSC);
        EXPECT_EQ(dsp_model_set_avin(clip.c_str()), 0);
        r.preview = imgboard::enter_preview(PIC_W, PIC_H);
        (void)dly_tsk(300);
        r.mode_before = VXP_get_video_input_mode(&r.byte_before);
        r.driving_before = adv7403_model_driving();
        EXPECT_EQ(dsp_model_snap(sensor_png.c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        // As the recorder application starts: the input switch (its record:
        // mode, the decoder's interface, the byte the recorder answers in),
        // then the preview.
        r.idle = mw_rec_transit(STM_IDLE, AV_WAIT);
        uint8_t sw[12] = {NTSC_MODE, COMPOSITE_IF};
        EXPECT_EQ(mw_rec_cmd(MW_REC_SWITCH_INPUT, mw_impl_ids.rec_inst[0], mw_cmd_arg(sw)), 0);
        r.driving_after = adv7403_model_driving();
        r.mode_after = VXP_get_video_input_mode(&r.byte_after);
        r.again = mw_rec_transit(STM_READY, AV_WAIT);
        (void)dly_tsk(300);  // pictures of the new source
        EXPECT_EQ(dsp_model_snap(avin_png.c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        (void)mw_rec_transit(STM_IDLE, AV_WAIT);
      },
      [&](const sdsys::result &b) {
        EXPECT_EQ(r.idle, 0);
        EXPECT_EQ(r.again, 0);
        EXPECT_EQ(r.preview, 0) << b.ring.substr(b.ring.size() > 3000 ? b.ring.size() - 3000 : 0);
        EXPECT_NE(b.ring.find("NTSC signal detected!"), std::string::npos);
        EXPECT_EQ(b.ring.find("init_yuv_device() fail"), std::string::npos);
      });
  (void)dsp_model_set_avin(nullptr);
  adv7403_model_set_signal(ADV7403_SIG_OFF);
  // Before the switch the decoder is not set up: no mode, the sensor shown.
  EXPECT_EQ(r.mode_before, -1);
  EXPECT_EQ(r.byte_before, 0xff);
  EXPECT_EQ(r.driving_before, 0);
  EXPECT_EQ(r.driving_after, 1);
  EXPECT_EQ(r.mode_after, 0);
  EXPECT_EQ(r.byte_after, NTSC_MODE);
  // The file scaled to the preview's size by ffmpeg.
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + avin_png, &out),
            0)
      << out;
  int w = 0, h = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%d,%d", &w, &h), 2) << out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + clip + " -vf scale=" + std::to_string(w) + ":" +
                            std::to_string(h) + ":flags=bilinear -frames:v 1 " + ref,
                        &out),
            0)
      << out;
  double shown = psnr(ref, avin_png), before = psnr(ref, sensor_png);
  EXPECT_GE(shown, 30.0) << "the preview against the file";
  EXPECT_LT(before, 20.0) << "the sensor's scene before the switch";
  for (const std::string &f : {scene, clip, sensor_png, avin_png, ref})
    (void)remove(f.c_str());
}
