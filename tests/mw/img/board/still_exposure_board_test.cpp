// A still's own exposure on the whole board: with a fixed ISO of 400 the
// capture ready step computes the still exposure, the still capture puts it
// on the sensor model, and the still header written from the pipeline's
// capture record reads (exiftool) ISO 400 and the exposure time the sensor
// model was given, at the brightness of the preview before it.
#include <math.h>

#include "mw/fmt/still/exif_fixture.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_still.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/img_exif.h"
#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/ov5653_model.h"

namespace {

using namespace mmgrtest;
using imgboard::enter_preview;

struct board_result {
  int preview = -9, ready = -1, still = -1;
  img_ae_info_t video{}, shot{};
  uint32_t preview_q10 = 0, still_q10 = 0, still_ns = 0;
  img_capture_info_t record{};
};

// exiftool's numeric value of each tag asked for.
std::map<std::string, double> tag_values(const std::string &file, const std::string &tags)
{
  std::map<std::string, double> m;
  std::istringstream in(exiftest::run_out("exiftool -n -s " + tags + " " + file));
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      m[line.substr(0, line.find(' '))] = strtod(line.c_str() + colon + 1, nullptr);
  }
  return m;
}

}  // namespace

TEST(StillExposureBoard, AFixedIsoStillCarriesItsOwnExposureIntoTheHeader)
{
  std::string img = card_with_dir(), clip = imgdisk::tmp_name("still_ae.y4m"), out;
  ASSERT_EQ(
      imgdisk::sh(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 1 -pix_fmt yuv420p " + clip,
          &out),
      0)
      << out;
  board_result r;
  imgboard::on_board(
      img, clip,
      [&] {
        r.preview = enter_preview(640, 368);
        // A dim scene, so that the exposure lies mid-way on its lines; the
        // AE settles on it (the EV index still for a second).
        dsp_model_scene_ev(-3 * 256);
        for (int n = 0, same = 0, last = -1; n < 300 && same < 30; n++) {
          (void)dly_tsk(33);
          int ev = img_config.ae[0].ev_index;
          same = ev == last ? same + 1 : 0;
          last = ev;
        }
        r.video = img_config.ae[0];
        r.preview_q10 = ov5653_model_exposure_q10();
        aaa_still_set.iso_fix = 4;  // ISO 400
        (void)img_mgr_post(IMGR_SET_MODE, IMG_MODE_CAPTURE_READY, 0);
        for (int n = 0; n < 300 && r.ready < 0; n++) {
          (void)dly_tsk(33);
          if (img_config.mode == IMG_MODE_CAPTURE_READY)
            r.ready = n;
        }
        (void)img_mgr_post(IMGR_SET_MODE, IMG_MODE_STILL, 0x1);
        for (int n = 0; n < 100 && r.still < 0; n++) {
          (void)dly_tsk(33);
          if (img_config.mode == IMG_MODE_STILL && img_still_step() >= 3)
            r.still = n;
        }
        (void)dly_tsk(100);  // the sensor takes the exposure
        r.shot = img_config.ae[1];
        r.still_q10 = ov5653_model_exposure_q10();
        r.still_ns = ov5653_model_exposure_ns();
        EXPECT_EQ(img_get_capture_exif_info(1, &r.record), 0);
      },
      [&](const sdsys::result &) {}, 240);
  for (const std::string &x : {img, clip})
    unlink(x.c_str());
  EXPECT_EQ(r.preview, 0);
  ASSERT_GE(r.ready, 0) << "capture ready never entered";
  ASSERT_GE(r.still, 0) << "the still capture never ran";
  if (getenv("AAA_DEBUG"))
    fprintf(stderr, "video ev %d sht %d agc %d dg %d q10 %u / still ev %d sht %d agc %d dg %d q10 %u\n",
            r.video.ev_index, r.video.shutter_index, r.video.agc_index, r.video.dgain, r.preview_q10,
            r.shot.ev_index, r.shot.shutter_index, r.shot.agc_index, r.shot.dgain, r.still_q10);
  EXPECT_EQ(r.shot.iso, 400);
  EXPECT_NE(r.shot.agc_index, r.video.agc_index) << "the fixed ISO is not the preview's gain";
  // The same brightness as the preview (the gain's change made up in time).
  EXPECT_NEAR(log2(double(r.still_q10) / r.preview_q10), 0.0, 0.15);
  // The header, written by the still writer from the pipeline's record.
  exiftest::shot s;
  s.main = exiftest::make_jpeg(320, 240);
  s.six = exiftest::make_jpeg(160, 120);
  s.from_pipeline = true;
  s.before = [&] { ASSERT_EQ(img_set_capture_exif_info(1, &r.record), 0); };
  exiftest::result m = exiftest::mux(s);
  ASSERT_EQ(m.process, 0) << m.log;
  std::string f = exiftest::spill(m.file, "still_ae.jpg");
  auto t = tag_values(f, "-ExposureTime -ISO -ExposureProgram -Flash");
  unlink(f.c_str());
  EXPECT_EQ(t["ISO"], 400);
  EXPECT_NEAR(t["ExposureTime"], r.still_ns * 1e-9, r.still_ns * 1e-9 * 0.03) << "the sensor model's time";
  EXPECT_EQ(t["ExposureProgram"], 2);
  EXPECT_EQ(t["Flash"], 0x20) << "no flash function";
}
