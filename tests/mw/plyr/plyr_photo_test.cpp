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
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_photo.h"
#include "mw/plyr/plyr_photo_view.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/audio_ref.h"
#include "support/shell.h"
#include "tests/mw/plyr/dsp_matrix.h"
#include "tests/mw/plyr/plyr_board.h"

namespace {

using namespace aiotest;
using namespace plyrtest;

const vout_dev_cfg_t LCD = {VOUT_DEV_LCD, 0, 1, 0};

// The LCD configured with its video layer on, the middleware in the photo
// player and its events recorded.
void photo_player_on_lcd()
{
  ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
  ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
  ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_PHOTO_PLYR), 0);
  record_events();
}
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

// An open request straight to the photo player: {name block, word, 0, 0}
// in blocks of the player pool, which the player gives back. word: zoom |
// orientation << 12 | picture selector << 24.
void open_request(const std::vector<uint16_t> &name, uint32_t word)
{
  auto *n = static_cast<uint16_t *>(mw_plyr_mpl_hdlr(uint32_t(name.size() * 2)));
  auto *b = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(16));
  ASSERT_NE(n, nullptr);
  ASSERT_NE(b, nullptr);
  std::copy(name.begin(), name.end(), n);
  b[0] = uint32_t(uintptr_t(n));
  b[1] = word;
  b[2] = b[3] = 0;
  ASSERT_EQ(mw_plyr_cmd(MW_PLYR_OPEN_STILL | MW_PLYR_FLOW_WAIT, photo(), mw_cmd_arg(b)), 0);
}

double psnr(const std::string &snap_png, const std::string &ref_png, const char *rect = "0,0,320,240")
{
  std::string cmd = std::string("/usr/bin/python3 ") + TEST_SOURCE_DIR + "/tests/mw/plyr/thumb_cells.py " +
                    snap_png + " " + ref_png + ":" + rect;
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
        ASSERT_NO_FATAL_FAILURE(photo_player_on_lcd());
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
        ASSERT_NO_FATAL_FAILURE(open_request(x, 0));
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
       {ppm, big, vga, bad, ref_full, ref_zoom, ref_pan, ref_rot, full, zoomed, panned, turned, redrawn, img})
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
        ASSERT_NO_FATAL_FAILURE(photo_player_on_lcd());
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

// A still capture from playback (the display frozen on the memory copy):
// entering gives the shown picture's buffer up (status 7, the DSP memory
// free again), leaving reads and shows the picture again (status 4, the
// same picture on the screen); each refuses in the other status. A stop
// then gives the buffer up too (status 1), and the next open takes it
// again.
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
  int early = 9, enter = 9, again = 9, leave = 9, in_status = -1, out_status = -1, stop_status = -1;
  uint32_t free_shown = 0, free_in = 0, decoded = 0, free_stopped = 0;
  bool reopened = false;
  (void)boot_factory(
      img,
      [&] {
        ASSERT_NO_FATAL_FAILURE(photo_player_on_lcd());
        auto v = w("D:\\VGA.JPG");
        // The capture takes the picture the frozen display holds: with the
        // memory copy on.
        ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_SET_COPY_MODE, photo(), 2), 0);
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
        // A stop gives the buffer up (status 1); the next open takes it anew.
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_PHOTO_STOP | MW_PLYR_FLOW_WAIT, photo(), 0), 0);
        stop_status = mw_plyr_cmd(MW_PLYR_GET_PLAY_STATE, photo(), 0);
        free_stopped = iav_buf_get_free_size();
        events.clear();
        ASSERT_EQ(VXP_play_open(v.data(), PLAY_START), 0);
        reopened = wait_for([] { return seen(0x40040008u); }, 10000);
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
  EXPECT_EQ(stop_status, 1);
  EXPECT_GT(free_stopped, free_shown);
  EXPECT_TRUE(reopened);
  for (const std::string &f : {ppm, vga, img, before, after})
    unlink(f.c_str());
}

// What the open request chooses and how the picture is fitted: JPEGs
// tagged by exiftool with orientations 6, 3 and 8 (opened through the
// public open, which turns them as tagged), a 1920 x 1080 `cjpeg -optimize`
// file (its own Huffman tables: the EXIF demuxer re-codes it), the EXIF
// thumbnail of a file (selector 2, a picture unlike its main one), and a
// 16:9 picture from the card (letterboxed) and from the ROMFS (stretched to
// the output). Each `dsp snap` of vout against ImageMagick's picture of
// the window the fit computes (`-auto-orient` for the tagged ones), PSNR
// of luma at least 30 dB.
TEST(PhotoPipe, TheOpenRequestsPictureOrientationAndDriveChooseWhatIsShown)
{
  std::string img = sdsys::make_card("128M", "-F 32"), out;
  auto run = [&](const std::string &c) { ASSERT_EQ(imgdisk::sh(c, &out), 0) << c << out; };
  std::vector<std::string> scratch;
  auto tmp = [&](const std::string &n) { return scratch.emplace_back(imgdisk::tmp_name(n.c_str())); };
  std::string ppm = tmp("o.ppm"), vga = tmp("o_vga.jpg"), wide = tmp("o_wide.jpg"), opt = tmp("o_opt.jpg"),
              th = tmp("o_th.jpg"), thumbed = tmp("o_thumbed.jpg");
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " + ppm +
                              " && cjpeg -quality 90 " + ppm + " > " + vga));
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360 -frames:v 1 " + ppm +
                              " && cjpeg -quality 90 " + ppm + " > " + wide));
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 " + ppm +
                              " && cjpeg -quality 90 -optimize " + ppm + " > " + opt));
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120 -frames:v 1 " + ppm +
                              " && cjpeg -quality 90 " + ppm + " > " + th + " && cp " + vga + " " + thumbed +
                              " && exiftool -q -overwrite_original '-ThumbnailImage<=" + th + "' " +
                              thumbed));
  struct tagged {
    int orientation;
    const char *card;
  };
  const tagged TAGGED[] = {{6, "ORI6.JPG"}, {3, "ORI3.JPG"}, {8, "ORI8.JPG"}};
  std::vector<std::string> tagged_files;
  for (const tagged &t : TAGGED) {
    std::string f = tagged_files.emplace_back(tmp(t.card));
    ASSERT_NO_FATAL_FAILURE(
        run("cp " + vga + " " + f + " && exiftool -q -n -overwrite_original -Orientation=" +
            std::to_string(t.orientation) + " " + f + " && mcopy -i " + img + " " + f + " ::/" + t.card));
  }
  for (auto [host, card] :
       {std::pair{opt, "OPT.JPG"}, std::pair{thumbed, "THUMBED.JPG"}, std::pair{wide, "WIDE.JPG"}})
    ASSERT_NO_FATAL_FAILURE(run("mcopy -i " + img + " " + host + " ::/" + card));
  // The ROMFS of romfs/ with the 16:9 picture, beside the DSP's microcode.
  std::string rom_dir = tmp("o_rom"), rom = tmp("o.rom"), nand = tmp("o.nand");
  ASSERT_NO_FATAL_FAILURE(run("rm -rf " + rom_dir + " && mkdir -p " + rom_dir + " && cp " + TEST_SOURCE_DIR +
                              "/romfs/* " + rom_dir + " && cp " + wide + " " + rom_dir + "/wide.jpg && " +
                              TEST_BINARY_DIR + "/tools/mkromfs/mkromfs " + rom_dir + " " + rom + " && " +
                              TEST_BINARY_DIR + "/tools/mknand/mknand --rom " + rom + " --dsp " +
                              TEST_BINARY_DIR + "/sim/dsp/dsp.part " + nand));
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);

  // References: a quarter turn is 180 x 240 in the 320 x 240 window, its
  // visible width rounded down to 16 (176); a 16:9 picture is 320 x 180,
  // its visible height rounded down to 8 (176); both centred.
  auto png = [&](const std::string &n) {
    return scratch.emplace_back(imgdisk::tmp_name(n.c_str()) + ".png");
  };
  std::string ref_quarter6 = png("o_r6"), ref_half = png("o_r3"), ref_quarter8 = png("o_r8"),
              ref_opt = png("o_ropt"), ref_th = png("o_rth"), ref_main = png("o_rmain"),
              ref_box = png("o_rbox"), ref_stretch = png("o_rstr");
  const std::string centred = " -background black -gravity center -extent 320x240 ";
  const std::string &f6 = tagged_files[0], &f3 = tagged_files[1], &f8 = tagged_files[2];
  ASSERT_NO_FATAL_FAILURE(run("convert " + f6 + " -auto-orient -resize 176x240!" + centred + ref_quarter6));
  ASSERT_NO_FATAL_FAILURE(run("convert " + f3 + " -auto-orient -resize 320x240! " + ref_half));
  ASSERT_NO_FATAL_FAILURE(run("convert " + f8 + " -auto-orient -resize 176x240!" + centred + ref_quarter8));
  ASSERT_NO_FATAL_FAILURE(run("convert " + opt + " -resize 320x176!" + centred + ref_opt));
  ASSERT_NO_FATAL_FAILURE(run("convert " + th + " -resize 320x240! " + ref_th));
  ASSERT_NO_FATAL_FAILURE(run("convert " + vga + " -resize 320x240! " + ref_main));
  ASSERT_NO_FATAL_FAILURE(run("convert " + wide + " -resize 320x176!" + centred + ref_box));
  ASSERT_NO_FATAL_FAILURE(run("convert " + wide + " -resize 320x240! " + ref_stretch));

  std::vector<std::pair<std::string, std::string>> shots;  // {snap, reference}
  std::string snap_th;
  int shown = 0;
  plyr_photo_capture_req_t capture{};
  std::string capture_name;
  (void)boot_factory(
      img,
      [&] {
        ASSERT_NO_FATAL_FAILURE(photo_player_on_lcd());
        auto show = [&](const char *name, const std::string &ref) {
          events.clear();
          auto n = w(name);
          ASSERT_EQ(VXP_play_open(n.data(), PLAY_START), 0) << name;
          ASSERT_TRUE(wait_for([] { return seen(0x40040008u) || seen(0x40040009u); }, 10000)) << name;
          shown += seen(0x40040008u) ? 1 : 0;
          settle();
          shots.emplace_back(snap(name + 3), ref);
        };
        ASSERT_NO_FATAL_FAILURE(show("D:\\ORI6.JPG", ref_quarter6));
        ASSERT_NO_FATAL_FAILURE(show("D:\\ORI3.JPG", ref_half));
        ASSERT_NO_FATAL_FAILURE(show("D:\\ORI8.JPG", ref_quarter8));
        ASSERT_NO_FATAL_FAILURE(show("D:\\OPT.JPG", ref_opt));
        ASSERT_NO_FATAL_FAILURE(show("D:\\WIDE.JPG", ref_box));
        // The capture request of the shown 16:9 picture: strips of 15 lines.
        ASSERT_EQ(mw_plyr_cmd(0xc0000222u, photo(), mw_cmd_arg(&capture)), 0);
        capture_name = capture.name ? plyrtest::narrow(capture.name) : "";
        ASSERT_NO_FATAL_FAILURE(show("Z:\\wide.jpg", ref_stretch));
        // Selector 2: the EXIF thumbnail in place of the main picture.
        events.clear();
        ASSERT_NO_FATAL_FAILURE(open_request(w("D:\\THUMBED.JPG"), 2u << 24));
        ASSERT_TRUE(wait_for([] { return seen(0x40040008u) || seen(0x40040009u); }, 10000));
        shown += seen(0x40040008u) ? 1 : 0;
        settle();
        snap_th = snap("o_th");
        stop_recording();
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, photo(), int32_t(0x80000000u)), 0);
      },
      900, [&] { nand_ctrl_model_set_chip(chip); }, "sdspeed=high app=disable");
  nand_chip_close(chip);
  EXPECT_EQ(shown, 7);
  EXPECT_EQ(capture.flags, 1u);
  EXPECT_EQ(capture.main_w, 640);
  EXPECT_EQ(capture.main_h, 360);
  EXPECT_EQ(capture.thumb_w, 160);
  EXPECT_EQ(capture.thumb_h, 120);
  EXPECT_EQ(capture.strip_lines, 15);
  EXPECT_EQ(capture.strip_columns, 0);
  EXPECT_EQ(capture.strip_cb, 0x80);
  EXPECT_EQ(capture.limit, 0x7fffffffu);
  EXPECT_EQ(capture_name, "D:\\WIDE.JPG");
  ASSERT_EQ(shots.size(), 6u);
  for (auto &[got, ref] : shots) {
    EXPECT_GE(psnr(got, ref), 30.0) << got << " against " << ref;
    scratch.push_back(got);
  }
  // The card's picture keeps its ratio, the ROMFS one does not.
  EXPECT_LT(psnr(shots[4].first, ref_stretch), 25.0);
  EXPECT_LT(psnr(shots[5].first, ref_box), 25.0);
  EXPECT_GE(psnr(snap_th, ref_th), 30.0) << snap_th;
  EXPECT_LT(psnr(snap_th, ref_main), 20.0) << "the main picture was shown";
  scratch.push_back(snap_th);
  if (HasFailure())
    return;
  for (const std::string &f : scratch)
    (void)system(("rm -rf " + f).c_str());
  unlink(img.c_str());
}

namespace {

// Post-processing steps of the test: one turns the rescaled picture over
// (luma 251 - Y, chroma 256 - C: ImageMagick's -negate of the picture, as
// far as the negated colours lie inside RGB), one fails.
plyr_postproc_req_t seen_req;
int invert_calls = 0;
int invert(const plyr_postproc_req_t *q)
{
  seen_req = *q;
  invert_calls++;
  auto *y = reinterpret_cast<uint8_t *>(uintptr_t(q->rescaled.y));
  auto *uv = reinterpret_cast<uint8_t *>(uintptr_t(q->rescaled.uv));
  for (uint32_t r = 0; r < q->rescaled.height; r++)
    for (uint32_t c = 0; c < q->rescaled.width; c++) {
      uint8_t &l = y[r * q->rescaled.pitch + c], &ch = uv[r * q->rescaled.pitch + c];
      l = uint8_t(251 - l);
      ch = uint8_t(256 - ch);
    }
  return 0;
}
int failing(const plyr_postproc_req_t *) { return -5; }
const plyr_postproc_step_t INVERT = {invert}, FAILING = {failing};

// The DSP's rescaled picture of output 0 (Y then the interleaved chroma).
std::vector<uint8_t> rescaled_planes(iav_rescale_info_t *info)
{
  *info = {};
  (void)iav_get_jpeg_rescale_info(info);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(info->y_addr | 0xc0000000u));
  return std::vector<uint8_t>(p, p + info->pitch * info->height * 2);
}

}  // namespace

// Post-processing and the memory copy: without either, the display shows
// what the DSP decodes and a capture from playback is refused (the display
// is not frozen). Registered steps run in slot order on each decode with
// the display held: the inverting step's change is what the screen shows
// (`dsp snap` against ImageMagick's -negate of the fitted picture), a
// failing step is reported and the picture stays. A sixth registration is
// refused. With the copy mode the copy holds the rescaled picture where
// the placement puts it (top left, centred, bottom right) on background,
// mode 1 with a frame in the palette's colour, and 0x4004000b is posted;
// the frozen display then lets a capture from playback in. The pan check
// at the right-hand clamp reduces a move right to 0 (bit 1).
TEST(PhotoPipe, PostProcessingStepsAndTheMemoryCopyWorkOnTheHeldPicture)
{
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  auto run = [&](const std::string &c) { ASSERT_EQ(imgdisk::sh(c, &out), 0) << c << out; };
  std::string ppm = imgdisk::tmp_name("pp.ppm"), vga = imgdisk::tmp_name("pp.jpg"),
              wide = imgdisk::tmp_name("pp_wide.jpg"), ref_plain = imgdisk::tmp_name("pp_r") + ".png",
              ref_neg = imgdisk::tmp_name("pp_rn") + ".png";
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " + ppm +
                              " && cjpeg -quality 90 " + ppm + " > " + vga + " && mcopy -i " + img + " " +
                              vga + " ::/VGA.JPG"));
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360 -frames:v 1 " + ppm +
                              " && cjpeg -quality 90 " + ppm + " > " + wide + " && mcopy -i " + img + " " +
                              wide + " ::/WIDE.JPG"));
  ASSERT_NO_FATAL_FAILURE(run("convert " + vga + " -resize 320x240! " + ref_plain));
  // The negated picture without the last bar of testsrc2, whose negated
  // colour lies outside RGB.
  ASSERT_NO_FATAL_FAILURE(
      run("convert " + vga + " -resize 320x240! -negate -crop 256x240+0+0 +repage " + ref_neg));
  std::string plain, inverted, after_fail;
  int capture_plain = 9, capture_frozen = 9, slots[6] = {}, pan_bits = -1;
  int32_t pan[2] = {100, 0};
  bool fail_reported = false, copy_event = false;
  plyr_photo_copy_geom_t geom{};
  // Per placement: the copy's rows and columns holding the picture, the
  // picture equal to the DSP's rescaled one, the rest background.
  struct placed {
    uint32_t top, left;
    bool same, background, frame;
  };
  placed place[3] = {};
  uint32_t vis_w = 0, vis_h = 0;
  invert_calls = 0;
  (void)boot_factory(
      img,
      [&] {
        ASSERT_NO_FATAL_FAILURE(photo_player_on_lcd());
        auto v = w("D:\\VGA.JPG"), wd = w("D:\\WIDE.JPG");
        auto show = [&](const std::vector<uint16_t> &n) {
          events.clear();
          ASSERT_EQ(VXP_play_open(n.data(), PLAY_START), 0);
          ASSERT_TRUE(wait_for([] { return seen(0x40040008u) || seen(0x40040009u); }, 10000));
          ASSERT_TRUE(seen(0x40040008u));
          settle();
        };
        ASSERT_NO_FATAL_FAILURE(show(v));
        plain = snap("pp_plain");
        capture_plain = mw_plyr_cmd(PLYR_PHOTO_CAPTURE_ENTER, photo(), 0);
        // The steps: five slots, the sixth refused.
        slots[0] = mw_plyr_cmd(PLYR_PHOTO_REGISTER_STEP, photo(), mw_cmd_arg(&INVERT));
        slots[1] = mw_plyr_cmd(PLYR_PHOTO_REGISTER_STEP, photo(), mw_cmd_arg(&FAILING));
        for (int i = 2; i < 6; i++)
          slots[i] = mw_plyr_cmd(PLYR_PHOTO_REGISTER_STEP, photo(), mw_cmd_arg(&FAILING));
        ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_ENABLE_STEP, photo(), slots[0]), 0);
        ASSERT_NO_FATAL_FAILURE(show(v));
        inverted = snap("pp_inv");
        ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_ENABLE_STEP, photo(), slots[1]), 0);
        ASSERT_NO_FATAL_FAILURE(show(v));
        fail_reported = mwtest::ring().find("Detect the 1th postproc process fail") != std::string::npos;
        after_fail = snap("pp_fail");
        ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_DISABLE_STEP, photo(), slots[0]), 0);
        ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_DISABLE_STEP, photo(), slots[1]), 0);
        // The copy, a 16:9 picture (320 x 176 in the 320 x 240 output) in
        // each placement; mode 1 draws the frame.
        const uint32_t places[3] = {1, 0, 2};
        for (int i = 0; i < 3; i++) {
          ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_SET_COPY_MODE, photo(), i == 1 ? 1 : 2), 0);
          ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_SET_COPY_PLACE, photo(), int32_t(places[i])), 0);
          ASSERT_NO_FATAL_FAILURE(show(wd));
          copy_event = seen(PLYR_PHOTO_EVT_COPY);
          ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_GET_COPY_GEOMETRY, photo(), mw_cmd_arg(&geom)), 0);
          iav_rescale_info_t info;
          std::vector<uint8_t> rs = rescaled_planes(&info);
          vis_w = info.width;
          vis_h = info.height;
          place[i].top = geom.dst_y;
          place[i].left = geom.dst_x;
          // The same copy made here, to read it: the picture's rows equal
          // the DSP's (Y and chroma), the others background; with the
          // frame its edge in the palette's colour 0x0f.
          plyr_photo_copy_t c{};
          plyr_photo_copy_cfg_t cfg = {i == 1 ? 1u : 2u, places[i], {1, 0x0f, 0x0b, 4}};
          ASSERT_EQ(plyr_photo_mem_copy(&c, &cfg, 320, 240), 0);
          bool same = true, back = true;
          uint32_t t = i == 1 ? 4 : 0;  // the frame's lines
          for (uint32_t r = 0; r < 240; r++) {
            bool in = r >= geom.dst_y && r < geom.dst_y + vis_h;
            for (uint32_t x = 0; x < 320; x++) {
              uint8_t gy = c.y[r * 320 + x], gc = c.uv[r * 320 + x];
              if (!in) {
                back = back && gy == 0x10 && gc == 0x80;
                continue;
              }
              uint32_t sr = r - geom.dst_y;
              bool edge = sr < t || sr >= vis_h - t || x < t || x >= 320 - t;
              if (!edge)
                same = same && gy == rs[sr * info.pitch + x] &&
                       gc == rs[info.pitch * info.height + sr * info.pitch + x];
            }
          }
          place[i].same = same;
          place[i].background = back;
          if (i == 1) {
            const display_osd_t *osd = mw_disp_cmd_get_osd(0);
            ASSERT_NE(osd, nullptr);
            const uint8_t *col = osd->palette + 3 * 0x0f;
            uint32_t r0 = geom.dst_y;
            place[i].frame = c.y[r0 * 320 + 100] == col[0] && c.uv[r0 * 320 + 100] == col[1] &&
                             c.uv[r0 * 320 + 101] == col[2] && c.y[(r0 + 50) * 320 + 319] == col[0];
          }
          plyr_photo_copy_release(&c);
        }
        capture_frozen = mw_plyr_cmd(PLYR_PHOTO_CAPTURE_ENTER, photo(), 0);
        ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_CAPTURE_LEAVE, photo(), 0), 0);
        ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_SET_COPY_MODE, photo(), 0), 0);
        // At the right-hand clamp a further move right is reduced to 0.
        ASSERT_NO_FATAL_FAILURE(show(v));
        ASSERT_NO_FATAL_FAILURE(zoom_pan(3000, 0, 200));
        pan_bits = mw_plyr_cmd(PLYR_PHOTO_PAN_CHECK, photo(), mw_cmd_arg(pan));
        stop_recording();
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, photo(), int32_t(0x80000000u)), 0);
      },
      600, nullptr, "sdspeed=high app=disable");
  EXPECT_EQ(capture_plain, -1);
  EXPECT_GE(psnr(plain, ref_plain), 30.0) << plain;
  EXPECT_EQ(slots[0], 0);
  EXPECT_EQ(slots[1], 1);
  EXPECT_EQ(slots[4], 4);
  EXPECT_EQ(slots[5], -1);
  EXPECT_GE(invert_calls, 2);
  EXPECT_EQ(seen_req.format, 0x21u);
  EXPECT_EQ(seen_req.unused[0], 0xffffffffu);
  EXPECT_EQ(seen_req.decoded.width, 640u);
  EXPECT_EQ(seen_req.decoded.height, 480u);
  EXPECT_EQ(seen_req.rescaled.width, 320u);
  EXPECT_EQ(seen_req.rescaled.height, 240u);
  EXPECT_EQ(seen_req.shown.y, seen_req.rescaled.y);
  EXPECT_GE(psnr(inverted, ref_neg, "0,0,256,240"), 30.0) << inverted;
  EXPECT_LT(psnr(inverted, ref_plain), 15.0) << "the step's change is not on the screen";
  EXPECT_TRUE(fail_reported);
  EXPECT_GE(psnr(after_fail, ref_neg, "0,0,256,240"), 30.0) << "a failing step took the picture away";
  EXPECT_TRUE(copy_event);
  EXPECT_EQ(vis_w, 320u);
  EXPECT_EQ(vis_h, 176u);
  EXPECT_EQ(place[0].top, 0u);
  EXPECT_EQ(place[1].top, 32u);
  EXPECT_EQ(place[2].top, 64u);
  for (const placed &p : place) {
    EXPECT_EQ(p.left, 0u);
    EXPECT_TRUE(p.same) << "top " << p.top;
    EXPECT_TRUE(p.background) << "top " << p.top;
  }
  EXPECT_TRUE(place[1].frame);
  EXPECT_EQ(geom.dst_w, 320u);
  EXPECT_EQ(geom.dst_h, 176u);
  EXPECT_EQ(capture_frozen, 0);
  EXPECT_EQ(pan_bits, 1);
  EXPECT_EQ(pan[0], 0);
  if (HasFailure())
    return;
  for (const std::string &f : {ppm, vga, wide, ref_plain, ref_neg, plain, inverted, after_fail, img})
    unlink(f.c_str());
}

// Our own stills (the EXIF muxer's files of the still fuzz seeds, 96 x 64)
// are shown fitted as ImageMagick fits them (320 x 213, its visible height
// rounded down to 8, centred), both alike. Mutated copies of them (bytes flipped
// through the file, cut short) each end their open with the shown or the
// failure event, nothing hangs, the pipe stays in play, and a good file
// after them is shown as before.
TEST(PhotoPipe, OwnStillsShowAndMutatedFilesEndTheirOpens)
{
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  auto run = [&](const std::string &c) { ASSERT_EQ(imgdisk::sh(c, &out), 0) << c << out; };
  std::string seeds = std::string(TEST_SOURCE_DIR) + "/mw/fmt/still/fuzz/";
  std::string ref_own = imgdisk::tmp_name("own_r") + ".png";
  ASSERT_NO_FATAL_FAILURE(run("convert " + seeds +
                              "own_3jpeg.jpg -resize 320x208! -background black -gravity " +
                              "center -extent 320x240 " + ref_own));
  ASSERT_NO_FATAL_FAILURE(run("mcopy -i " + img + " " + seeds + "own_3jpeg.jpg ::/OWN1.JPG && mcopy -i " +
                              img + " " + seeds + "own_gps.jpg ::/OWN2.JPG"));
  std::vector<std::string> mutants;
  int n = 0;
  for (const char *seed : {"own_3jpeg.jpg", "own_gps.jpg"}) {
    std::vector<uint8_t> src = read_file(seeds + seed);
    ASSERT_GT(src.size(), 1000u);
    for (const std::vector<uint8_t> &m : damaged_copies(src)) {
      std::string host = imgdisk::tmp_name("pmut.jpg"), card = "MUT" + std::to_string(n) + ".JPG";
      ASSERT_TRUE(write_file(host, m));
      ASSERT_NO_FATAL_FAILURE(run("mcopy -i " + img + " " + host + " ::/" + card));
      unlink(host.c_str());
      mutants.push_back("D:\\" + card);
      n++;
    }
  }
  std::string own1, own2, after;
  std::vector<int> ended, state;
  int pipe_state = -1;
  (void)boot_factory(
      img,
      [&] {
        ASSERT_NO_FATAL_FAILURE(photo_player_on_lcd());
        auto show = [&](const char *name) {
          events.clear();
          ASSERT_NO_FATAL_FAILURE(open_request(w(name), 0));
          ASSERT_TRUE(wait_for([] { return seen(0x40040008u) || seen(0x40040009u); }, 10000)) << name;
          settle();
        };
        ASSERT_NO_FATAL_FAILURE(show("D:\\OWN1.JPG"));
        own1 = snap("own1");
        ASSERT_NO_FATAL_FAILURE(show("D:\\OWN2.JPG"));
        own2 = snap("own2");
        for (const std::string &m : mutants) {
          events.clear();
          ASSERT_NO_FATAL_FAILURE(open_request(w(m.c_str()), 0));
          ended.push_back(wait_for([] { return seen(0x40040008u) || seen(0x40040009u); }, 10000) ? 1 : 0);
          state.push_back(mw_plyr_cmd(MW_PLYR_GET_PLAY_STATE, photo(), 0));
        }
        pipe_state = mw_plyr_cmd(MW_PLYR_GET_PIPE_STATE, photo(), 0);
        ASSERT_NO_FATAL_FAILURE(show("D:\\OWN1.JPG"));
        after = snap("own_after");
        stop_recording();
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, photo(), int32_t(0x80000000u)), 0);
      },
      600, nullptr, "sdspeed=high app=disable");
  // A 96 x 64 picture enlarged 3.3 times: two bilinear scalers part at
  // every hard edge of the bars, so ImageMagick's picture is near (about
  // 22 dB) rather than equal; another picture lies below 12 dB.
  EXPECT_GE(psnr(own1, ref_own), 20.0) << own1;
  EXPECT_GE(psnr(own2, own1), 40.0) << own2;  // the same picture, with GPS tags
  EXPECT_EQ(ended, std::vector<int>(mutants.size(), 1));
  for (int st : state)
    EXPECT_TRUE(st == 3 || st == 4) << st;
  EXPECT_EQ(pipe_state, 7);
  EXPECT_GE(psnr(after, own1), 40.0) << after;
  if (HasFailure())
    return;
  for (const std::string &f : {ref_own, own1, own2, after, img})
    unlink(f.c_str());
}

namespace {

uint32_t fourcc(const char *s)
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint8_t(s[3]);
}

}  // namespace

// The maker-note query and the format lookup of the player: a still's maker
// note lies where exiftool finds it, a movie's box of the asked type where
// it was put, missing data and other media are refused with their
// messages; the photo pipe's colour matrix reaches the DSP packed.
TEST(PhotoPipe, MakerNotesAreFoundWhereExiftoolSeesThemAndTheColourMatrixReachesTheDsp)
{
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  auto run = [&](const std::string &c) { ASSERT_EQ(imgdisk::sh(c, &out), 0) << c << out; };
  std::string base = imgdisk::tmp_name("mk_base") + ".jpg", mk = imgdisk::tmp_name("mk") + ".jpg";
  std::string ppm = imgdisk::tmp_name("mk") + ".ppm";
  std::string mp4 = imgdisk::tmp_name("note_in") + ".mp4";
  std::string note = imgdisk::tmp_name("note") + ".mp4";
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x480 -frames:v 1 " +
                              ppm + " && cjpeg -quality 90 " + ppm + " > " + base));
  // A JPEG with an EXIF block of its own (big-endian TIFF) whose Exif
  // directory holds a 24-byte maker note and nothing else.
  ASSERT_NO_FATAL_FAILURE(run("python3 " + std::string(TEST_SOURCE_DIR) +
                              "/tests/scripts/maker_note_jpeg.py " + base + " " + mk));
  // exiftool's place of the maker note: the offset of its dump's first line.
  std::string v3 = shell::output("exiftool -v3 " + mk);
  size_t tag = v3.find("Tag 0x927c (24 bytes");
  ASSERT_NE(tag, std::string::npos) << v3;
  size_t line = v3.find('\n', tag) + 1;
  uint32_t note_place = uint32_t(
      strtoul(v3.substr(v3.find_first_not_of(" |", line), 4).c_str(), nullptr, 16));
  ASSERT_GT(note_place, 0u);
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=30000/1001 "
                              "-frames:v 10 -c:v libx264 -pix_fmt yuv420p -x264-params "
                              "keyint=10:min-keyint=10:scenecut=0:bframes=0 -video_track_timescale 30000 " +
                              mp4));
  // The same movie with a 'VMNT' box of 16 bytes in a udta of its moov.
  uint32_t box_place = uint32_t(
      std::stoul(shell::output("python3 " + std::string(TEST_SOURCE_DIR) + "/tests/scripts/udta_boxes.py " +
                               mp4 + " " + note + " VMNT=NOTE-PAYLOAD-16B")));
  ASSERT_NO_FATAL_FAILURE(run("ffprobe -v error " + note));
  ASSERT_NO_FATAL_FAILURE(run("mcopy -i " + img + " " + mk + " ::/MK.JPG && mcopy -i " + img + " " + note +
                              " ::/NOTE.MP4 && mcopy -i " + img + " " + base + " ::/PLAIN.JPG"));
  struct query {
    std::string name;
    uint32_t tag;
    int rc = -9;
    uint32_t size = 77, place = 77;
  };
  std::vector<query> qs = {{"D:\\MK.JPG", 0x927cu},          {"D:\\MK.JPG", 0xa40bu},
                           {"D:\\MK.JPG", 0x1234u},          {"D:\\PLAIN.JPG", 0x927cu},
                           {"D:\\NOTE.MP4", fourcc("VMNT")}, {"D:\\NOTE.MP4", fourcc("ABSN")},
                           {"D:\\SND.WAV", 0x927cu}};
  int jpg_found = -9, wav_found = -9;
  const void *jpg_table = nullptr, *wav_table = &wav_found;
  std::array<uint16_t, 12> sent_matrix{};
  const sdsys::result &b = boot_factory(img, [&] {
    ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
    ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_PHOTO_PLYR), 0);
    // The GOP of the movie (it has no maker box of ours).
    iso_udta_rec_t gop{0xffff, 0xffff, 1001, 30000, 1, 10, 0, 1};
    ASSERT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&gop))), 0);
    // The ISO demuxer among the photo player's formats, for the movie.
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_REGISTER_FORMAT, photo(), mw_impl_ids.demux[0]), 1);
    auto jpg = w("D:\\MK.JPG"), wav = w("D:\\SND.WAV");
    uint32_t fq[2] = {uint32_t(uintptr_t(jpg.data())), uint32_t(uintptr_t(&jpg_table))};
    jpg_found = mw_plyr_cmd(MW_PLYR_FIND_FORMAT, photo(), mw_cmd_arg(fq));
    fq[0] = uint32_t(uintptr_t(wav.data()));
    fq[1] = uint32_t(uintptr_t(&wav_table));
    wav_found = mw_plyr_cmd(MW_PLYR_FIND_FORMAT, photo(), mw_cmd_arg(fq));
    for (query &q : qs) {
      auto n = w(q.name.c_str());
      uint32_t req[3] = {q.tag, uint32_t(uintptr_t(&q.size)), uint32_t(uintptr_t(&q.place))};
      uint32_t arg[2] = {uint32_t(uintptr_t(n.data())), uint32_t(uintptr_t(req))};
      q.rc = mw_plyr_cmd(MW_PLYR_GET_MAKERNOTE, photo(), mw_cmd_arg(arg));
    }
    // A matrix with a negative coefficient and a negative luma offset.
    const int32_t colour[13] = {0, 1192, -5, 0, 0, 1024, 0, 0, 0, 1024, -19, 128, 128};
    ASSERT_EQ(mw_plyr_cmd(PLYR_PHOTO_SET_COLOUR, photo(), mw_cmd_arg(colour)), 0);
    record_events();
    ASSERT_NO_FATAL_FAILURE(open_request(w("D:\\MK.JPG"), 0));
    ASSERT_TRUE(wait_for([] { return seen(0x40040008u) || seen(0x40040009u); }, 10000));
    sent_matrix = dsp_rgb2yuv_words();
    stop_recording();
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, photo(), int32_t(0x80000000u)), 0);
  });
  EXPECT_EQ(jpg_found, 1);
  EXPECT_NE(jpg_table, nullptr);
  EXPECT_EQ(wav_found, 0);
  EXPECT_EQ(wav_table, nullptr);
  EXPECT_EQ(qs[0].rc, 0) << b.ring;
  EXPECT_EQ(qs[0].size, 24u);
  EXPECT_EQ(qs[0].place, note_place);
  // The still's bytes there are the note.
  std::vector<uint8_t> mkb = read_file(mk);
  ASSERT_GT(mkb.size(), note_place + 24);
  EXPECT_EQ(std::string(mkb.begin() + note_place, mkb.begin() + note_place + 6), "VMNOTE");
  EXPECT_EQ(qs[1].rc, -1);
  EXPECT_NE(b.ring.find("Cannot find dvcsetdesc 41995"), std::string::npos);
  EXPECT_EQ(qs[2].rc, -1);
  EXPECT_EQ(qs[2].size, 0u);
  EXPECT_NE(b.ring.find("Unknown exif tag 4660"), std::string::npos);
  EXPECT_EQ(qs[3].rc, -1);
  EXPECT_NE(b.ring.find("Cannot find makernote 37500"), std::string::npos);
  EXPECT_EQ(qs[4].rc, 0) << b.ring;
  EXPECT_EQ(qs[4].size, 16u);
  EXPECT_EQ(qs[4].place, box_place);
  EXPECT_EQ(qs[5].rc, -1);
  EXPECT_NE(b.ring.find("Cannot found makernote 0x4142534e"), std::string::npos);
  EXPECT_EQ(qs[6].rc, -1);
  EXPECT_NE(b.ring.find("Cannot get media makernote for type 3"), std::string::npos);
  const std::array<uint16_t, 12> packed = {1192, 0x2000 - 5, 0, 0, 1024, 0, 0, 0, 1024, 0x800 - 19, 128, 128};
  EXPECT_EQ(sent_matrix, packed);
  for (const std::string &f : {base, ppm, mk, mp4, note, img})
    unlink(f.c_str());
}
