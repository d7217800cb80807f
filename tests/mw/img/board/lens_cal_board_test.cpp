// The af calibration site on the whole board with a motor lens of kind 9:
// the recorder in preview, the chart sharp at one focus position; the site
// finds that position at the wide and the tele end (coarse, then u-step
// search on the AF statistics) and stores it in its data area. A lens kind
// without a lens calibration marks the area unsupported in its first byte
// and leaves the descriptor's address whole.
#include <string>

#include "mw/img/board/board_preview.h"
#include "mw/img/calib_mgr.h"
#include "mw/img/lens_cal.h"
#include "sim/models/lens_model.h"
#include "support/board_services.h"

namespace {

using namespace mmgrtest;
using imgboard::enter_preview;

}  // namespace

TEST(LensCalBoard, TheAfSiteFindsTheSharpFocusAtBothZoomEnds)
{
  constexpr uint32_t SUBJECT = 1113;  // between two coarse steps
  std::string img = card_with_dir(), clip = imgdisk::tmp_name("lcal.y4m"), out;
  ASSERT_EQ(
      imgdisk::sh(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 1 -pix_fmt yuv420p " + clip,
          &out),
      0)
      << out;
  lens_model_set_kind(9);
  dsp_model_scene_focus(int(SUBJECT));
  int preview = -9, rc = -9;
  calib_result_t r{};
  lens_cal_record_t rec{};
  std::string ring;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = enter_preview(640, 368);
        int16_t param[2] = {7, 9};
        rc = calib_run_site(1, param, &r);
        memcpy(&rec, calib_site_area(1), sizeof rec);
        ring = boardsvc::ring_text();
      },
      [&](const sdsys::result &) {}, 300);
  lens_model_set_kind(0);
  EXPECT_EQ(preview, 0);
  EXPECT_EQ(rc, 0) << ring.substr(ring.size() > 3000 ? ring.size() - 3000 : 0);
  EXPECT_EQ(r.code, CALIB_OK);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(rec.param[0] & 0xff, LENS_CAL_OK);  // the result code in the area's first byte
  EXPECT_EQ(rec.param[1], 9);                   // the second parameter as the script gave it
  ASSERT_EQ(rec.count, LENS_CAL_ZOOMS);
  EXPECT_EQ(rec.point[0].zoom, 0u);
  EXPECT_EQ(rec.point[1].zoom, uint32_t(LENS_MODEL_ZOOM_MAX));
  for (const lens_cal_point_t &p : rec.point)
    EXPECT_NEAR(double(p.focus), SUBJECT, 4) << "zoom " << p.zoom;
  EXPECT_NE(ring.find("Find Peak(coarse)(zp: 0"), std::string::npos);
  EXPECT_NE(ring.find("Z_CAL done 3:"), std::string::npos);
  for (const std::string &f : {img, clip})
    unlink(f.c_str());
}
