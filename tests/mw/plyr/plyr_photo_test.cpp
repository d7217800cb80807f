// The photo pipe on the board: a 4000 x 3000 JPEG shown, zoomed to 200
// percent, panned to the far right and a 640 x 480 JPEG turned a quarter;
// each `dsp snap` of vout is compared with ImageMagick's picture of the
// same view (the centre crop the zoom keeps, the crop at the pan's clamp,
// `-rotate 90` fitted into the output), PSNR of luma at least 30 dB. A
// file that does not decode ends in status 3 with 0x40040009, an output
// change then gives up its redraw after 2 s and the next file opens; an
// output change while a picture is shown draws it again.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "sim/dsp/dsp_model.h"
#include "support/shell.h"
#include "tests/mw/plyr/plyr_board.h"

namespace {

using namespace aiotest;
using namespace plyrtest;

const vout_dev_cfg_t LCD = {VOUT_DEV_LCD, 0, 1, 0};
constexpr mw_cmd_t ZOOM = 0xc000042fu;

int32_t photo() { return mw_impl_ids.plyr_photo; }

std::string snap(const char *tag)
{
  std::string path = imgdisk::tmp_name(tag) + ".png";
  char err[128] = {};
  EXPECT_EQ(dsp_model_snap(path.c_str(), DSP_SNAP_VOUT, err, sizeof err), 0) << err;
  return path;
}

// Waits for the FLOW CTRL task and for the DSP to show the result.
void settle() { (void)dly_tsk(300); }

void zoom_pan(int16_t dx, int16_t dy, uint32_t zoom)
{
  auto *b = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8));
  ASSERT_NE(b, nullptr);
  b[0] = uint32_t(uint16_t(dx)) << 16 | uint16_t(dy);
  b[1] = zoom;
  ASSERT_EQ(mw_plyr_cmd(ZOOM | MW_PLYR_FLOW_WAIT, photo(), mw_cmd_arg(b)), 0);
  settle();
}

double psnr(const std::string &snap_png, const std::string &ref_png)
{
  std::string cmd = std::string("/usr/bin/python3 ") + TEST_SOURCE_DIR + "/tests/mw/plyr/thumb_cells.py " +
                    snap_png + " " + ref_png + ":0,0,320,240";
  std::istringstream in(shell::output(cmd));
  std::string kind;
  double v = 0;
  in >> kind >> v;
  EXPECT_EQ(kind, "psnr") << cmd;
  return v;
}

}  // namespace

TEST(PhotoPipe, ZoomPanAndRotationShowWhatImageMagickShows)
{
  std::string img = sdsys::make_card("128M", "-F 32"), out;
  std::string ppm = imgdisk::tmp_name("ph.ppm"), big = imgdisk::tmp_name("big.jpg"),
              vga = imgdisk::tmp_name("vga.jpg");
  auto run = [&](const std::string &c) { ASSERT_EQ(imgdisk::sh(c, &out), 0) << c << out; };
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=4000x3000 -frames:v 1 " + ppm +
                              " && cjpeg -quality 90 " + ppm + " > " + big));
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " + ppm +
                              " && cjpeg -quality 90 " + ppm + " > " + vga));
  std::string ref_full = imgdisk::tmp_name("r_full") + ".png",
              ref_zoom = imgdisk::tmp_name("r_zoom") + ".png", ref_pan = imgdisk::tmp_name("r_pan") + ".png",
              ref_rot = imgdisk::tmp_name("r_rot") + ".png";
  ASSERT_NO_FATAL_FAILURE(run("convert " + big + " -resize 320x240 " + ref_full));
  // Zoom 200: the middle 2000 x 1500 fills the output.
  ASSERT_NO_FATAL_FAILURE(
      run("convert " + big + " -crop 2000x1500+1000+750 +repage -resize 320x240 " + ref_zoom));
  // Far right: the centre stops at 4000 - 1000 - 17, made even (2982).
  ASSERT_NO_FATAL_FAILURE(
      run("convert " + big + " -crop 2000x1500+1982+750 +repage -resize 320x240 " + ref_pan));
  // A quarter turn clockwise, fitted into 320 x 240: 180 x 240, the visible
  // width rounded down to 16 (176), centred.
  ASSERT_NO_FATAL_FAILURE(run("convert " + vga +
                              " -rotate 90 -resize 176x240! -background black -gravity center "
                              "-extent 320x240 " +
                              ref_rot));
  std::string bad = imgdisk::tmp_name("bad.jpg");
  ASSERT_NO_FATAL_FAILURE(run("head -c 30000 /dev/urandom > " + bad));
  for (auto [host, card] : {std::pair{big, "BIG.JPG"}, std::pair{vga, "VGA.JPG"}, std::pair{bad, "BAD.JPG"}})
    ASSERT_NO_FATAL_FAILURE(run("mcopy -i " + img + " " + host + " ::/" + card));
  std::string full, zoomed, panned, turned, redrawn, ring;
  int bad_status = -1, after_bad = -1;
  bool bad_event = false, shown_event = false, gave_up = false;
  (void)boot_factory(
      img,
      [&] {
        ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
        ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_PHOTO_PLYR), 0);
        record_events();
        auto b = w("D:\\BIG.JPG"), v = w("D:\\VGA.JPG"), x = w("D:\\BAD.JPG");
        // A picture on the screen first, so that a failed decode cannot be
        // taken for it.
        ASSERT_EQ(VXP_play_open(v.data(), PLAY_START), 0);
        ASSERT_TRUE(wait_for([] { return seen(0x40040008u); }, 10000));
        events.clear();
        // A file that does not decode: status 3, 0x40040009; an output
        // change then gives up its redraw after 2 s instead of waiting for
        // a picture that never comes, and the next open is taken.
        // (Straight to the pipe: the public open refuses a file whose
        // media record is not valid before any player sees it.)
        static VXP_play_open_rec_t bad_open;
        bad_open = {x.data(), nullptr, mw_impl_ids.stream_file, 5, 1};
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_OPEN_STILL | MW_PLYR_FLOW_WAIT, photo(), mw_cmd_arg(&bad_open)), 0);
        ASSERT_TRUE(wait_for([] { return seen(0x40040009u) || seen(0x40040008u); }, 10000));
        bad_event = seen(0x40040009u);
        bad_status = mw_plyr_cmd(MW_PLYR_GET_PLAY_STATE, photo(), 0);
        ASSERT_EQ(mw_plyr_cmd(0xc000021eu, photo(), 0), 0);
        ASSERT_EQ(mw_plyr_cmd(0xc000040eu, photo(), 0), 0);
        gave_up = wait_for([] { return mwtest::ring().find("no redraw") != std::string::npos; }, 5000);
        events.clear();
        ASSERT_EQ(VXP_play_open(b.data(), PLAY_START), 0);
        ASSERT_TRUE(wait_for([] { return seen(0x40040008u) || seen(0x40040009u); }, 10000));
        shown_event = seen(0x40040008u);
        after_bad = mw_plyr_cmd(MW_PLYR_GET_PLAY_STATE, photo(), 0);
        settle();
        full = snap("ph_full");
        ASSERT_NO_FATAL_FAILURE(zoom_pan(0, 0, 200));
        zoomed = snap("ph_zoom");
        ASSERT_NO_FATAL_FAILURE(zoom_pan(3000, 0, 200));
        panned = snap("ph_pan");
        ASSERT_EQ(VXP_play_open(v.data(), PLAY_START), 0);
        settle();
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_ROTATE | MW_PLYR_FLOW_WAIT, photo(), 0x1000), 0);
        settle();
        turned = snap("ph_rot");
        // An output change while the picture is shown: drawn again.
        ASSERT_EQ(mw_plyr_cmd(0xc000021eu, photo(), 0), 0);
        ASSERT_EQ(mw_plyr_cmd(0xc000040eu, photo(), 0), 0);
        (void)wait_for([] { return mwtest::ring().find("PBMGR photo vout changed") != std::string::npos; },
                       5000);
        settle();
        redrawn = snap("ph_redrawn");
        ring = mwtest::ring();
        stop_recording();
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, photo(), int32_t(0x80000000u)), 0);
      },
      900, nullptr, "sdspeed=high app=disable");
  EXPECT_GE(psnr(full, ref_full), 30.0) << full;
  EXPECT_GE(psnr(zoomed, ref_zoom), 30.0) << zoomed;
  EXPECT_GE(psnr(panned, ref_pan), 30.0) << panned;
  EXPECT_LT(psnr(panned, ref_zoom), 25.0) << "the pan did not move";
  EXPECT_GE(psnr(turned, ref_rot), 30.0) << turned;
  EXPECT_GE(psnr(redrawn, ref_rot), 30.0) << redrawn;
  EXPECT_NE(ring.find("PBMGR photo vout changed"), std::string::npos);
  EXPECT_TRUE(bad_event);
  EXPECT_EQ(bad_status, 3);
  EXPECT_TRUE(gave_up);
  EXPECT_TRUE(shown_event);
  EXPECT_EQ(after_bad, 4);
  if (HasFailure()) {
    fprintf(stderr, "kept: %s %s %s %s\n", full.c_str(), zoomed.c_str(), panned.c_str(), turned.c_str());
    return;
  }
  for (const std::string &f :
       {ppm, big, vga, ref_full, ref_zoom, ref_pan, ref_rot, full, zoomed, panned, turned, img})
    unlink(f.c_str());
}

// A fade of 1000 ms from alpha 255 (frames of 29.97 Hz) goes to the DSP with
// the next picture's decode, which counts the alpha down in the low byte
// of its latest time: 29 frames of step 8 from 255, then 0.
TEST(PhotoPipe, AFadeOf1000MsTakes29FramesOfStep8)
{
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  std::string ppm = imgdisk::tmp_name("fade.ppm"), vga = imgdisk::tmp_name("fade.jpg");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " + ppm +
                            " && cjpeg -quality 90 " + ppm + " > " + vga + " && mcopy -i " + img + " " + vga +
                            " ::/VGA.JPG",
                        &out),
            0)
      << out;
  std::vector<uint32_t> alphas;
  bool shown = false;
  (void)boot_factory(
      img,
      [&] {
        ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
        ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_PHOTO_PLYR), 0);
        record_events();
        auto v = w("D:\\VGA.JPG");
        ASSERT_EQ(VXP_play_open(v.data(), PLAY_START), 0);
        ASSERT_TRUE(wait_for([] { return seen(0x40040008u); }, 10000));
        auto *b = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8));
        ASSERT_NE(b, nullptr);
        b[0] = 255;
        b[1] = 1000;
        ASSERT_EQ(mw_plyr_cmd(0xc0000430u | MW_PLYR_FLOW_WAIT, photo(), mw_cmd_arg(b)), 0);
        events.clear();
        ASSERT_EQ(VXP_play_open(v.data(), PLAY_START), 0);
        // Every change of the low byte, from the fade's first value on.
        for (int i = 0; i < 3000; i++) {
          uint32_t a = iav_get_latest_pts() & 0xffu;
          if ((alphas.empty() && a == 255) || (!alphas.empty() && a != alphas.back()))
            alphas.push_back(a);
          (void)dly_tsk(1);
        }
        shown = seen(0x40040008u);
        stop_recording();
      },
      600, nullptr, "sdspeed=high app=disable");
  EXPECT_TRUE(shown);
  std::vector<uint32_t> want;
  for (uint32_t k = 0; k < 29; k++)
    want.push_back(255 - 8 * k);
  want.push_back(0);
  EXPECT_EQ(alphas, want);
  for (const std::string &f : {ppm, vga, img})
    unlink(f.c_str());
}

// A still capture from playback: entering gives the shown picture's buffer
// up (status 7, the DSP memory free again), leaving reads and shows the
// picture again (status 4, the same picture on the screen); each refuses in
// the other status.
TEST(PhotoPipe, AStillCaptureGivesThePicturesBufferUpAndItsReturnShowsThePictureAgain)
{
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  std::string ppm = imgdisk::tmp_name("cap.ppm"), vga = imgdisk::tmp_name("cap.jpg");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " + ppm +
                            " && cjpeg -quality 90 " + ppm + " > " + vga + " && mcopy -i " + img + " " + vga +
                            " ::/VGA.JPG",
                        &out),
            0)
      << out;
  std::string before, after;
  int early = 9, enter = 9, again = 9, leave = 9, in_status = -1, out_status = -1;
  uint32_t free_shown = 0, free_in = 0, decoded = 0;
  (void)boot_factory(
      img,
      [&] {
        ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
        ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_PHOTO_PLYR), 0);
        record_events();
        auto v = w("D:\\VGA.JPG");
        ASSERT_EQ(VXP_play_open(v.data(), PLAY_START), 0);
        ASSERT_TRUE(wait_for([] { return seen(0x40040008u); }, 10000));
        settle();
        before = snap("cap_before");
        early = mw_plyr_cmd(0xc0000221u, photo(), 0);
        free_shown = iav_buf_get_free_size();
        enter = mw_plyr_cmd(0xc0000220u, photo(), 0);
        in_status = mw_plyr_cmd(MW_PLYR_GET_PLAY_STATE, photo(), 0);
        free_in = iav_buf_get_free_size();
        again = mw_plyr_cmd(0xc0000220u, photo(), 0);
        decoded = iav_get_decoded_pic_number();
        leave = mw_plyr_cmd(0xc0000221u, photo(), 0);
        decoded = iav_get_decoded_pic_number() - decoded;
        out_status = mw_plyr_cmd(MW_PLYR_GET_PLAY_STATE, photo(), 0);
        settle();
        after = snap("cap_after");
        stop_recording();
      },
      600, nullptr, "sdspeed=high app=disable");
  EXPECT_EQ(early, -1);
  EXPECT_EQ(enter, 0);
  EXPECT_EQ(in_status, 7);
  EXPECT_GT(free_in, free_shown);
  EXPECT_EQ(again, -1);
  EXPECT_EQ(leave, 0);
  EXPECT_EQ(out_status, 4);
  EXPECT_EQ(decoded, 1u);  // read and decoded again
  EXPECT_GE(psnr(after, before), 40.0);
  for (const std::string &f : {ppm, vga, img, before, after})
    unlink(f.c_str());
}
