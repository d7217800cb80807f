// The capture information of a still reaching its header: the still
// header writer takes the record the image pipeline collected for the
// capture, and exiftool reads back the exposure, white balance and digital
// zoom in force.
#include "mw/fmt/still/exif_fixture.h"
#include "mw/img/aaa.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_exif.h"
#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"

namespace {

using namespace exiftest;

// exiftool's numeric value of each tag asked for.
std::map<std::string, double> tag_values(const std::string &file, const std::string &tags)
{
  std::map<std::string, double> m;
  std::istringstream in(run_out("exiftool -n -s " + tags + " " + file));
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = line.substr(0, line.find(' '));
    m[name] = strtod(line.c_str() + colon + 1, nullptr);
  }
  return m;
}

}  // namespace

TEST(CaptureInfo, StillHeaderCarriesTheExposureAndWhiteBalanceOfTheCapture)
{
  struct row {
    uint16_t shutter, agc;
    uint8_t awb_mode;
    uint16_t zoom_step;
    double time;
    int iso, wb;
    double zoom;
  } rows[] = {
      {1012, 80, 2, 0, 1 / 30.0, 200, 0, 1.0},    // 1/30 s at 6 dB, automatic white balance
      {1268, 96, 3, 10, 1 / 120.0, 100, 1, 2.0},  // 1/120 s at 0 dB, a preset: manual; zoom 2x
  };
  for (const row &k : rows) {
    SCOPED_TRACE(k.shutter);
    shot s;
    s.main = make_jpeg(320, 240);
    s.six = make_jpeg(160, 120);
    s.from_pipeline = true;
    s.before = [&] {
      const img_capture_info_t none{};
      ASSERT_EQ(img_set_capture_exif_info(1, &none), 0);  // an empty slot: the defaults
      img_capture_info_init();
      aaa_awb_set_mode(k.awb_mode, 0);
      img_config.mode = IMG_MODE_STILL;
      img_config.ae[0] = {};
      img_config.ae[0].shutter_index = k.shutter;
      img_config.ae[0].agc_index = k.agc;
      // The 1920 x 1080 mode's zoom table, at the row's step.
      const auto *zt = reinterpret_cast<const ov5653_zoom_table_t *>(uintptr_t(img_dzoom_table_for_mode(1)));
      ASSERT_NE(zt, nullptr);
      img_dzoom_set_table(&zt->step[0][0], zt->last_step);
      dzoom_state.cur_step = k.zoom_step;
      ASSERT_EQ(img_collect_capture_info(), 0);
    };
    result r = mux(s);
    dzoom_state.cur_step = 0;
    img_dzoom_set_table(nullptr, 0);
    ASSERT_EQ(r.process, 0) << r.log;
    std::string f = spill(r.file, "capinfo.jpg");
    auto m = tag_values(
        f,
        "-ExposureTime -ISO -ExposureProgram -WhiteBalance -Flash -FNumber -FocalLength -DigitalZoomRatio");
    EXPECT_NEAR(m["ExposureTime"], k.time, k.time * 0.01);
    EXPECT_EQ(m["ISO"], k.iso);
    EXPECT_EQ(m["ExposureProgram"], 2);
    EXPECT_EQ(m["WhiteBalance"], k.wb);
    EXPECT_EQ(m["Flash"], 0x20) << "no flash function";
    EXPECT_DOUBLE_EQ(m["FNumber"], 2.8);
    EXPECT_DOUBLE_EQ(m["FocalLength"], 6.7);
    EXPECT_DOUBLE_EQ(m["DigitalZoomRatio"], k.zoom);
    unlink(f.c_str());
  }
}
