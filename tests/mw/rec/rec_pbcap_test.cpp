// The playback-capture recorder on the board: the DSP stand-in in its
// decode mode shows a decoded picture (fed to its JPEG decoder directly),
// the recorder's capture codes the shown picture with a thumbnail into the
// object it makes, and the mux side writes it into a file. The file is
// read with mtools and checked with exiftool, jpeginfo and ffmpeg.
#include <sstream>

#include "base/byteorder.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/fmt/still/exif_fixture.h"
#include "mw/img/img_exif.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_pbcap.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/factory_flash.h"

namespace {

using namespace mmgrtest;

// The media-file names: D:\DCIM\100TEST\IMG_nnnn.<ext>.
int pb_dmf(mw_cmd_t cmd, int32_t param)
{
  const int32_t *r = rec_of(param);
  if (cmd != MW_DMF_CREATE_FILE)
    return cmd == MW_DMF_DEL_FILE ? (deleted.push_back(narrow(name_of(r[1]))), 0) : -1;
  char n[64];
  snprintf(n, sizeof n, "D:\\DCIM\\100TEST\\IMG_%04d.%s", int(created.size() + 1),
           narrow(name_of(r[1])).c_str());
  created.push_back(n);
  widen(name_of(r[2]), n);
  return 0;
}
constexpr mw_dmf_ops_t pb_dmf_ops = {mf_init, mf_create, nullptr, nullptr, nullptr, pb_dmf};
constexpr uint16_t EXT_JPG[] = {'J', 'P', 'G', 0};

struct cap_result {
  int transit = -9;
  bool shown = false;
  uint8_t state_after = 0xff;
  bool context_free = false, object_gone = false;
  std::string ring;
};

void capture_now(cap_result &r, uint16_t w, uint16_t h);

// Runs in the firmware: the DSP to its decode mode, the JPEG decoded and
// shown, then the capture through the recorder manager.
cap_result capture_shown(const std::vector<uint8_t> &jpg, uint16_t w, uint16_t h)
{
  cap_result r;
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&pb_dmf_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  EXPECT_EQ(VXP_config_dmf(0, 0, 0), 0);
  created.clear();
  deleted.clear();
  const exif_info_t exposure = exiftest::exposure();
  EXPECT_EQ(img_set_capture_exif_info(1, &exposure), 0);
  EXPECT_EQ(mw_resource_cmd(MW_RES_DSP_MODE, DECODE_MODE, 0), 0);
  uint32_t in = iavobj_create(0x80000, 0x400);
  EXPECT_NE(in, 0u);
  uint32_t base = iavobj_get_bits_base(in);
  memcpy(reinterpret_cast<void *>(uintptr_t(base)), jpg.data(), jpg.size());
  uint8_t setup[20] = {};
  put_le32(setup, in);
  setup[16] = 0x10, setup[17] = 0x80, setup[18] = 0x80;
  EXPECT_EQ(start_jpeg_decode_setup(setup), 0);
  uint8_t dec[24] = {};
  put_le32(dec, base);
  put_le32(dec + 4, base + uint32_t(jpg.size()));
  put_le32(dec + 16, 1);
  EXPECT_EQ(start_jpeg_decode(dec), 0);
  for (int i = 0; i < 200 && iav_get_dec_state() != DEC_JPEGSTILL_STATE; i++)
    (void)dly_tsk(10);
  r.shown = iav_get_dec_state() == DEC_JPEGSTILL_STATE;
  capture_now(r, w, h);
  (void)iavobj_delete(in);
  r.ring = mwtest::ring();
  return r;
}

// The capture through the recorder manager of what the DSP shows now, and
// the wait for the recorder's return to idle.
void capture_now(cap_result &r, uint16_t w, uint16_t h)
{
  int32_t inst = mw_impl_ids.rec_inst[4];
  rec_pbcap_inst_t *p = rec_pbcap_get(0);
  EXPECT_NE(p, nullptr);
  if (p == nullptr)
    return;
  const VXP_rec_out_format_t format = {REC_OUT_PBCAP, mw_impl_ids.mux[MW_MUX_EXIF], 0, EXT_JPG};
  (void)mw_rec_cmd_set_file_format(inst, &format);
  const VXP_rec_out_stream_t file = {REC_OUT_PBCAP, mw_impl_ids.stream_file, 0, mw_impl_ids.stream_file};
  (void)mw_rec_cmd_set_stream(inst, &file);
  pbcap_settings_t s{};
  s.width = w;
  s.height = h;
  s.thumb_w = 160;
  s.thumb_h = 120;
  widen(s.movie, "D:\\DCIM\\100TEST\\MOV_0001.MP4");
  s.max_bits = 4u << 20;
  (void)mw_rec_cmd(MW_REC_SET_CAPTURE, inst, mw_cmd_arg(&s));
  r.transit = mw_rec_cmd(MW_REC_TRANSIT_CAPTURE | MW_REC_TRANSIT_WAIT, inst, 0);
  for (int i = 0; i < 300 && p->head.state != PBCAP_ST_IDLE; i++)
    (void)dly_tsk(20);
  r.state_after = p->head.state;
  r.context_free = !p->rec->mux->image_in_use[0] && !p->rec->mux->image_in_use[1];
  r.object_gone = p->settings->bits_obj == 0;
}

struct picture_file {
  std::string path;
  std::vector<uint8_t> bytes;
};

// A 640 x 480 test picture coded by ffmpeg, the "played" picture.
picture_file played_picture()
{
  picture_file f;
  f.path = imgdisk::tmp_name("played.jpg");
  std::string out;
  EXPECT_EQ(
      imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 -pix_fmt yuvj420p " +
                      f.path,
                  &out),
      0)
      << out;
  FILE *in = fopen(f.path.c_str(), "rb");
  EXPECT_NE(in, nullptr);
  if (in) {
    uint8_t b[4096];
    for (size_t n; (n = fread(b, 1, sizeof b, in)) > 0;)
      f.bytes.insert(f.bytes.end(), b, b + n);
    fclose(in);
  }
  return f;
}

cap_result boot_capture(const std::string &img, const picture_file &pic)
{
  cap_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = capture_shown(pic.bytes, 640, 480); }, 600);
  return r;
}

TEST(RecPbcap, ShownPictureIsCapturedIntoAnExifJpegWithThumbnail)
{
  std::string img = card_with_dir();
  picture_file pic = played_picture();
  cap_result r = boot_capture(img, pic);
  EXPECT_TRUE(r.shown);
  EXPECT_EQ(r.transit, 0) << r.ring;
  EXPECT_EQ(r.state_after, PBCAP_ST_IDLE) << r.ring;
  EXPECT_TRUE(r.context_free);
  EXPECT_TRUE(r.object_gone);
  ASSERT_EQ(created, (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.JPG"})) << r.ring;
  std::string jpg = pull_movie(img, created[0]);
  EXPECT_EQ(exiftest::validate(jpg), std::vector<std::string>{});
  EXPECT_NE(run_out("jpeginfo -c " + jpg).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + jpg);
  EXPECT_EQ(run_out("exiftool -s3 -n -ImageWidth -ImageHeight -InteropIndex " + jpg), "640\n480\nR98\n");
  exiftest::tiff_view t = exiftest::tiff_of(exiftest::slurp(jpg));
  EXPECT_EQ((std::vector<int>{t.n0, t.ne, t.ng, t.n1}), (std::vector<int>{12, 39, 1, 7}));
  EXPECT_EQ(t.first_value, 1012u);
  std::string thm = jpg + ".thm.jpg";
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + jpg + " > " + thm), 0);
  EXPECT_NE(run_out("jpeginfo -c " + thm).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + thm);
  EXPECT_EQ(run_out("exiftool -s3 -ImageWidth -ImageHeight " + thm), "160\n120\n");
  EXPECT_EQ(run_out("exiftool -s3 -n -ThumbnailLength " + jpg),
            std::to_string(exiftest::slurp(thm).size()) + "\n");
  // The capture is the shown picture, within JPEG quality.
  std::string psnr = run_out(
      "ffmpeg -v error -i " + jpg + " -i " + pic.path +
      " -lavfi '[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr=stats_file=-' -f null -");
  size_t avg = psnr.find("psnr_avg:");
  ASSERT_NE(avg, std::string::npos) << psnr;
  EXPECT_GT(atof(psnr.c_str() + avg + 9), 30.0) << psnr;
  unlink(thm.c_str());
  unlink(jpg.c_str());
  unlink(pic.path.c_str());
  fsck_clean(img);
}

// Less free space than width x height / 1024 + 1024 KB: refused before the
// DSP starts, no file, the recorder stays idle.
TEST(RecPbcap, CaptureWithoutTheFreeSpaceItNeedsIsRefused)
{
  std::string img = card_with_dir();
  std::string dir = run_out("mdir -i " + img + " ::/");
  size_t at = dir.rfind("bytes free");
  ASSERT_NE(at, std::string::npos) << dir;
  std::string num;
  for (size_t i = dir.rfind('\n', at) + 1; i < at; i++)
    if (isdigit(uint8_t(dir[i])))
      num += dir[i];
  // 640 x 480 needs 300 + 1024 KB: 1300 KB are left.
  uint64_t fill = std::stoull(num) - 1300 * 1024;
  std::string filler = imgdisk::tmp_name("filler.bin"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s " + std::to_string(fill) + " " + filler + " && mcopy -i " + img + " " +
                            filler + " ::/FILLER.BIN",
                        &out),
            0)
      << out;
  unlink(filler.c_str());
  picture_file pic = played_picture();
  cap_result r = boot_capture(img, pic);
  EXPECT_EQ(r.transit, -1);
  EXPECT_NE(r.ring.find("Not enough freespace to capture"), std::string::npos) << r.ring;
  EXPECT_EQ(r.state_after, PBCAP_ST_IDLE);
  EXPECT_TRUE(r.context_free);
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(run_out("mdir -b -i " + img + " ::/DCIM/100TEST"), "");
  unlink(pic.path.c_str());
  fsck_clean(img);
}

}  // namespace

namespace {

constexpr uint32_t MOVIE_FRAMES = 60;

// Runs in the firmware: the video player plays the movie on the card and
// is paused half-way; the capture codes the picture on screen. The index
// of that picture goes to shown_at.
cap_result capture_from_movie(const char *card_name, uint32_t delta, uint32_t scale, int *shown_at)
{
  cap_result r;
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&pb_dmf_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  EXPECT_EQ(VXP_config_dmf(0, 0, 0), 0);
  created.clear();
  deleted.clear();
  const exif_info_t exposure = exiftest::exposure();
  EXPECT_EQ(img_set_capture_exif_info(1, &exposure), 0);
  // The GOP facts of a movie without a maker box.
  iso_udta_rec_t u{0xffff, 0xffff, delta, scale, 1, 12, 0, 1};
  EXPECT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&u))), 0);
  EXPECT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
  auto name = mwtest::w(card_name);
  EXPECT_EQ(VXP_play_open(name.data(), PLAY_START), 0);
  for (int i = 0; i < 2000 && dsp_test::decoded_md5s().size() < 20; i++)
    (void)dly_tsk(10);
  EXPECT_EQ(VXP_play_ctrl(312, 0), 0);
  r.shown = VXP_play_cmd(0, 0xc0000203u, 0) == 1;
  (void)dly_tsk(200);
  *shown_at = int(dsp_test::decoded_md5s().size()) - 1;
  capture_now(r, 640, 480);
  EXPECT_EQ(int(dsp_test::decoded_md5s().size()) - 1, *shown_at);
  (void)VXP_play_ctrl(304, 0);
  (void)mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
  r.ring = mwtest::ring();
  return r;
}

// A capture from a playing movie: the video player shows an ffmpeg-made
// H.264 movie and is paused; the capture is an EXIF JPEG of the picture on
// screen (the best match among the movie's pictures, within JPEG quality).
TEST(RecPbcap, PausedMoviePictureIsCapturedIntoAnExifJpeg)
{
  std::string img = card_with_dir();
  std::string mov = imgdisk::tmp_name("pbcap_movie.mp4"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30000/1001 -frames:v " +
                            std::to_string(MOVIE_FRAMES) +
                            " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -x264-params "
                            "keyint=12:min-keyint=12:scenecut=0:bframes=0 " +
                            mov + " && mcopy -i " + img + " " + mov + " ::/DCIM/100TEST/MOV_0001.MP4",
                        &out),
            0)
      << out;
  int at = -1;
  cap_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = capture_from_movie("D:\\DCIM\\100TEST\\MOV_0001.MP4", 1001, 30000, &at); }, 600);
  EXPECT_TRUE(r.shown) << r.ring;
  // The transit's answer is left out: it compares the state after its wait,
  // which a capture this quick has already left for idle.
  EXPECT_EQ(r.ring.find("pbcapture:"), std::string::npos) << r.ring;
  EXPECT_EQ(r.state_after, PBCAP_ST_IDLE) << r.ring;
  EXPECT_TRUE(r.context_free);
  EXPECT_TRUE(r.object_gone);
  ASSERT_EQ(created, (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.JPG"})) << r.ring;
  std::string jpg = pull_movie(img, created[0]);
  EXPECT_EQ(exiftest::validate(jpg), std::vector<std::string>{});
  EXPECT_NE(run_out("jpeginfo -c " + jpg).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + jpg);
  EXPECT_EQ(run_out("exiftool -s3 -n -ImageWidth -ImageHeight " + jpg), "640\n480\n");
  std::istringstream st(run_out("ffmpeg -v error -framerate 30000/1001 -loop 1 -i " + jpg + " -i " + mov +
                                " -lavfi '[0:v]format=yuv420p[a];[a][1:v]psnr=stats_file=-' -frames:v " +
                                std::to_string(MOVIE_FRAMES) + " -f null -"));
  double best = 0;
  int best_at = -1;
  for (std::string line; std::getline(st, line);) {
    size_t n = line.find("n:"), p = line.find("psnr_avg:");
    if (n == std::string::npos || p == std::string::npos)
      continue;
    double v = atof(line.c_str() + p + 9);
    if (v > best)
      best = v, best_at = atoi(line.c_str() + n + 2) - 1;
  }
  // The picture on screen, and no other (its neighbours give about 24 dB).
  EXPECT_GT(best, 27.0);
  EXPECT_EQ(best_at, at);
  unlink(jpg.c_str());
  unlink(mov.c_str());
  fsck_clean(img);
}

}  // namespace
