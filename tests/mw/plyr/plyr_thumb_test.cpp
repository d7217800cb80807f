// The thumbnail pipe on the board: pages of JPEGs (their EXIF thumbnails),
// THM files and movies (a picture at 1.5 s) drawn into the cells of the
// display's layout. Each cell of the screen snapshot is compared with the
// reference exiftool or ffmpeg gives, scaled by PIL into the rectangle the
// picture's ratio takes in the cell; empty cells are background. Open
// failures with and without an open-fail image, a force stop with its image
// and a redraw after a layout change; pages that cannot be drawn are
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "iav/cmd/dsp_cmd.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/plyr/plyr.h"
#include "iav/dec/plyr_cavld.h"
#include "mw/plyr/plyr_thumb.h"
#include "sim/board/board.h"
#include "sim/dsp/dsp_model.h"
#include "support/audio_ref.h"
#include "support/shell.h"
#include "tests/mw/plyr/dsp_matrix.h"
#include "tests/mw/plyr/plyr_board.h"

namespace {

using namespace aiotest;
using namespace plyrtest;

const vout_dev_cfg_t LCD = {VOUT_DEV_LCD, 0, 1, 0};

// Boots with the card and the microcode, without the application, and
// runs body in a task.
void on_board(const std::string &img, std::function<void()> body)
{
  const sdsys::result &b = boot_factory(img, std::move(body), 900, nullptr, "sdspeed=high app=disable");
  EXPECT_EQ(b.code, BOARD_STOP_POWER_OFF) << "the board did not end its boot normally (3: a halt)";
}

int32_t thumb() { return mw_impl_ids.plyr_thumb; }

// One open request of a page of count files: the name and the six words
// in blocks of the player pool, as the application sends them.
void open_file(const char *name, uint32_t count, uint32_t main_picture = 0)
{
  auto n = w(name);
  auto *nb = static_cast<uint16_t *>(mw_plyr_mpl_hdlr(uint32_t(n.size() * 2)));
  auto *b = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(24));
  ASSERT_TRUE(nb && b);
  std::copy(n.begin(), n.end(), nb);
  b[0] = count;
  b[1] = uint32_t(uintptr_t(nb));
  b[2] = main_picture;
  b[3] = b[4] = b[5] = 0;
  ASSERT_EQ(mw_plyr_cmd(PT_CMD_OPEN, thumb(), mw_cmd_arg(b)), 0);
}

// Waits for the page's end event (0x40040006 or 0x40040007): the event.
uint32_t page_end(int ms = 30000)
{
  uint32_t e = 0;
  (void)wait_for(
      [&] {
        for (uint32_t v : events)
          if (v == PT_EVT_PAGE_DONE || v == PT_EVT_OPEN_FAIL)
            e = v;
        return e != 0;
      },
      ms);
  events.clear();
  return e;
}

std::string snap(const char *tag)
{
  std::string path = imgdisk::tmp_name(tag) + ".png";
  char err[128] = {};
  EXPECT_EQ(dsp_model_snap(path.c_str(), DSP_SNAP_VOUT, err, sizeof err), 0) << err;
  return path;
}

struct rect {
  int x, y, w, h;
};

// A picture of pw x ph fitted into the cell, centred: the wider side fills.
rect fit(rect cell, int pw, int ph)
{
  if (pw * cell.h > ph * cell.w) {
    int h = cell.w * ph / pw;
    return {cell.x, cell.y + (cell.h - h) / 2, cell.w, h};
  }
  int wd = cell.h * pw / ph;
  return {cell.x + (cell.w - wd) / 2, cell.y, wd, cell.h};
}

std::string cell_arg(const std::string &ref, rect r)
{
  return ref + ":" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
         std::to_string(r.h);
}

// "psnr N" or "bg N" per cell.
std::vector<double> measure(const std::string &png, const std::vector<std::string> &cells)
{
  std::string cmd = std::string("/usr/bin/python3 ") + TEST_SOURCE_DIR + "/tests/mw/plyr/thumb_cells.py " +
                    png;
  for (const std::string &c : cells)
    cmd += " " + c;
  std::istringstream in(shell::output(cmd));
  std::vector<double> v;
  std::string kind;
  double x;
  while (in >> kind >> x)
    v.push_back(x);
  EXPECT_EQ(v.size(), cells.size()) << cmd;
  return v;
}

// The host files and their references: a JPEG with an EXIF thumbnail that
// differs from its main picture, a THM file, a movie (16:9) whose picture
// at 1.5 s ffmpeg decodes, and the substitute pictures.
struct card_files {
  std::string img;
  iso_udta_rec_t gop;  // the movie's GOP facts: it has no maker box
  std::string jpg_thumb, thm, movie_frame, fail_png, stop_png;
  std::vector<std::string> temps;
};

void make_files(card_files &f)
{
  f.img = sdsys::make_card("128M", "-F 32");
  auto t = [&](const char *n) {
    f.temps.push_back(imgdisk::tmp_name(n));
    return f.temps.back();
  };
  std::string ppm = t("src.ppm"), jpg = t("a.jpg"), thm = t("t.jpg"), mov = t("m.mp4"), fail = t("fail.jpg"),
              stop = t("stop.jpg"), bad = t("bad.jpg");
  f.jpg_thumb = t("a_thumb.jpg");
  f.thm = thm;
  f.movie_frame = t("frame") + ".png";
  f.fail_png = fail;
  f.stop_png = stop;
  f.temps.push_back(f.movie_frame);
  std::string out;
  auto run = [&](const std::string &c) { ASSERT_EQ(imgdisk::sh(c, &out), 0) << c << out; };
  auto lavfi_jpeg = [&](const std::string &src, const std::string &dst) {
    run("ffmpeg -v error -y -f lavfi -i " + src + " -frames:v 1 " + ppm + " && cjpeg -quality 90 " + ppm +
        " > " + dst);
  };
  ASSERT_NO_FATAL_FAILURE(lavfi_jpeg("testsrc2=size=640x480", jpg));
  ASSERT_NO_FATAL_FAILURE(lavfi_jpeg("smptebars=size=160x120", thm));
  ASSERT_NO_FATAL_FAILURE(run("exiftool -q -overwrite_original \"-ThumbnailImage<=" + thm + "\" " + jpg));
  ASSERT_NO_FATAL_FAILURE(run("exiftool -b -ThumbnailImage " + jpg + " > " + f.jpg_thumb));
  ASSERT_NO_FATAL_FAILURE(lavfi_jpeg("rgbtestsrc=size=160x120", thm));
  ASSERT_NO_FATAL_FAILURE(lavfi_jpeg("color=c=red:size=160x120", fail));
  ASSERT_NO_FATAL_FAILURE(lavfi_jpeg("color=c=blue:size=160x120", stop));
  // 29.97 pictures a second, a key picture every 12 (0.4 s), two B
  // pictures between, the picture changing only with each key: the one
  // shown at 1.5 s is the key's of 1.2 s, which the demultiplexer reads
  // (CABAC, which the DSP decodes itself).
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=2500/1001 -vf "
                              "fps=30000/1001 -frames:v 90 -pix_fmt yuv420p -c:v libx264 -preset veryfast "
                              "-x264-params keyint=12:min-keyint=12:scenecut=0:bframes=2:b-adapt=0:"
                              "b-pyramid=none:open-gop=1 " +
                              mov));
  unsigned one = 0, scale = 0;
  (void)sscanf(
      shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " + mov)
          .c_str(),
      "%u/%u", &one, &scale);
  ASSERT_GT(scale, 0u);
  f.gop = {0xffff, 0xffff, scale * 1001 / 30000, scale, 3, 12, 0, 1};
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -ss 1.5 -i " + mov + " -frames:v 1 " + f.movie_frame));
  ASSERT_NO_FATAL_FAILURE(run("head -c 3000 /dev/urandom > " + bad));
  for (auto [host, card] : {std::pair{jpg, "A.JPG"}, std::pair{thm, "B.THM"}, std::pair{mov, "C.MP4"},
                            std::pair{fail, "FAIL.JPG"}, std::pair{stop, "STOP.JPG"},
                            std::pair{bad, "BAD.JPG"}, std::pair{fail, "GONE.JPG"}})
    ASSERT_NO_FATAL_FAILURE(run("mcopy -i " + f.img + " " + host + " ::/" + card));
}

// A 3 x 3 layout of 96 x 72 cells with 8-pixel gaps on the 320 x 240 LCD.
std::vector<display_rect_t> grid(int x0, int y0)
{
  std::vector<display_rect_t> r;
  for (int i = 0; i < 9; i++)
    r.push_back({uint16_t(x0 + (i % 3) * 104), uint16_t(y0 + (i / 3) * 80), 96, 72});
  return r;
}

rect cell_of(const std::vector<display_rect_t> &g, int i) { return {g[i].x, g[i].y, g[i].w, g[i].h}; }

void set_layout(const std::vector<display_rect_t> &g)
{
  display_multi_req_t q = {&LCD, uint32_t(g.size()), g.data()};
  ASSERT_EQ(mw_display_cmd(MW_DISP_SET_MULTI_WINDOW, mw_cmd_arg(&q), 0), 0);
}

void start_pages(const card_files &f)
{
  ASSERT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&f.gop))), 0);
  record_events();
  ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
  ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
  ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_MULTI, thumb(), int32_t(0x80000000u)), 0);
  ASSERT_EQ(mw_plyr_cmd(PT_FN_STATUS, thumb(), 0), int(PT_READY));
}

void end_pages()
{
  EXPECT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, thumb(), int32_t(0x80000000u)), 0);
  EXPECT_EQ(mw_plyr_cmd(PT_FN_STATUS, thumb(), 0), int(PT_NONE));
  stop_recording();
}

}  // namespace

// Pages of one, six and nine cells: each picture in its cell as exiftool's
// thumbnail, the THM file or ffmpeg's picture at 1.5 s (letterboxed: the
// movie is 16:9), the cells without a file background; after a layout
// change the page is drawn again in the new cells.
TEST(ThumbPipe, PagesShowEachFilesThumbnailInItsCell)
{
  card_files f;
  ASSERT_NO_FATAL_FAILURE(make_files(f));
  const auto g = grid(4, 4), moved = grid(12, 0);
  std::string one, six, nine, redrawn;
  uint32_t one_end = 0, six_end = 0, nine_end = 0;
  on_board(f.img, [&] {
    ASSERT_NO_FATAL_FAILURE(start_pages(f));
    ASSERT_NO_FATAL_FAILURE(set_layout(g));
    ASSERT_NO_FATAL_FAILURE(open_file("D:\\A.JPG", 1));
    one_end = page_end();
    one = snap("pt_one");

    const char *page[6] = {"D:\\A.JPG", "D:\\B.THM", "D:\\C.MP4", "D:\\B.THM", "D:\\A.JPG", "D:\\C.MP4"};
    for (int i = 0; i < 6; i++) {
      if (i == 2) {
        ASSERT_EQ(mw_plyr_cmd(PT_CMD_SET_TIME, thumb(), 1500), 0);
      }
      ASSERT_NO_FATAL_FAILURE(open_file(page[i], 6));
    }
    six_end = page_end();
    six = snap("pt_six");

    for (int i = 0; i < 9; i++)
      ASSERT_NO_FATAL_FAILURE(open_file(i % 2 ? "D:\\B.THM" : "D:\\A.JPG", 9));
    nine_end = page_end();
    nine = snap("pt_nine");

    // A layout change: the kept pictures are drawn into the moved cells.
    ASSERT_NO_FATAL_FAILURE(set_layout(moved));
    ASSERT_EQ(mw_plyr_cmd(PT_FN_LAYER_BEGIN, thumb(), 0), 0);
    ASSERT_EQ(mw_plyr_cmd(PT_CMD_LAYER_DONE, thumb(), 0), 0);
    (void)wait_for([] { return mwtest::ring().find("PBMGR multi-scene vout changed") != std::string::npos; },
                   5000);
    (void)dly_tsk(300);
    redrawn = snap("pt_redrawn");
    ASSERT_NO_FATAL_FAILURE(end_pages());
  });
  EXPECT_EQ(one_end, PT_EVT_PAGE_DONE);
  EXPECT_EQ(six_end, PT_EVT_PAGE_DONE);
  EXPECT_EQ(nine_end, PT_EVT_PAGE_DONE);

  auto cells = [&](const std::vector<display_rect_t> &lay, const std::vector<std::string> &refs) {
    std::vector<std::string> v;
    for (size_t i = 0; i < lay.size(); i++) {
      rect c = cell_of(lay, int(i));
      if (i >= refs.size())
        v.push_back(cell_arg("bg", c));
      else if (refs[i] == f.movie_frame)
        v.push_back(cell_arg(refs[i], fit(c, 16, 9)));
      else
        v.push_back(cell_arg(refs[i], c));
    }
    return v;
  };
  auto check = [&](const std::string &png, const std::vector<std::string> &args, const char *what) {
    std::vector<double> m = measure(png, args);
    for (size_t i = 0; i < m.size(); i++) {
      if (args[i].rfind("bg:", 0) == 0)
        EXPECT_LE(m[i], 2.0) << what << " cell " << i << " is not background";
      else
        EXPECT_GE(m[i], 30.0) << what << " cell " << i << " " << args[i];
    }
  };
  const std::string &A = f.jpg_thumb, &B = f.thm, &C = f.movie_frame;
  check(one, cells(g, {A}), "page of one");
  check(six, cells(g, {A, B, C, B, A, C}), "page of six");
  check(nine, cells(g, {A, B, A, B, A, B, A, B, A}), "page of nine");
  check(redrawn, cells(moved, {A, B, A, B, A, B, A, B, A}), "redrawn page");
  if (HasFailure()) {
    fprintf(stderr, "snapshots kept: %s %s %s %s\n", one.c_str(), six.c_str(), nine.c_str(), redrawn.c_str());
    return;
  }
  for (const std::string &p : {one, six, nine, redrawn})
    unlink(p.c_str());
  for (const std::string &p : f.temps)
    unlink(p.c_str());
  unlink(f.img.c_str());
}

// A full page of 25 cells (5 x 5 cells of 56 x 40, 6-pixel gaps): EXIF
// thumbnails and THM files alternate, each in its cell as the tools
// extract it, and the page ends with 0x40040006. The page's colour matrix
// (the default identity) reached the DSP.
TEST(ThumbPipe, AFullPageOfTwentyFiveCells)
{
  std::array<uint16_t, 12> matrix{};
  card_files f;
  ASSERT_NO_FATAL_FAILURE(make_files(f));
  std::vector<display_rect_t> g;
  for (int i = 0; i < 25; i++)
    g.push_back({uint16_t(8 + (i % 5) * 62), uint16_t(8 + (i / 5) * 46), 56, 40});
  std::string page;
  uint32_t end = 0;
  on_board(f.img, [&] {
    ASSERT_NO_FATAL_FAILURE(start_pages(f));
    ASSERT_NO_FATAL_FAILURE(set_layout(g));
    for (int i = 0; i < 25; i++)
      ASSERT_NO_FATAL_FAILURE(open_file(i % 2 ? "D:\\B.THM" : "D:\\A.JPG", 25));
    end = page_end();
    matrix = dsp_rgb2yuv_words();
    page = snap("pt_25");
    ASSERT_NO_FATAL_FAILURE(end_pages());
  });
  EXPECT_EQ(end, PT_EVT_PAGE_DONE);
  const std::array<uint16_t, 12> identity = {0x400, 0, 0, 0, 0x400, 0, 0, 0, 0x400, 0, 0x80, 0x80};
  EXPECT_EQ(matrix, identity);
  std::vector<std::string> args;
  for (int i = 0; i < 25; i++)
    args.push_back(cell_arg(i % 2 ? f.thm : f.jpg_thumb, cell_of(g, i)));
  std::vector<double> m = measure(page, args);
  ASSERT_EQ(m.size(), 25u);
  for (size_t i = 0; i < m.size(); i++)
    EXPECT_GE(m[i], 30.0) << "cell " << i;
  if (HasFailure()) {
    fprintf(stderr, "snapshot kept: %s\n", page.c_str());
    return;
  }
  unlink(page.c_str());
  for (const std::string &p : f.temps)
    unlink(p.c_str());
  unlink(f.img.c_str());
}

// Pictures take exactly the pixels of their fitted rectangle, wherever
// the cell starts: a 16:9 movie picture letterboxed into 92 x 69 cells
// (92 x 52, rows 8 to 59 of the cell) at an even and an odd column and at
// an odd row, from its first column and row to its last and no further
// (the sharing of colour samples by pixel pairs may not colour a pixel
// next to the picture).
TEST(ThumbPipe, PicturesTakeExactlyThePixelsOfTheirCells)
{
  card_files f;
  ASSERT_NO_FATAL_FAILURE(make_files(f));
  const std::vector<display_rect_t> g = {{10, 20, 92, 69}, {121, 20, 92, 69}, {10, 113, 92, 69}};
  const rect want[3] = {{10, 28, 92, 52}, {121, 28, 92, 52}, {10, 121, 92, 52}};
  std::string png;
  uint32_t end = 0;
  on_board(f.img, [&] {
    ASSERT_NO_FATAL_FAILURE(start_pages(f));
    ASSERT_NO_FATAL_FAILURE(set_layout(g));
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(mw_plyr_cmd(PT_CMD_SET_TIME, thumb(), 1500), 0);
      ASSERT_NO_FATAL_FAILURE(open_file("D:\\C.MP4", 3));
    }
    end = page_end();
    png = snap("pt_cols");
    ASSERT_NO_FATAL_FAILURE(end_pages());
  });
  EXPECT_EQ(end, PT_EVT_PAGE_DONE);
  std::string cmd = std::string("/usr/bin/python3 ") + TEST_SOURCE_DIR + "/tests/mw/plyr/thumb_cells.py " +
                    png;
  for (const rect &r : want)
    // The picture searched over its rectangle and four pixels around.
    cmd += " " + cell_arg("span", {r.x - 4, r.y - 4, r.w + 8, r.h + 8});
  std::istringstream in(shell::output(cmd));
  for (const rect &r : want) {
    std::string kind;
    int left = -9, right = -9, top = -9, bottom = -9;
    in >> kind >> left >> right >> top >> bottom;
    EXPECT_EQ(left, r.x) << cmd;
    EXPECT_EQ(right, r.x + r.w - 1) << cmd;
    EXPECT_EQ(top, r.y) << cmd;
    EXPECT_EQ(bottom, r.y + r.h - 1) << cmd;
  }
  std::vector<std::string> cells;
  for (const rect &r : want)
    cells.push_back(cell_arg(f.movie_frame, r));
  for (double v : measure(png, cells))
    EXPECT_GE(v, 30.0);
  if (HasFailure()) {
    fprintf(stderr, "snapshot kept: %s\n", png.c_str());
    return;
  }
  unlink(png.c_str());
  for (const std::string &p : f.temps)
    unlink(p.c_str());
  unlink(f.img.c_str());
}

// A file that cannot be opened in slot 2 of 6: with an open-fail image the
// image takes its cell, the others are drawn and the page ends with
// 0x40040007; without one the page ends there with 0x40040007, the cells
// after it left background. A force stop during a page of nine puts the
// force-stop image into every cell not yet opened and ends with 0x40040006.
// Requests that cannot make a page are refused and leave the pipe as it is.
TEST(ThumbPipe, OpenFailuresAndForceStopsTakeTheirImages)
{
  card_files f;
  ASSERT_NO_FATAL_FAILURE(make_files(f));
  const auto g = grid(4, 4);
  std::string with_image, without_image, stopped;
  uint32_t with_end = 0, without_end = 0, stop_end = 0, gone_end = 0, without_status = 0, after_refusals = 0;
  int refused_buffers = 0, events_after_refusal = -1;
  std::string ring;
  on_board(f.img, [&] {
    ASSERT_NO_FATAL_FAILURE(start_pages(f));
    ASSERT_NO_FATAL_FAILURE(set_layout(g));
    const char *page[6] = {"D:\\A.JPG", "D:\\B.THM", "D:\\BAD.JPG", "D:\\B.THM", "D:\\A.JPG", "D:\\A.JPG"};
    auto fail = w("D:\\FAIL.JPG"), stop = w("D:\\STOP.JPG"), none = w("");
    ASSERT_EQ(mw_plyr_cmd(PT_FN_FAIL_IMAGE, thumb(), mw_cmd_arg(fail.data())), 0);
    for (const char *n : page)
      ASSERT_NO_FATAL_FAILURE(open_file(n, 6));
    with_end = page_end();
    with_image = snap("pt_fail_image");

    ASSERT_EQ(mw_plyr_cmd(PT_FN_FAIL_IMAGE, thumb(), mw_cmd_arg(none.data())), 0);
    for (const char *n : page)
      ASSERT_NO_FATAL_FAILURE(open_file(n, 6));
    without_end = page_end();
    without_status = uint32_t(mw_plyr_cmd(PT_FN_STATUS, thumb(), 0));
    (void)dly_tsk(200);  // the requests sent before the failure are drawn
    without_image = snap("pt_fail_none");

    ASSERT_EQ(mw_plyr_cmd(PT_FN_STOP_IMAGE, thumb(), mw_cmd_arg(stop.data())), 0);
    for (int i = 0; i < 9; i++)
      ASSERT_NO_FATAL_FAILURE(open_file("D:\\A.JPG", 9));
    ASSERT_TRUE(wait_for([] { return mw_plyr_cmd(PT_FN_STATUS, thumb(), 0) == int(PT_OPENING); }, 5000));
    (void)dly_tsk(60);
    ASSERT_EQ(mw_plyr_cmd(PT_FN_FORCE_STOP, thumb(), 0), 0);
    stop_end = page_end();
    stopped = snap("pt_stopped");

    // An open-fail image that cannot be read when it is needed (removed
    // since it was set): the page ends rather than trying the slot with it
    // again and again.
    auto gone = w("D:\\GONE.JPG");
    ASSERT_EQ(mw_plyr_cmd(PT_FN_FAIL_IMAGE, thumb(), mw_cmd_arg(gone.data())), 0);
    ASSERT_EQ(ff_remove(gone.data()), 0);
    for (const char *n : page)
      ASSERT_NO_FATAL_FAILURE(open_file(n, 6));
    gone_end = page_end();

    // A page of 26 files, buffer limits below their minimum, a force stop
    // outside a page.
    events.clear();
    ASSERT_NO_FATAL_FAILURE(open_file("D:\\A.JPG", 26));
    plyr_thumb_buffers_t small = {0x100000, 1, 0, {0, 0}, 0x40000};
    refused_buffers = mw_plyr_cmd(PT_FN_BUFFERS, thumb(), mw_cmd_arg(&small));
    ASSERT_EQ(mw_plyr_cmd(PT_FN_FORCE_STOP, thumb(), 0), 0);
    (void)dly_tsk(500);
    events_after_refusal = int(events.size());
    after_refusals = uint32_t(mw_plyr_cmd(PT_FN_STATUS, thumb(), 0));
    ring = mwtest::ring();
    ASSERT_NO_FATAL_FAILURE(end_pages());
  });
  EXPECT_EQ(with_end, PT_EVT_OPEN_FAIL);
  EXPECT_EQ(without_end, PT_EVT_OPEN_FAIL);
  EXPECT_EQ(without_status, PT_OPEN_FAILED);
  EXPECT_EQ(stop_end, PT_EVT_PAGE_DONE);
  EXPECT_EQ(gone_end, PT_EVT_OPEN_FAIL);
  EXPECT_EQ(refused_buffers, -1);
  EXPECT_EQ(events_after_refusal, 0);
  EXPECT_EQ(after_refusals, PT_OPEN_FAILED);  // as the page before left it
  for (const char *m : {"26 files do not fit a page of 25",
                        "PLYR_THUMB_FUNC: iav max sz 1048576 is smaller than min sz 1049600 Bytes",
                        "MW_PLYR_TRIGGER_FORCE_STOP: thumbnail is not in OPENING state", "detcet OPEN_FAIL",
                        "the open fail image cannot be read either"})
    EXPECT_NE(ring.find(m), std::string::npos) << m;

  const std::string &A = f.jpg_thumb, &B = f.thm;
  std::vector<std::string> want_with, want_without;
  const std::string refs[6] = {A, B, f.fail_png, B, A, A};
  for (int i = 0; i < 9; i++) {
    rect c = cell_of(g, i);
    want_with.push_back(cell_arg(i < 6 ? refs[i] : "bg", c));
    want_without.push_back(cell_arg(i < 2 ? refs[i] : "bg", c));
  }
  std::vector<double> m = measure(with_image, want_with);
  for (size_t i = 0; i < m.size(); i++) {
    if (i < 6)
      EXPECT_GE(m[i], 30.0) << "with the image, cell " << i;
    else
      EXPECT_LE(m[i], 2.0) << "with the image, cell " << i;
  }
  m = measure(without_image, want_without);
  for (size_t i = 0; i < m.size(); i++) {
    if (i < 2)
      EXPECT_GE(m[i], 30.0) << "without the image, cell " << i;
    else
      EXPECT_LE(m[i], 2.0) << "without the image, cell " << i;
  }
  // Each cell of the stopped page shows A or the stop image, A first, the
  // stop image from some cell on to the last.
  std::vector<std::string> as_a, as_stop;
  for (int i = 0; i < 9; i++) {
    as_a.push_back(cell_arg(A, cell_of(g, i)));
    as_stop.push_back(cell_arg(f.stop_png, cell_of(g, i)));
  }
  std::vector<double> pa = measure(stopped, as_a), ps = measure(stopped, as_stop);
  int first_stop = -1;
  for (int i = 0; i < 9; i++) {
    bool is_a = pa[size_t(i)] >= 30, is_stop = ps[size_t(i)] >= 30;
    EXPECT_TRUE(is_a != is_stop) << "stopped page, cell " << i << ": " << pa[size_t(i)] << " "
                                 << ps[size_t(i)];
    if (is_stop && first_stop < 0)
      first_stop = i;
    if (first_stop >= 0) {
      EXPECT_TRUE(is_stop) << "a cell after the stop was opened: " << i;
    }
  }
  EXPECT_GT(first_stop, 0);
  if (HasFailure()) {
    fprintf(stderr, "snapshots kept: %s %s %s\n", with_image.c_str(), without_image.c_str(), stopped.c_str());
    return;
  }
  for (const std::string &p : {with_image, without_image, stopped})
    unlink(p.c_str());
  for (const std::string &p : f.temps)
    unlink(p.c_str());
  unlink(f.img.c_str());
}

namespace {

// The multi-scene requests the DSP command log printed: per request its
// scenes' x offsets and source types.
struct scene_req {
  std::vector<int> x, type;
};

std::vector<scene_req> scene_requests(const std::string &ring)
{
  std::vector<scene_req> out;
  std::istringstream in(ring);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    unsigned v = 0;
    int i = 0, x = 0;
    if (sscanf(line.c_str(), "DSP_LOG: scene_num = 0x%X", &v) == 1) {
      n = int(v);
      out.push_back({});
    } else if (!out.empty() && sscanf(line.c_str(), "DSP_LOG: scene[%d].offset_x = %d", &i, &x) == 2 &&
               i < n) {
      out.back().x.push_back(x);
    } else if (!out.empty() && sscanf(line.c_str(), "DSP_LOG: scenc[%d].source_type = 0x%X", &i, &v) == 2 &&
               i < n) {
      out.back().type.push_back(int(v));
    }
  }
  return out;
}

void cache_file(const char *name, int32_t time, uint32_t ratio)
{
  plyr_thumb_cache_req_t q{};
  q.slot = 0xff;
  auto n = w(name);
  std::copy(n.begin(), n.end(), q.name);
  q.time = time;
  q.ratio = ratio;
  ASSERT_EQ(mw_plyr_cmd(PT_FN_CACHE, thumb(), mw_cmd_arg(&q)), 0);
}

void place(plyr_thumb_job_t &j, int item, int round, int32_t x, int32_t y, uint8_t step)
{
  j.place[item][round] = {0, x, y, 3000, 3000, 0, step};
}

void name_item(plyr_thumb_job_t &j, int item, const char *name, int32_t time)
{
  auto n = w(name);
  std::copy(n.begin(), n.end(), j.name[item]);
  j.time[item] = time;
}

}  // namespace

// A motion job of three items in two rounds (steps 0, 0, 1): the first
// round sends one request of three scenes read from the files, the second
// one request from the three saved thumbnails (source type 3); the screen
// shows the second round's places. An output change redraws only that last
// round, from the files again. Of five jobs queued while the pipe is busy,
// the oldest is dropped; a job larger than its tables is refused.
TEST(ThumbPipe, MotionJobsReuseSavedThumbnailsRoundAfterRound)
{
  card_files f;
  ASSERT_NO_FATAL_FAILURE(make_files(f));
  std::string after_job, after_change, ring;
  uint32_t job_end = 0, change_end = 0;
  int refused = 0;
  size_t first_req = 0, change_req = 0, busy_req = 0;
  on_board(f.img, [&] {
    ASSERT_NO_FATAL_FAILURE(start_pages(f));
    dsp_cmd_state.cmd_log_on = 1;
    ASSERT_NO_FATAL_FAILURE(cache_file("D:\\A.JPG", -1, 1333));
    ASSERT_NO_FATAL_FAILURE(cache_file("D:\\B.THM", -1, 1333));
    ASSERT_NO_FATAL_FAILURE(cache_file("D:\\C.MP4", 1500, 1778));
    static plyr_thumb_job_t j;
    j = {};
    j.items = 3;
    j.rounds = 2;
    name_item(j, 0, "D:\\A.JPG", -1);
    name_item(j, 1, "D:\\B.THM", -1);
    name_item(j, 2, "D:\\C.MP4", 1500);
    const int32_t xs[3] = {0, 3500, 7000};
    for (int i = 0; i < 3; i++) {
      place(j, i, 0, xs[i], 0, i == 2 ? 1 : 0);
      place(j, i, 1, xs[i], 5000, 0);
    }
    first_req = scene_requests(mwtest::ring()).size();
    ASSERT_EQ(mw_plyr_cmd(PT_FN_JOB, thumb(), mw_cmd_arg(&j)), 0);
    job_end = page_end();
    after_job = snap("pt_motion");

    change_req = scene_requests(mwtest::ring()).size();
    ASSERT_EQ(mw_plyr_cmd(PT_FN_VOUT_BEGIN, thumb(), 0), 0);
    ASSERT_EQ(mw_plyr_cmd(PT_CMD_VOUT_WAIT, thumb(), 0), 0);
    change_end = page_end();
    after_change = snap("pt_motion_vout");

    // Five one-item jobs (item at x = 500 n) behind a page of 25 files: the
    // ring of five holds four waiting jobs (equal positions mean none), so
    // the fifth drops the first.
    busy_req = scene_requests(mwtest::ring()).size();
    for (int i = 0; i < 25; i++)
      ASSERT_NO_FATAL_FAILURE(open_file("D:\\A.JPG", 25));
    static plyr_thumb_job_t one[5];
    for (int n = 0; n < 5; n++) {
      one[n] = {};
      one[n].items = 1;
      one[n].rounds = 1;
      name_item(one[n], 0, "D:\\A.JPG", -1);
      place(one[n], 0, 0, 500 * (n + 1), 0, 0);
      ASSERT_EQ(mw_plyr_cmd(PT_FN_JOB, thumb(), mw_cmd_arg(&one[n])), 0);
    }
    (void)page_end();  // the page
    (void)wait_for([] { return mw_plyr_cmd(PT_FN_STATUS, thumb(), 0) == int(PT_DONE); }, 10000);
    (void)dly_tsk(1000);

    static plyr_thumb_job_t big;
    big = j;
    big.items = 10;
    refused = mw_plyr_cmd(PT_FN_JOB, thumb(), mw_cmd_arg(&big));
    dsp_cmd_state.cmd_log_on = 0;
    ring = mwtest::ring();
    ASSERT_NO_FATAL_FAILURE(end_pages());
  });
  EXPECT_EQ(job_end, PT_EVT_PAGE_DONE);
  EXPECT_EQ(change_end, PT_EVT_PAGE_DONE);
  EXPECT_EQ(refused, -1);
  EXPECT_NE(ring.find("a motion job of 10 items and 2 rounds is refused"), std::string::npos);

  std::vector<scene_req> reqs = scene_requests(ring);
  ASSERT_GE(reqs.size(), change_req + 1);
  ASSERT_EQ(change_req - first_req, 2u) << "one request per round";
  const scene_req &r1 = reqs[first_req], &r2 = reqs[first_req + 1], &redraw = reqs[change_req];
  EXPECT_EQ(r1.type, (std::vector<int>{0, 0, 1}));  // step 0: A and B, step 1: the movie
  EXPECT_EQ(r2.type, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(redraw.type, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(busy_req, change_req + 1) << "the change redraws one round";
  // The busy page's 25 requests, then the jobs: job 1 (x 16) never drawn,
  // jobs 2-5 (x 32 .. 80) drawn.
  std::vector<int> xs;
  for (size_t i = busy_req + 25; i < reqs.size(); i++)
    if (reqs[i].x.size() == 1)
      xs.push_back(reqs[i].x[0]);
  EXPECT_EQ(std::count(xs.begin(), xs.end(), 16), 0) << "the oldest job was drawn";
  for (int x : {32, 48, 64, 80})
    EXPECT_GE(std::count(xs.begin(), xs.end(), x), 1) << "job at x " << x << " not drawn";

  // The second round's places: A, B and the movie in the lower row.
  std::vector<std::string> cells;
  const rect places[3] = {{0, 120, 96, 72}, {112, 120, 96, 72}, {224, 120, 96, 72}};
  cells.push_back(cell_arg(f.jpg_thumb, places[0]));
  cells.push_back(cell_arg(f.thm, places[1]));
  cells.push_back(cell_arg(f.movie_frame, fit(places[2], 16, 9)));
  cells.push_back(cell_arg("bg", {0, 0, 320, 72}));
  for (const std::string &png : {after_job, after_change}) {
    std::vector<double> m = measure(png, cells);
    for (size_t i = 0; i < 3 && i < m.size(); i++)
      EXPECT_GE(m[i], 30.0) << png << " item " << i;
    if (m.size() == 4) {
      EXPECT_LE(m[3], 2.0) << png << ": the first round's places are not cleared";
    }
  }
  if (HasFailure()) {
    fprintf(stderr, "snapshots kept: %s %s\n", after_job.c_str(), after_change.c_str());
    return;
  }
  for (const std::string &p : {after_job, after_change})
    unlink(p.c_str());
  for (const std::string &p : f.temps)
    unlink(p.c_str());
  unlink(f.img.c_str());
}

// Our own stills (the EXIF muxer's files of the still fuzz seeds) show
// their thumbnails as exiftool extracts them; mutated copies of them, as
// JPEG and THM files (bytes flipped through the file, cut short), on pages
// with an open-fail image: every page ends with its event, none hangs, and
// a page of good files after them is drawn as before.
TEST(ThumbPipe, OwnStillsShowAndMutatedFilesEndTheirPages)
{
  card_files f;
  ASSERT_NO_FATAL_FAILURE(make_files(f));
  std::string out;
  std::string seeds = std::string(TEST_SOURCE_DIR) + "/mw/fmt/still/fuzz/";
  std::string own_thumb = imgdisk::tmp_name("own_thumb.jpg");
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + seeds + "own_3jpeg.jpg > " + own_thumb, &out),
            0)
      << out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + f.img + " " + seeds + "own_3jpeg.jpg ::/OWN1.JPG && mcopy -i " + f.img +
                            " " + seeds + "own_gps.jpg ::/OWN2.JPG",
                        &out),
            0)
      << out;
  // Six mutations of each seed: bytes flipped every 61, 97 or 211 bytes
  // from the middle on, or the file cut at 40, 70 or 95 percent.
  std::vector<std::string> mutants;
  int n = 0;
  for (const char *seed : {"own_3jpeg.jpg", "own_gps.jpg"}) {
    std::vector<uint8_t> src = ::read_file(seeds + seed);
    ASSERT_GT(src.size(), 1000u);
    for (const std::vector<uint8_t> &m : damaged_copies(src)) {
      std::string host = imgdisk::tmp_name("mut.jpg"),
                  card = "MUT" + std::to_string(n) + (n % 2 ? ".THM" : ".JPG");
      ASSERT_TRUE(::write_file(host, m));
      ASSERT_EQ(imgdisk::sh("mcopy -i " + f.img + " " + host + " ::/" + card, &out), 0) << out;
      unlink(host.c_str());
      mutants.push_back("D:\\" + card);
      n++;
    }
  }
  const auto g = grid(4, 4);
  std::vector<uint32_t> ends;
  std::string own, after;
  on_board(f.img, [&] {
    ASSERT_NO_FATAL_FAILURE(start_pages(f));
    ASSERT_NO_FATAL_FAILURE(set_layout(g));
    ASSERT_NO_FATAL_FAILURE(open_file("D:\\OWN1.JPG", 2));
    ASSERT_NO_FATAL_FAILURE(open_file("D:\\OWN2.JPG", 2));
    ends.push_back(page_end());
    own = snap("pt_own");
    auto fail = w("D:\\FAIL.JPG");
    ASSERT_EQ(mw_plyr_cmd(PT_FN_FAIL_IMAGE, thumb(), mw_cmd_arg(fail.data())), 0);
    for (size_t p = 0; p < mutants.size(); p += 6) {
      for (size_t i = p; i < p + 6; i++)
        ASSERT_NO_FATAL_FAILURE(open_file(mutants[i].c_str(), 6));
      ends.push_back(page_end());
    }
    for (int i = 0; i < 3; i++)
      ASSERT_NO_FATAL_FAILURE(open_file(i == 1 ? "D:\\B.THM" : "D:\\A.JPG", 3));
    ends.push_back(page_end());
    after = snap("pt_after_mutants");
    ASSERT_NO_FATAL_FAILURE(end_pages());
  });
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_EQ(ends[0], PT_EVT_PAGE_DONE);
  for (size_t i = 1; i < 3; i++)
    EXPECT_TRUE(ends[i] == PT_EVT_PAGE_DONE || ends[i] == PT_EVT_OPEN_FAIL)
        << "mutated page " << i << " did not end";
  EXPECT_EQ(ends[3], PT_EVT_PAGE_DONE);
  std::vector<double> m = measure(own,
                                  {cell_arg(own_thumb, cell_of(g, 0)), cell_arg(own_thumb, cell_of(g, 1))});
  for (size_t i = 0; i < m.size(); i++)
    EXPECT_GE(m[i], 30.0) << "own still " << i;
  m = measure(after, {cell_arg(f.jpg_thumb, cell_of(g, 0)), cell_arg(f.thm, cell_of(g, 1)),
                      cell_arg(f.jpg_thumb, cell_of(g, 2)), cell_arg("bg", cell_of(g, 3))});
  for (size_t i = 0; i < 3 && i < m.size(); i++)
    EXPECT_GE(m[i], 30.0) << "page after the mutants, cell " << i;
  if (HasFailure()) {
    fprintf(stderr, "snapshots kept: %s %s\n", own.c_str(), after.c_str());
    return;
  }
  for (const std::string &p : {own, after, own_thumb})
    unlink(p.c_str());
  for (const std::string &p : f.temps)
    unlink(p.c_str());
  unlink(f.img.c_str());
}

// A CAVLC movie's picture at 1.5 s goes through the codec glue's entropy
// pass: the cell shows ffmpeg's picture of that time, the glue's buffers
// are given back after the page, and a layout change draws the kept
// (converted) picture again without reading the file.
TEST(ThumbPipe, ACavlcMoviesPictureIsConvertedByTheCodecGlue)
{
  card_files f;
  f.img = sdsys::make_card("64M", "-F 32");
  std::string mov = imgdisk::tmp_name("cavlc.mp4");
  f.movie_frame = imgdisk::tmp_name("cavlc_frame") + ".png";
  f.temps = {mov, f.movie_frame};
  std::string out;
  auto run = [&](const std::string &c) { ASSERT_EQ(imgdisk::sh(c, &out), 0) << c << out; };
  // Baseline (CAVLC), a key picture every 12, the picture changing only
  // with each key: the one shown at 1.5 s is the key's of 1.2 s.
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=2500/1001 -vf "
                              "fps=30000/1001 -frames:v 90 -pix_fmt yuv420p -c:v libx264 -profile:v baseline "
                              "-x264-params keyint=12:min-keyint=12:scenecut=0:bframes=0:partitions=i4x4:"
                              "ref=1:slices=1:threads=1 " +
                              mov));
  unsigned one = 0, scale = 0;
  (void)sscanf(
      shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " + mov)
          .c_str(),
      "%u/%u", &one, &scale);
  ASSERT_GT(scale, 0u);
  f.gop = {0xffff, 0xffff, scale * 1001 / 30000, scale, 1, 12, 0, 1};
  ASSERT_NO_FATAL_FAILURE(run("ffmpeg -v error -y -ss 1.5 -i " + mov + " -frames:v 1 " + f.movie_frame));
  ASSERT_NO_FATAL_FAILURE(run("mcopy -i " + f.img + " " + mov + " ::/V.MP4"));
  const auto g = grid(4, 4), moved = grid(12, 0);
  std::string page, redrawn, log;
  uint32_t end = 0;
  bool given_back = false;
  on_board(f.img, [&] {
    ASSERT_NO_FATAL_FAILURE(start_pages(f));
    ASSERT_NO_FATAL_FAILURE(set_layout(g));
    ASSERT_EQ(mw_plyr_cmd(PT_CMD_SET_TIME, thumb(), 1500), 0);
    ASSERT_NO_FATAL_FAILURE(open_file("D:\\V.MP4", 2));
    ASSERT_EQ(mw_plyr_cmd(PT_CMD_SET_TIME, thumb(), 1500), 0);
    ASSERT_NO_FATAL_FAILURE(open_file("D:\\V.MP4", 2));
    end = page_end();
    given_back = cavld_ctx()->out_buf == nullptr && cavld_ctx()->work_mem == nullptr;
    page = snap("pt_cavlc");
    ASSERT_NO_FATAL_FAILURE(set_layout(moved));
    ASSERT_EQ(mw_plyr_cmd(PT_FN_LAYER_BEGIN, thumb(), 0), 0);
    ASSERT_EQ(mw_plyr_cmd(PT_CMD_LAYER_DONE, thumb(), 0), 0);
    (void)wait_for([] { return mwtest::ring().find("PBMGR multi-scene vout changed") != std::string::npos; },
                   5000);
    (void)dly_tsk(300);
    redrawn = snap("pt_cavlc_moved");
    log = mwtest::ring();
    ASSERT_NO_FATAL_FAILURE(end_pages());
  });
  EXPECT_EQ(end, PT_EVT_PAGE_DONE) << log;
  EXPECT_TRUE(given_back);
  for (const auto &[png, cells] : {std::pair{page, g}, std::pair{redrawn, moved}})
    for (double v : measure(
             png, {cell_arg(f.movie_frame, cell_of(cells, 0)), cell_arg(f.movie_frame, cell_of(cells, 1))}))
      EXPECT_GE(v, 30.0) << png;
  if (HasFailure()) {
    fprintf(stderr, "snapshots kept: %s %s\n", page.c_str(), redrawn.c_str());
    return;
  }
  unlink(page.c_str());
  unlink(redrawn.c_str());
  for (const std::string &p : f.temps)
    unlink(p.c_str());
  unlink(f.img.c_str());
}

// A recording split into three files, its picture at 2.6 s on a page: the
// page reads the third part (the media files name the parts) and the cell
// shows ffmpeg's picture 72 of the whole movie (the key before 2.6 s; the
// pictures change with every frame, so another part's would not match).
TEST(ThumbPipe, APictureInTheThirdPartOfASplitRecordingIsShownOnThePage)
{
  card_files f;
  f.img = sdsys::make_card("64M", "-F 32");
  std::string movie = imgdisk::tmp_name("split.mp4");
  f.movie_frame = imgdisk::tmp_name("split_frame") + ".png";
  f.temps = {movie, f.movie_frame};
  std::string out;
  auto run = [&](const std::string &c) { ASSERT_EQ(imgdisk::sh(c, &out), 0) << c << out; };
  ASSERT_NO_FATAL_FAILURE(
      run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30000/1001 -frames:v 90 "
          "-pix_fmt yuv420p -c:v libx264 -preset veryfast -x264-params "
          "keyint=12:min-keyint=12:scenecut=0:bframes=0 " +
          movie));
  ASSERT_NO_FATAL_FAILURE(
      run("ffmpeg -v error -y -i " + movie +
          " -c copy -f segment -segment_format mp4 -segment_frames 36,72 -reset_timestamps 1 " + movie +
          ".part%d.mp4"));
  const std::vector<std::string> cards = {"D:\\SP.MP4", "D:\\SP01.MP4", "D:\\SP02.MP4"};
  for (size_t i = 0; i < cards.size(); i++) {
    f.temps.push_back(movie + ".part" + std::to_string(i) + ".mp4");
    ASSERT_NO_FATAL_FAILURE(
        run("mcopy -i " + f.img + " " + f.temps.back() + " ::/" + (cards[i].c_str() + 3)));
  }
  ASSERT_NO_FATAL_FAILURE(
      run("ffmpeg -v error -y -i " + movie + " -vf \"select=eq(n\\,72)\" -frames:v 1 " + f.movie_frame));
  unsigned one = 0, scale = 0;
  (void)sscanf(
      shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " +
                    f.temps[2])
          .c_str(),
      "%u/%u", &one, &scale);
  ASSERT_GT(scale, 0u);
  f.gop = {0xffff, 0xffff, scale * 1001 / 30000, scale, 1, 12, 0, 1};
  const auto g = grid(4, 4);
  std::string page, log;
  uint32_t end = 0;
  on_board(f.img, [&] {
    ASSERT_NO_FATAL_FAILURE(start_pages(f));
    plyrtest::split_parts = cards;
    plyrtest::split_count = 3;
    ASSERT_NO_FATAL_FAILURE(plyrtest::use_split_dmf());
    ASSERT_NO_FATAL_FAILURE(set_layout(g));
    ASSERT_EQ(mw_plyr_cmd(PT_CMD_SET_TIME, thumb(), 2600), 0);
    ASSERT_NO_FATAL_FAILURE(open_file(cards[0].c_str(), 1));
    end = page_end();
    page = snap("pt_split");
    log = mwtest::ring();
    ASSERT_NO_FATAL_FAILURE(end_pages());
    plyrtest::split_parts.clear();
  });
  EXPECT_EQ(end, PT_EVT_PAGE_DONE) << log;
  for (double v : measure(page, {cell_arg(f.movie_frame, cell_of(g, 0))}))
    EXPECT_GE(v, 30.0) << page;
  if (HasFailure()) {
    fprintf(stderr, "snapshot kept: %s\n", page.c_str());
    return;
  }
  unlink(page.c_str());
  for (const std::string &p : f.temps)
    unlink(p.c_str());
  unlink(f.img.c_str());
}
