// The date stamp in a recording on the whole firmware: with the date
// overlay preference REC draws the date and time into a blending area and
// the recorder has the DSP mix it into the recorded pictures. The last
// intra picture of the second movie (ffmpeg's decode), cropped where the stamp lies,
// equals the area's luma plane (one of its two pages: the last second's
// text or the one before) by ImageMagick's PSNR.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "app/app_gps.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "system/app_board.h"
#include "ui/gblend.h"
#include "ui/gui_res.h"

using namespace appboard;

namespace {

bool write_pgm(const std::string &path, const uint8_t *p, uint32_t w, uint32_t h)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  fprintf(f, "P5 %u %u 255\n", w, h);
  bool ok = fwrite(p, 1, size_t(w) * h, f) == size_t(w) * h;
  return fclose(f) == 0 && ok;
}

TEST(StampRecord, TheDateStampIsInTheRecordedPictures)
{
  board b("256M");
  std::string page[2] = {imgdisk::tmp_name("stamp0.pgm"), imgdisk::tmp_name("stamp1.pgm")};
  uint32_t pitch = 0, height = 0, enc_w = 0, enc_h = 0;
  int font_h = 0;
  std::string recording;
  int32_t heap_free[2] = {-1, -2};
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        app_pref_set8(PREF_DATE_OVERLAY, 1);
        uint32_t from = printk_ctrl.in_off;
        // Two recordings: the second takes the blending memory of the
        // first again, no second pool.
        for (int i = 0; i < 2; i++) {
          ASSERT_TRUE(tap("record", "start recording... AV..."));
          (void)dly_tsk(2500);
          ASSERT_TRUE(tap("record", "recording stoped..."));
          ASSERT_TRUE(
              sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
          (void)dly_tsk(500);
          heap_free[i] = mw_mpl_chk(MW_POOL_HEAP);
        }
        int32_t handle = 0;
        ASSERT_EQ(mw_gfx_cmd(MW_GFX_BLEND_HANDLE, 0, mw_cmd_arg(&handle)), 0);
        const gb_area_t *a = mw_cmd_ptr<const gb_area_t>(uint32_t(handle));
        pitch = a->pitch, height = a->height;
        recording = ring_since(from);
        ASSERT_TRUE(write_pgm(page[0], a->luma.addr, pitch, height));
        ASSERT_TRUE(write_pgm(page[1], a->luma.page2, pitch, height));
        app_rec_encode_size(&enc_w, &enc_h);
        font_h = gobj_page_height(gobj_page_chain(0));
      },
      150);
  ASSERT_EQ(log, "");
  ASSERT_GT(pitch, 0u) << recording;
  // The 1080-line mode's factor makes the date's box larger than its text.
  EXPECT_GT(height, uint32_t(font_h + 31) & ~31u);
  // A second blending pool would be half a megabyte; the recording itself
  // takes a few bytes more (the card's database).
  EXPECT_LT(heap_free[0] - heap_free[1], 64 * 1024) << "the second recording took the stamp's memory again";
  std::string out, movie = imgdisk::tmp_name("stamp.mp4"), crop = imgdisk::tmp_name("stamp_crop.pgm");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0002.MP4 " + movie, &out), 0)
      << out;
  // The stamp's box a tenth of the picture from its left and top edges.
  std::string area = std::to_string(pitch) + ":" + std::to_string(height) + ":" + std::to_string(enc_w / 10) +
                     ":" + std::to_string(enc_h / 10);
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + movie + " -vf \"select=eq(pict_type\\,I),crop=" + area +
                            ",extractplanes=y\" -update 1 -f image2 -c:v pgm " + crop + " 2>&1",
                        &out),
            0)
      << out;
  double best = 0;
  std::string report;
  for (const std::string &p : page) {
    (void)imgdisk::sh("compare -metric PSNR " + p + " " + crop + " null: 2>&1", &out);
    report += out + " ";
    best = std::max(best, atof(out.c_str()));
  }
  EXPECT_GE(best, 30.0) << "PSNR of the two pages: " << report;
  for (const std::string &f : {page[0], page[1], movie, crop})
    unlink(f.c_str());
}

// With the GPS stamp and the speed in km/h asked for and a fix of the
// receiver (RMC and VTG sentences through the parser: the board's console
// holds its UART), the position is stamped 8 lines below the date's box and
// the speed 8 below the position's: each stamp's place in the recorded key
// picture (ffmpeg's decode) equals its area's luma by ImageMagick's PSNR,
// their texts are the fix's, and the boxes are their texts' size times the
// 1080-line mode's factor 2.5.
TEST(StampRecord, ThePositionAndSpeedStampsLieBelowTheDate)
{
  board b("256M");
  struct stamp {
    std::string page[2];
    uint32_t pitch = 0, height = 0;
  } st[3];
  for (int k = 0; k < 3; k++)
    for (int p = 0; p < 2; p++)
      st[k].page[p] = imgdisk::tmp_name(("stamp" + std::to_string(k) + std::to_string(p) + ".pgm").c_str());
  uint32_t enc_w = 0, enc_h = 0;
  int font_h = 0;
  std::string gps_text, speed_text, recording;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        app_pref_set8(PREF_DATE_OVERLAY, 1);
        app_pref_set8(0xa8, 1);     // the GPS stamp
        app_pref_set8(0xa1, 1);     // speed in km/h
        app_pref_set16(0xa6, 150);  // shown up to 150 km/h
        char rmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
        char vtg[] = "$GPVTG,054.7,T,,M,005.5,N,010.2,K*65";  // no magnetic course
        gps_parse_sentence(rmc);
        gps_parse_sentence(vtg);
        ASSERT_TRUE(gps_has_fix());
        uint32_t from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(2500);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
        recording = ring_since(from);
        for (int k = 0; k < 3; k++) {
          int32_t handle = 0;
          ASSERT_EQ(mw_gfx_cmd(MW_GFX_BLEND_HANDLE, k, mw_cmd_arg(&handle)), 0) << k;
          const gb_area_t *a = mw_cmd_ptr<const gb_area_t>(uint32_t(handle));
          st[k].pitch = a->pitch, st[k].height = a->height;
          ASSERT_TRUE(write_pgm(st[k].page[0], a->luma.addr, a->pitch, a->height));
          ASSERT_TRUE(write_pgm(st[k].page[1], a->luma.page2, a->pitch, a->height));
        }
        auto text = [](int slot) {
          std::string t;
          const uint16_t *w = gobj_get_string(slot);
          for (; w && *w; w++)
            t += char(*w);
          return t;
        };
        gps_text = text(201);
        speed_text = text(202);
        font_h = gobj_page_height(gobj_page_chain(0));
        app_rec_encode_size(&enc_w, &enc_h);
      },
      150);
  ASSERT_EQ(log, "");
  ASSERT_GT(st[2].pitch, 0u) << recording;
  EXPECT_EQ(gps_text.substr(0, 1), "N") << gps_text;
  EXPECT_NE(gps_text.find(" E"), std::string::npos) << gps_text;
  EXPECT_EQ(speed_text, " 10KmH") << "the track's 10.2 km/h";
  // The boxes of one factor, together within what the recorder blends.
  ASSERT_GT(font_h, 0);
  uint32_t bytes = 0;
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(st[k].height, st[0].height) << "stamp " << k;
    bytes += st[k].pitch * st[k].height * 5 / 2;
  }
  EXPECT_LE(bytes, 76800u);
  std::string out, movie = imgdisk::tmp_name("stamps.mp4"), crop = imgdisk::tmp_name("stamps_crop.pgm");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.MP4 " + movie, &out), 0)
      << out;
  uint32_t y = enc_h / 10;
  for (int k = 0; k < 3; k++) {
    std::string area = std::to_string(st[k].pitch) + ":" + std::to_string(st[k].height) + ":" +
                       std::to_string(enc_w / 10) + ":" + std::to_string(y);
    y += st[k].height + 8;
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + movie + " -vf \"select=eq(pict_type\\,I),crop=" + area +
                              ",extractplanes=y\" -update 1 -f image2 -c:v pgm " + crop + " 2>&1",
                          &out),
              0)
        << out;
    double best = 0;
    std::string report;
    for (const std::string &p : st[k].page) {
      (void)imgdisk::sh("compare -metric PSNR " + p + " " + crop + " null: 2>&1", &out);
      report += out + " ";
      best = std::max(best, atof(out.c_str()));
    }
    EXPECT_GE(best, 30.0) << "stamp " << k << ": PSNR of the two pages: " << report;
  }
  for (auto &s : st)
    for (const std::string &f : s.page)
      unlink(f.c_str());
  unlink(movie.c_str());
  unlink(crop.c_str());
}

}  // namespace
