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
#include "mw/img/img_pipe.h"
#include "peripheral/ov5653.h"
#include "mw/rec/rec_ctx.h"
#include "platform/kernel/itron.h"

namespace {

using coords = std::set<std::pair<uint32_t, uint32_t>>;
constexpr uint32_t RAW_W = 2592, RAW_H = 1944;

// The worst distance of the listed pixels from their neighbours, as a
// fraction of full scale (numpy); -1 when the script gave nothing.
double residue(const std::string &raw, const std::string &listing, int *n, uint32_t w = RAW_W,
               uint32_t h = RAW_H)
{
  std::string out;
  (void)imgdisk::sh("/usr/bin/python3 " TEST_SOURCE_DIR "/tests/sim/dsp/defect_residue.py " + raw + " " +
                        std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(w) + " " + listing,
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

// The defects as a readout binned by div shows them (the stand-in's rule:
// the binned pixel of the defect's colour that takes it), within its w x h
// frame.
coords binned(const coords &full, uint32_t div, uint32_t w, uint32_t h)
{
  coords out;
  for (const auto &p : full) {
    uint32_t x = 2 * (p.first / (2 * div)) + p.first % 2, y = 2 * (p.second / (2 * div)) + p.second % 2;
    if (x < w && y < h)
      out.insert({x, y});
  }
  return out;
}

// The pixels as "x y" lines of a host file.
void write_listing(const std::string &path, const coords &c)
{
  FILE *f = fopen(path.c_str(), "w");
  for (const auto &p : c)
    fprintf(f, "%u %u\n", p.first, p.second);
  fclose(f);
}

// The listed pixels of a "%4d,%4d" listing.
coords listed_pixels(const std::string &text)
{
  coords c;
  uint32_t x, y;
  for (const char *p = text.c_str(); sscanf(p, "%u,%u", &x, &y) == 2;) {
    c.insert({x, y});
    p = strchr(p, '\n');
    if (!p)
      break;
    p++;
  }
  return c;
}

// The set pixels of a class's mask within w x h.
coords mask_pixels(uint32_t cls, uint32_t w, uint32_t h)
{
  coords c;
  uint32_t mw = 0, mh = 0, pitch = 0;
  const uint8_t *m = img_bpc_class_mask(cls, &mw, &mh, &pitch);
  for (uint32_t y = 0; m && y < h && y < mh; y++)
    for (uint32_t x = 0; x < w; x++)
      if (m[y * pitch + x / 8] >> (x % 8) & 1)
        c.insert({x, y});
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
  // The binned passes add the defects as the 2x and 8x readouts show them.
  EXPECT_EQ(r.ok.value[0], int(injected.size() + binned(injected, 2, 1296, 972).size() +
                               binned(injected, 8, 320, 240).size()));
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

// In the sensor's 1296 x 972 mode, whose columns bin 2x2: the site's passes
// have the sensor read each class's readout (the full one, the 2x binned,
// the 8x) and find the defects as each shows them; the maps pack into their
// pages; back in the binned preview the binned readout's correction is in
// force, so that a raw capture of its size (set with VXP_rec_cmd0a) holds
// every binned defect within 2 % of full scale of its neighbours, where
// they stood out before; the video listing (mtools) names exactly them.
TEST(BadPixelBoard, InABinnedModeEachReadoutsDefectsAreFoundAndCorrected)
{
  constexpr uint32_t BW = 1296, BH = 972;
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("bpcbin.y4m"), out;
  std::string raw0 = imgdisk::tmp_name("bpcbin_before.raw"), raw1 = imgdisk::tmp_name("bpcbin_after.raw");
  std::string listing = imgdisk::tmp_name("bpcbin_list.txt");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0xa0a0a0:s=640x360:r=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  ASSERT_EQ(dsp_model_sensor_defects(200, 11), 0);
  coords injected;
  uint32_t x, y, v;
  for (uint32_t i = 0; dsp_model_sensor_defect_get(i, &x, &y, &v) == 0; i++)
    injected.insert({x, y});
  const coords bin2 = binned(injected, 2, BW, BH), bin8 = binned(injected, 8, 320, 240);
  int preview = -9, size_rc = -9, rc = -9, verify = -9;
  uint8_t binning_after = 0xff;
  std::string text;
  calib_result_t res{};
  coords mask0, mask1, mask2;
  bool before = false, after = false;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = imgboard::enter_preview(640, 368, 11);  // sensor mode 8
        (void)dly_tsk(1500);
        const img_vin_setup_t readout = {IMG_VIN_SETUP_SENSOR, {}, BW, BH, 1, 30, {}};
        size_rc = VXP_rec_cmd0a(&readout);
        before = imgboard::dump_raw(raw0, BW, BH);
        ASSERT_EQ(calib_start(), 0);
        ASSERT_EQ(calib_rebuild(3), 0);
        ASSERT_EQ(calib_init_site(7), 0);
        text = imgboard::calib_line("cal badpixel 0 300 300 0 0 2 0", &rc);
        res = calib_results[7];
        binning_after = ov5653_state.binning;
        mask0 = mask_pixels(0, RAW_W, RAW_H);
        mask1 = mask_pixels(1, BW, BH);
        mask2 = mask_pixels(2, 320, 240);
        (void)VXP_rec_cmd0a(&readout);
        (void)dly_tsk(200);
        after = imgboard::dump_raw(raw1, BW, BH);
        verify = img_bpc_save_coordinates(1);
        (void)mw_rec_transit(STM_IDLE, imgboard::AV_WAIT);
      },
      [&](const sdsys::result &b) {
        if (getenv("BPC_DEBUG"))
          fprintf(stderr, "%s\n", b.ring.c_str());
        EXPECT_NE(b.ring.find("packed badpixel mask: page:1 count:" + std::to_string(bin2.size()) + " "),
                  std::string::npos);
        EXPECT_NE(b.ring.find("packed badpixel mask: page:2 count:" + std::to_string(bin8.size()) + " "),
                  std::string::npos);
        EXPECT_NE(b.ring.find("unpacked badpixel mask: page:1 count:" + std::to_string(bin2.size()) + " "),
                  std::string::npos);
      },
      280);
  (void)dsp_model_set_sensor_defects(nullptr);
  write_listing(listing, bin2);
  int n0 = 0, n1 = 0;
  double k0 = before ? residue(raw0, listing, &n0, BW, BH) : -1;
  double k1 = after ? residue(raw1, listing, &n1, BW, BH) : -1;
  std::string coords_txt;
  EXPECT_EQ(imgdisk::sh("mtype -i " + img + " ::/bpc_coord_video.txt", &coords_txt), 0) << coords_txt;
  coords listed = listed_pixels(coords_txt);
  EXPECT_EQ(imgdisk::sh("mdir -i " + img + " ::/bpc_video_1296x972.raw", &out), 0) << out;
  EXPECT_NE(out.find(std::to_string(BW * BH * 2)), std::string::npos) << out;
  for (const std::string &p : {img, clip, raw0, raw1, listing})
    unlink(p.c_str());
  EXPECT_EQ(preview, 0);
  EXPECT_EQ(size_rc, 0);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_EQ(res.code, CALIB_OK);
  EXPECT_EQ(res.value[0], int(injected.size() + bin2.size() + bin8.size()));
  EXPECT_TRUE(mask0 == injected) << mask0.size() << " in the full readout's mask";
  EXPECT_TRUE(mask1 == bin2) << mask1.size() << " in the 2x mask, " << bin2.size() << " binned defects";
  EXPECT_TRUE(mask2 == bin8) << mask2.size() << " in the 8x mask, " << bin8.size() << " binned defects";
  EXPECT_EQ(binning_after, 1) << "the preview's binned readout again";
  EXPECT_GT(n0, int(bin2.size()) - 10);
  EXPECT_GT(k0, 0.5) << "the binned defects stand out before the calibration";
  EXPECT_GE(k1, 0);
  EXPECT_LE(k1, 0.02) << "each corrected binned defect within 2 % of full scale of its neighbours";
  EXPECT_TRUE(listed == bin2) << listed.size() << " listed";
  EXPECT_NE(coords_txt.find("count=" + std::to_string(bin2.size())), std::string::npos);
  EXPECT_EQ(verify, 0);
}
