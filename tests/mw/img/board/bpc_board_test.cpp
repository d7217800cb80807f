// The bad-pixel calibration site on the whole board: the recorder in
// preview of a flat grey scene through a sensor with injected defects, the
// site's detections on raw captures through the recorder, the map packed
// into the calibration store and object 1, the correction in force on the
// next raw capture. numpy reads the map and the raw frames the detection
// saved on the card (mtools) and the raw dumps before and after.
#include <stdio.h>

#include <set>

#include "fio/nvd/nvd.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/calib_mgr.h"
#include "mw/img/calib_proc.h"
#include "mw/img/calib_script.h"
#include "mw/img/img_bpc.h"
#include "mw/rec/rec_ctx.h"
#include "platform/kernel/itron.h"

namespace {

using coords = std::set<std::pair<uint32_t, uint32_t>>;
constexpr uint32_t RAW_W = 2592, RAW_H = 1944;

// The worst distance of the listed pixels from their neighbours, as a
// fraction of full scale (numpy); -1 when the script gave nothing.
double residue(const std::string &raw, const std::string &listing, int *n)
{
  std::string out;
  (void)imgdisk::sh("/usr/bin/python3 " TEST_SOURCE_DIR "/tests/sim/dsp/defect_residue.py " + raw + " " +
                        std::to_string(RAW_W) + " " + std::to_string(RAW_H) + " " + std::to_string(RAW_W) +
                        " " + listing,
                    &out);
  double worst = -1;
  return sscanf(out.c_str(), "%d %lf", n, &worst) == 2 ? worst : -1;
}

// The set bits of a map file (rows of pitch bytes, least significant bit
// first) within the frame, by numpy.
coords map_bits(const std::string &path, uint32_t pitch)
{
  std::string out;
  (void)imgdisk::sh("/usr/bin/python3 -c \"import sys, numpy as np\n"
                    "m = np.fromfile(sys.argv[1], np.uint8).reshape(-1, int(sys.argv[2]))\n"
                    "b = np.unpackbits(m, axis=1, bitorder='little')[:, :int(sys.argv[3])]\n"
                    "for y, x in zip(*np.nonzero(b)): print(x, y)\" " +
                        path + " " + std::to_string(pitch) + " " + std::to_string(RAW_W),
                    &out);
  coords c;
  unsigned x, y;
  for (const char *p = out.c_str(); sscanf(p, "%u %u", &x, &y) == 2;) {
    c.insert({x, y});
    p = strchr(p, '\n');
    if (!p)
      break;
    p++;
  }
  return c;
}

struct bpc_run {
  int preview = -9, still_size = -9, rc_ok = -9, rc_ng = -9, stored = -1;
  std::string t_ok, t_ng;
  calib_result_t ok{};
  coords mask;
  uint32_t packed = 0, pitch = 0;
  bool before = false, after = false, again = false;
  int verify = -9;
};

}  // namespace

// 200 defects, hot and dead, on a flat grey: the site's dark-frame,
// lit-frame and gray detections (two frames averaged each) find exactly
// them; the map packs into the stored page with their count, is saved with
// section 3 of object 1 and corrects the next raw capture so that every
// defect lies within 2 % of full scale of its neighbours. The frames and
// the map the detection saved on the card hold the same coordinates. A
// bound that takes every pixel exceeds what the stored page can hold.
TEST(BadPixelBoard, TheSiteFindsTheInjectedDefectsAndTheCorrectionRemovesThem)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("bpcflat.y4m"), out;
  std::string raw0 = imgdisk::tmp_name("bpc_before.raw"), raw1 = imgdisk::tmp_name("bpc_after.raw");
  std::string raw2 = imgdisk::tmp_name("bpc_again.raw");
  std::string listing = imgdisk::tmp_name("bpc_list.txt"), map = imgdisk::tmp_name("bpc_map.bin");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0xa0a0a0:s=640x360:r=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  ASSERT_EQ(dsp_model_sensor_defects(200, 7), 0);
  coords injected;
  uint32_t x, y, v;
  for (uint32_t i = 0; dsp_model_sensor_defect_get(i, &x, &y, &v) == 0; i++)
    injected.insert({x, y});
  bpc_run r;
  imgboard::on_board(
      img, clip,
      [&] {
        r.preview = imgboard::enter_preview(640, 368);
        r.still_size = imgboard::raw_still_size();
        (void)dly_tsk(1500);  // the AE settles on the grey
        ASSERT_EQ(calib_start(), 0);
        ASSERT_EQ(calib_rebuild(3), 0);
        ASSERT_EQ(calib_init_site(7), 0);
        r.before = imgboard::dump_raw(raw0);
        // Mode 0, dark bound +30 %, bright bound -30 %, 0 dB, two frames
        // averaged, frames and maps saved.
        r.t_ok = imgboard::calib_line("cal badpixel 0 300 300 0 0 2 1", &r.rc_ok);
        r.ok = calib_results[7];
        r.stored = nvd_obj_get_size(CALIB_NVD_OBJ, 2);
        r.packed = img_bpc_store.page[0].packed;
        uint32_t w = 0, h = 0;
        const uint8_t *m = img_bpc_class_mask(0, &w, &h, &r.pitch);
        for (uint32_t yy = 0; m && yy < RAW_H; yy++)
          for (uint32_t b = 0; b < RAW_W / 8; b++)
            for (uint32_t k = 0; m[yy * r.pitch + b] && k < 8; k++)
              if (m[yy * r.pitch + b] >> k & 1)
                r.mask.insert({8 * b + k, yy});
        (void)dly_tsk(200);  // the correction reaches the DSP
        r.after = imgboard::dump_raw(raw1);
        // The first capture's return to preview set the preview's
        // correction up: the next capture takes the still's again.
        r.again = imgboard::dump_raw(raw2);
        // The verification listing of the still readout.
        r.verify = img_bpc_save_coordinates(0);
        // Above 0 per mille of the headroom: every pixel.
        r.t_ng = imgboard::calib_line("cal badpixel 2 0 300 0 1 1 0", &r.rc_ng);
        (void)mw_rec_transit(STM_IDLE, imgboard::AV_WAIT);
      },
      [&](const sdsys::result &b) {
        if (getenv("BPC_DEBUG"))
          fprintf(stderr, "%s\n", b.ring.c_str());
        EXPECT_NE(b.ring.find("packed badpixel mask: page:0 count:200 "), std::string::npos);
        EXPECT_NE(b.ring.find("unpacked badpixel mask: page:0 count:200 "), std::string::npos);
        EXPECT_NE(b.ring.find("saving bpc raw:d:\\2592x1944_0db_sht0_avg2.raw width_align:2592 height:1944"),
                  std::string::npos);
        EXPECT_NE(b.ring.find("[NG]Bad Pixel Calibration: (1xbin)# of dark pixel/Thd: "), std::string::npos);
      },
      280);
  (void)dsp_model_set_sensor_defects(nullptr);
  FILE *f = fopen(listing.c_str(), "w");
  for (const auto &p : injected)
    fprintf(f, "%u %u\n", p.first, p.second);
  fclose(f);
  int n0 = 0, n1 = 0;
  int n2 = 0;
  double k0 = r.before ? residue(raw0, listing, &n0) : -1, k1 = r.after ? residue(raw1, listing, &n1) : -1;
  double k2 = r.again ? residue(raw2, listing, &n2) : -1;
  // The saved map and frame from the card.
  EXPECT_EQ(imgdisk::sh("mcopy -o -i " + img + " ::/bpc_map_avg2.bin " + map, &out), 0) << out;
  coords on_card = map_bits(map, r.pitch ? r.pitch : 352);
  EXPECT_EQ(imgdisk::sh("mdir -i " + img + " ::/2592x1944_0db_sht0_avg2.raw", &out), 0) << out;
  EXPECT_NE(out.find("10077696"), std::string::npos) << out;
  // The verification: the pixels the DSP marked corrected are the
  // injected ones, listed beside the frame.
  std::string coords_txt;
  EXPECT_EQ(imgdisk::sh("mtype -i " + img + " ::/bpc_coord_still.txt", &coords_txt), 0) << coords_txt;
  coords listed;
  for (const char *p = coords_txt.c_str(); sscanf(p, "%u,%u", &x, &y) == 2;) {
    listed.insert({x, y});
    p = strchr(p, '\n');
    if (!p)
      break;
    p++;
  }
  EXPECT_TRUE(listed == injected) << listed.size() << " listed";
  EXPECT_NE(coords_txt.find("count=200"), std::string::npos);
  EXPECT_EQ(imgdisk::sh("mdir -i " + img + " ::/bpc_still_2592x1944.raw", &out), 0) << out;
  EXPECT_NE(out.find("10077696"), std::string::npos) << out;
  for (const std::string &p : {img, clip, raw0, raw1, raw2, listing, map})
    unlink(p.c_str());
  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.still_size, 0);
  ASSERT_EQ(r.rc_ok, 0) << r.t_ok;
  EXPECT_EQ(r.ok.status, 1);
  EXPECT_EQ(r.ok.code, CALIB_OK);
  EXPECT_EQ(r.ok.value[0], 200);
  EXPECT_TRUE(r.mask == injected) << r.mask.size() << " in the mask";
  EXPECT_TRUE(on_card == injected) << on_card.size() << " in the map on the card";
  EXPECT_GT(r.packed, 0u);
  EXPECT_EQ(r.stored, 204800) << "section 3 in object 1";
  EXPECT_GT(n0, 190);
  EXPECT_GT(k0, 0.5) << "the defects stand out before the calibration";
  EXPECT_GE(k1, 0);
  EXPECT_LE(k1, 0.02) << "each corrected defect within 2 % of full scale of its neighbours";
  EXPECT_GE(k2, 0);
  EXPECT_LE(k2, 0.02) << "the capture after a return to preview is corrected too";
  EXPECT_EQ(r.verify, 0);
  EXPECT_EQ(r.rc_ng, -1) << r.t_ng;
  EXPECT_EQ(r.t_ng, "NG:badpixel calibration: Exceed threshold for dark pixel(video) ");
}
