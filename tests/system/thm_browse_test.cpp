// The thumbnail browser on the whole firmware: a card holding a movie and
// seven photos (ffmpeg's), PLAY of all files and its down key. THM opens on
// the page of the newest file (the last page, two thumbnails), the right
// key past the last file steps to the first page, whose snapshot equals its
// golden picture and whose movie cell is the movie's first picture (ffmpeg
// scaled into the cell, ImageMagick's PSNR); the keys move the selection
// and the set key opens the selected photo full screen in PLAY, shown as
// ffmpeg decodes it; the down key comes back to the thumbnails, where up
// steps back a page and left past the first file reaches the last page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_play.h"
#include "app/app_rec.h"
#include "app/app_thm.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_util.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_thumb.h"
#include "sim/board/monitor.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

constexpr int FILES = 8;

std::string name_of(const uint16_t *n)
{
  std::string s;
  for (; *n; n++)
    s += char(*n);
  return s;
}

void reply(void *ctx, const char *line) { *static_cast<std::string *>(ctx) += std::string(line) + "\n"; }

// The monitor runs the snapshot at the board's next dispatch point and
// replies then: wait for the reply, into a string that outlives the call
// should it come later still.
std::string snap(const char *tag)
{
  static std::string out;
  out.clear();
  std::string path = imgdisk::tmp_name(tag) + ".png";
  (void)monitor_command(("dsp snap " + path + " vout").c_str(), reply, &out);
  for (int i = 0; i < 500 && out.empty(); i++)
    (void)dly_tsk(10);
  EXPECT_NE(out.find("snapshot written"), std::string::npos) << out;
  return path;
}

bool thm_settled()
{
  return current() == AFW_APP(APP_THM) && afw_is_ready() && app_mw_transit_settled() &&
         !(thm_app_state.flags & THM_F_BUSY);
}

bool play_settled() { return current() == AFW_APP(APP_PLAY) && afw_is_ready() && app_mw_transit_settled(); }

// The LCD's device with the OSD over the pictures, as the other screens'
// tests set it (the firmware does not configure it yet).
void lcd_on()
{
  const vout_dev_cfg_t lcd = {VOUT_DEV_LCD, 0, 0, 0};
  ASSERT_EQ(mw_disp_cmd_config(0, &lcd), 0);
  ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
  ASSERT_EQ(mw_display_cmd(MW_DISP_SET_BLEND, 0, 15), 0);
}

// From REC: PLAY of all files by the mode key, through PREC.
void to_play()
{
  ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
  ASSERT_TRUE(
      sdsys::wait_until([] { return afw_is_ready() && !afw_is_busy() && app_mw_transit_settled(); }, 10000));
  (void)dly_tsk(500);
  ASSERT_TRUE(tap("mode", ">>> open cur play object"));
  ASSERT_TRUE(sdsys::wait_until(play_settled, 20000));
}

// From PLAY on a movie to THM: PLAY plays the movie, so the first down key
// stops it on its first picture and the second opens THM; log gets THM's
// messages.
void movie_to_thm(std::string &log)
{
  if (ply_app_state.play_state != PLAY_STATE_STOPPED) {
    ASSERT_TRUE(tap("down", "ply_app, on_keypress"));
    ASSERT_TRUE(sdsys::wait_until(
        [] { return play_settled() && ply_app_state.play_state == PLAY_STATE_STOPPED; }, 20000));
    (void)dly_tsk(300);  // the key's release settles first
  }
  uint32_t from = printk_ctrl.in_off;
  ASSERT_TRUE(tap("down", "[App=THM] - start"));
  ASSERT_TRUE(sdsys::wait_until(thm_settled, 30000)) << "the page never ended";
  (void)dly_tsk(300);
  log = ring_since(from);
}

// The luma of a snapshot's rectangle against ffmpeg's decode of source's
// first picture scaled to the rectangle's size (ImageMagick's PSNR), with a
// border of 4 pixels left out where a cell's frame is drawn over it. The
// video output turns the pictures into RGB with the BT.601 matrix, so
// ffmpeg does the same, whatever matrix the stream names (the camera's
// recordings say BT.709).
std::string cell_psnr(const std::string &page, int x, int y, int w, int h, const std::string &source,
                      const std::string &dir)
{
  std::string cell = dir + "/cell.png", ref = dir + "/ref.png", r;
  std::string inner = std::to_string(w - 8) + "x" + std::to_string(h - 8);
  EXPECT_EQ(imgdisk::sh("convert " + page + " -crop " + inner + "+" + std::to_string(x + 4) + "+" +
                            std::to_string(y + 4) + " +repage -grayscale Rec601Luma " + cell +
                            " && ffmpeg -v error -y -i " + source +
                            " -frames:v 1 -vf scale=" + std::to_string(w) + ":" + std::to_string(h) +
                            ":flags=area:in_color_matrix=bt601 " + ref + " && convert " + ref + " -crop " +
                            inner + "+4+4 +repage -grayscale Rec601Luma " + ref,
                        &r),
            0)
      << r;
  (void)imgdisk::sh("compare -metric PSNR " + cell + " " + ref + " null: 2>&1", &r);
  return r;
}

}  // namespace

TEST(ThmBrowse, PagesOfTheCardsFilesShowTheirThumbnailsAndTheSelectionOpensFullScreen)
{
  board b("256M");
  std::string dir = imgdisk::tmp_name("thm_files"), out;
  // FILE0001.MP4: 3 s of 1280 x 720 from ffmpeg, without the maker box of
  // the camera's own recordings: its GOP facts are handed to the ISO
  // demuxer, so its cell shows its first picture; FILE0002..8.JPG: seven
  // different 320 x 240 pictures of the test pattern.
  std::string make =
      "mkdir -p " + dir + " && ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=2500/1001 " +
      "-vf fps=30000/1001 -frames:v 90 -pix_fmt yuv420p -c:v libx264 -threads 1 -preset veryfast -x264-params " +
      "keyint=12:min-keyint=12:scenecut=0:bframes=2:b-adapt=0:b-pyramid=none:open-gop=1 " + dir +
      "/FILE0001.MP4 && for i in 2 3 4 5 6 7 8; do ffmpeg -v error -y -f lavfi -i " +
      "testsrc2=size=320x240:rate=1 -vf \"select=eq(n\\,$i)\" -frames:v 1 -pix_fmt yuvj420p " + dir +
      "/FILE000$i.JPG || exit 1; done && mmd -i " + b.img + " ::/DCIM ::/DCIM/100MEDIA && " + "mcopy -i " +
      b.img + " " + dir + "/FILE000* ::/DCIM/100MEDIA/";
  ASSERT_EQ(imgdisk::sh(make, &out), 0) << out;

  unsigned one = 0, scale = 0;
  (void)sscanf(
      shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " + dir +
                    "/FILE0001.MP4")
          .c_str(),
      "%u/%u", &one, &scale);
  ASSERT_GT(scale, 0u);
  iso_udta_rec_t gop = {0xffff, 0xffff, scale * 1001 / 30000, scale, 3, 12, 0, 1};

  std::string last_page, first_page, opened_name, back_log, thm_log;
  int32_t last_current = -1, last_on_page = -1, first_current = -1, first_on_page = -1, moved = -1;
  int32_t back_current = -1, total = -1;
  std::string shown_md5, up_first, up_last, wrap_first, wrap_second;
  int32_t up_current = -1, up_on_page = -1, wrap_current = -1, wrap_on_page = -1;
  uint16_t wrap_third = 0xffff;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&gop))),
                  0);
        ASSERT_NO_FATAL_FAILURE(lcd_on());
        ASSERT_NO_FATAL_FAILURE(to_play());

        uint32_t thm_from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("down", "[App=THM] - start"));
        ASSERT_TRUE(sdsys::wait_until(thm_settled, 30000)) << "the page never ended";
        thm_log = ring_since(thm_from);
        (void)dly_tsk(300);
        total = thm_app_state.tab.total;
        last_current = thm_app_state.tab.current;
        last_on_page = thm_app_state.tab.on_page;
        last_page = snap("thm_last_page");

        // Past the last file from the last row: the first file, page 0.
        ASSERT_TRUE(tap("right", "[App=THM] - on_keypress"));
        ASSERT_TRUE(sdsys::wait_until(thm_settled, 30000)) << "the first page never ended";
        (void)dly_tsk(300);
        first_current = thm_app_state.tab.current;
        first_on_page = thm_app_state.tab.on_page;
        first_page = snap("thm_first_page");

        // Down a row and back left: file 2 (FILE0003.JPG), then set.
        ASSERT_TRUE(tap("down", "[App=THM] - on_keypress"));
        ASSERT_TRUE(tap("left", "[App=THM] - on_keypress"));
        moved = thm_app_state.tab.current;
        size_t before = dsp_test::decoded_md5s().size();
        ASSERT_TRUE(tap("set", ">>> open cur play object"));
        ASSERT_TRUE(sdsys::wait_until(play_settled, 20000));
        opened_name = name_of(ply_app_state.name);
        ASSERT_TRUE(sdsys::wait_until([&] { return dsp_test::decoded_md5s().size() > before; }, 10000));
        shown_md5 = dsp_test::decoded_md5s().back();

        // Back to the thumbnails.
        uint32_t from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("down", "[App=THM] - start"));
        ASSERT_TRUE(sdsys::wait_until(thm_settled, 30000));
        back_current = thm_app_state.tab.current;
        back_log = ring_since(from);

        // Up a row onto the previous page (file 4, the page read backwards
        // from the shown page's first file), then left down to file 0 and
        // past it onto the last page (file 7).
        ASSERT_TRUE(tap("up", "[App=THM] - on_keypress"));
        ASSERT_TRUE(sdsys::wait_until(thm_settled, 30000));
        up_current = thm_app_state.tab.current;
        up_on_page = thm_app_state.tab.on_page;
        up_first = name_of(thm_app_state.tab.slot_name[0]);
        up_last = name_of(thm_app_state.tab.slot_name[5]);
        for (int i = 0; i < 5; i++) {
          (void)dly_tsk(300);  // the key's release settles first
          ASSERT_TRUE(tap("left", "[App=THM] - on_keypress")) << i;
        }
        ASSERT_TRUE(sdsys::wait_until(thm_settled, 30000));
        wrap_current = thm_app_state.tab.current;
        wrap_on_page = thm_app_state.tab.on_page;
        wrap_first = name_of(thm_app_state.tab.slot_name[0]);
        wrap_second = name_of(thm_app_state.tab.slot_name[1]);
        wrap_third = thm_app_state.tab.slot_name[2][0];
        thm_log = ring_since(thm_from);
      },
      200);
  ASSERT_EQ(log, "");
  EXPECT_EQ(total, FILES) << thm_log;
  EXPECT_EQ(last_current, FILES - 1) << "THM opens on the newest file";
  EXPECT_EQ(last_on_page, 2);
  EXPECT_EQ(first_current, 0);
  EXPECT_EQ(first_on_page, 6);
  EXPECT_EQ(moved, 2) << "down from file 0 to 3, left to 2";
  EXPECT_EQ(opened_name, "D:\\DCIM\\100MEDIA\\FILE0003.JPG");
  EXPECT_EQ(shown_md5 + "\n", shell::output("ffmpeg -v error -i " + dir +
                                            "/FILE0003.JPG -f framemd5 - | tail -1 | awk '{print $NF}'"));
  EXPECT_EQ(back_current, FILES - 1) << back_log;
  EXPECT_EQ(up_current, 4);
  EXPECT_EQ(up_on_page, 6);
  EXPECT_EQ(up_first, "D:\\DCIM\\100MEDIA\\FILE0001.MP4");
  EXPECT_EQ(up_last, "D:\\DCIM\\100MEDIA\\FILE0006.JPG");
  EXPECT_EQ(wrap_current, FILES - 1) << "left of the first file: the last";
  EXPECT_EQ(wrap_on_page, 2);
  EXPECT_EQ(wrap_first, "D:\\DCIM\\100MEDIA\\FILE0007.JPG");
  EXPECT_EQ(wrap_second, "D:\\DCIM\\100MEDIA\\FILE0008.JPG");
  EXPECT_EQ(wrap_third, 0) << "the unused slots are cleared";

  // Slot 1 (FILE0002.JPG): its 4:3 picture takes 92 x 68 of the 92 x 69
  // cell at 114,42, an even height for the 4:2:0 picture. Slot 0
  // (FILE0001.MP4): the movie's first picture, 16:9, takes 92 x 52 at
  // 11,50, letterboxed (the no-thumbnail picture there gives 9 dB).
  std::string photo_psnr = cell_psnr(first_page, 114, 42, 92, 68, dir + "/FILE0002.JPG", dir);
  EXPECT_GE(atof(photo_psnr.c_str()), 30.0) << "the photo's thumbnail: " << photo_psnr;
  std::string movie_psnr = cell_psnr(first_page, 11, 50, 92, 52, dir + "/FILE0001.MP4", dir);
  EXPECT_GE(atof(movie_psnr.c_str()), 30.0) << "the movie's thumbnail: " << movie_psnr;
  std::string cmp;

  // Both pages equal their goldens (GUI_GOLDEN_WRITE=1 writes them anew, for
  // a reviewed change).
  const std::string src = TEST_SOURCE_DIR;
  for (auto [png, golden] :
       {std::pair{last_page, "thm_board_last_page"}, std::pair{first_page, "thm_board_first_page"}}) {
    std::string g = src + "/tests/goldens/gui/" + golden + ".png";
    if (getenv("GUI_GOLDEN_WRITE")) {
      ASSERT_EQ(imgdisk::sh("cp " + png + " " + g, &cmp), 0) << cmp;
    }
    EXPECT_EQ(imgdisk::sh("compare -metric AE " + g + " " + png + " null: 2>&1", &cmp), 0)
        << golden << ": " << cmp;
    EXPECT_EQ(cmp.substr(0, 1), "0") << golden << ": " << cmp;
  }
  if (!HasFailure()) {
    unlink(last_page.c_str());
    unlink(first_page.c_str());
  } else {
    fprintf(stderr, "snapshots kept: %s %s\n", last_page.c_str(), first_page.c_str());
  }
  (void)imgdisk::sh("rm -rf " + dir, &out);
}

// A movie the camcorder recorded itself (its own maker box gives the GOP
// facts): THM's page of one shows the movie's first picture in its cell, as
// ffmpeg decodes the recording.
TEST(ThmBrowse, TheCamerasOwnRecordingShowsItsFirstPicture)
{
  board b("256M");
  std::string dir = imgdisk::tmp_name("thm_own"), out, page, thm_log;
  int32_t total = -1, on_page = -1;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_NO_FATAL_FAILURE(lcd_on());
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(2000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
        (void)dly_tsk(500);
        ASSERT_NO_FATAL_FAILURE(to_play());
        ASSERT_NO_FATAL_FAILURE(movie_to_thm(thm_log));
        total = thm_app_state.tab.total;
        on_page = thm_app_state.tab.on_page;
        page = snap("thm_own_page");
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_EQ(total, 1) << thm_log;
  EXPECT_EQ(on_page, 1);
  ASSERT_EQ(imgdisk::sh("mkdir -p " + dir + " && mcopy -n -o -i " + b.img +
                            " ::/DCIM/100MEDIA/FILE0001.MP4 " + dir + "/own.mp4",
                        &out),
            0)
      << out;
  std::string psnr = cell_psnr(page, 11, 50, 92, 52, dir + "/own.mp4", dir);
  EXPECT_GE(atof(psnr.c_str()), 30.0) << "the recording's thumbnail: " << psnr << "\n" << thm_log;
  if (!HasFailure()) {
    unlink(page.c_str());
    (void)imgdisk::sh("rm -rf " + dir, &out);
  } else {
    fprintf(stderr, "snapshot and recording kept: %s %s\n", page.c_str(), dir.c_str());
  }
}

// A movie with a companion thumbnail file (FILE0001.THM beside
// FILE0001.MP4): its cell shows the companion's picture, as ffmpeg decodes
// it, not the movie's.
TEST(ThmBrowse, AMoviesCompanionThumbnailFileIsItsPicture)
{
  board b("256M");
  std::string dir = imgdisk::tmp_name("thm_cor"), out, page, thm_log;
  std::string make =
      "mkdir -p " + dir + " && ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=2500/1001 " +
      "-vf fps=30000/1001 -frames:v 30 -pix_fmt yuv420p -c:v libx264 -threads 1 -preset veryfast -x264-params " +
      "keyint=12:min-keyint=12:scenecut=0:bframes=2:b-adapt=0:b-pyramid=none:open-gop=1 " + dir +
      "/FILE0001.MP4 && ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg -f mjpeg " +
      dir + "/FILE0001.THM && mmd -i " + b.img + " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + b.img + " " +
      dir + "/FILE0001.* ::/DCIM/100MEDIA/";
  ASSERT_EQ(imgdisk::sh(make, &out), 0) << out;
  unsigned one = 0, scale = 0;
  (void)sscanf(
      shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " + dir +
                    "/FILE0001.MP4")
          .c_str(),
      "%u/%u", &one, &scale);
  ASSERT_GT(scale, 0u);
  iso_udta_rec_t gop = {0xffff, 0xffff, scale * 1001 / 30000, scale, 3, 12, 0, 1};
  int32_t total = -1;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&gop))),
                  0);
        ASSERT_NO_FATAL_FAILURE(lcd_on());
        ASSERT_NO_FATAL_FAILURE(to_play());
        ASSERT_NO_FATAL_FAILURE(movie_to_thm(thm_log));
        total = thm_app_state.tab.total;
        page = snap("thm_cor_page");
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_EQ(total, 1) << thm_log;
  // The companion's 4:3 picture takes 92 x 68 at 11,42. Against the
  // companion it gives 24 dB (its rows sit a little higher than ffmpeg's
  // scaling puts them), against the movie's first picture 8 dB.
  std::string psnr = cell_psnr(page, 11, 42, 92, 68, dir + "/FILE0001.THM", dir);
  EXPECT_GE(atof(psnr.c_str()), 20.0) << "the companion's picture: " << psnr << "\n" << thm_log;
  if (!HasFailure()) {
    unlink(page.c_str());
    (void)imgdisk::sh("rm -rf " + dir, &out);
  } else {
    fprintf(stderr, "snapshot and files kept: %s %s\n", page.c_str(), dir.c_str());
  }
}

// The thumbnail player's picture for files it cannot open: THM's pages
// hand it to the player once the player is in its thumbnail state (given
// at start-up, before the player has its format tables, it was refused).
// A page of one file the player cannot open then shows it, as ffmpeg
// decodes "Z:\invalid.jpg", and ends with the open-fail word.
TEST(ThmBrowse, AFileThePlayerCannotOpenShowsTheUnplayablePicture)
{
  board b("256M");
  std::string dir = imgdisk::tmp_name("thm_bad"), out;
  ASSERT_EQ(imgdisk::sh("mkdir -p " + dir + " && ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240 " +
                            "-frames:v 1 -pix_fmt yuvj420p " + dir + "/FILE0001.JPG && head -c 3000 " +
                            "/dev/urandom > " + dir + "/BAD.JPG && mmd -i " + b.img +
                            " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + b.img + " " + dir +
                            "/FILE0001.JPG ::/DCIM/100MEDIA/ && mcopy -i " + b.img + " " + dir +
                            "/BAD.JPG ::/",
                        &out),
            0)
      << out;
  std::string page_log, page;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_NO_FATAL_FAILURE(lcd_on());
        ASSERT_NO_FATAL_FAILURE(to_play());
        (void)dly_tsk(300);
        ASSERT_TRUE(tap("down", "[App=THM] - start"));
        ASSERT_TRUE(sdsys::wait_until(thm_settled, 30000)) << "the page never ended";
        (void)dly_tsk(300);
        uint32_t from = printk_ctrl.in_off;
        // A page of one file, as THM asks for its pages.
        const char *bad = "D:\\BAD.JPG";
        auto *nb = static_cast<uint16_t *>(mw_plyr_mpl_hdlr(64));
        auto *q = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(24));
        ASSERT_TRUE(nb && q);
        (void)mw_str_to_wcs(nb, bad);
        q[0] = 1;
        q[1] = uint32_t(uintptr_t(nb));
        q[2] = q[3] = q[4] = q[5] = 0;
        ASSERT_EQ(mw_plyr_cmd(PT_CMD_OPEN, mw_impl_ids.plyr_thumb, mw_cmd_arg(q)), 0);
        ASSERT_TRUE(sdsys::wait_until(
            [&] { return ring_since(from).find("[App=THM] - on_open_fail") != std::string::npos; }, 20000))
            << ring_since(from);
        (void)dly_tsk(500);
        page_log = ring_since(from);
        page = snap("thm_bad_page");
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_EQ(ring_since(0).find("open fail image is not valid"), std::string::npos);
  EXPECT_NE(page_log.find("plyr_thumb_open: detcet OPEN_FAIL"), std::string::npos) << page_log;
  // The picture's 4:3 takes 92 x 68 of the first cell (as the companion
  // test's); against a background cell this gives below 10 dB.
  std::string psnr = cell_psnr(page, 11, 42, 92, 68, std::string(TEST_BINARY_DIR) + "/resource/invalid.jpg",
                               dir);
  EXPECT_GE(atof(psnr.c_str()), 20.0) << "the unplayable picture in the bad file's cell: " << psnr << "\n"
                                      << page_log;
  if (HasFailure()) {
    fprintf(stderr, "snapshot kept: %s\n", page.c_str());
    return;
  }
  unlink(page.c_str());
  (void)imgdisk::sh("rm -rf " + dir, &out);
}
