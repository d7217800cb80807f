// "t img -raw" in preview on the whole board: a still raw dump of a scene
// dark on the left and bright on the right. The card (mtools) holds the
// dump's file set under the media files' name with the image-DSP record,
// the black levels, the raw frame and the encode picture's planes; numpy
// finds the scene's ramp in the raw frame and in every row of the luma
// planes. A refused count leaves "t img" at 0. "t img -raw_enc" codes a
// raw file of another scene as the still.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "fio/ff/ff.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/img_black.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/mw_dmf.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_still.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/test_cmd.h"

namespace {

// "t img ARGS..." as the shell hands it to the option (no job: its texts
// are dropped, the printk lines stay), with the shell's 8-bit paths.
int timg(std::vector<std::string> args)
{
  ID tid = 0;
  (void)get_tid(&tid);
  (void)ff_set_task_code_mode(int(tid), FF_CODE_8BIT);
  std::vector<char *> argv;
  static std::string name = "img";
  argv.push_back(name.data());
  for (std::string &a : args)
    argv.push_back(a.data());
  return timg_cmd(nullptr, int(argv.size()), argv.data());
}

// The dump's size line: width, height and pitch, or false.
bool raw_size(const std::string &ring, size_t from, unsigned *w, unsigned *h, unsigned *pitch)
{
  size_t at = from == std::string::npos ? from : ring.find("@@@@@ RAW size: ", from);
  return at != std::string::npos &&
         sscanf(ring.c_str() + at, "@@@@@ RAW size: %u*%u, raw_pitch: %u", w, h, pitch) == 3;
}

// numpy on a plane of 16-bit (raw) or 8-bit (y) samples, rows of pitch
// samples: the mean of the left and the right quarter of the picture.
std::string quarters(const std::string &path, const char *dtype, unsigned pitch, unsigned w)
{
  std::string out;
  (void)imgdisk::sh(std::string("/usr/bin/python3 -c \"import sys, numpy as np\n"
                                "p = np.fromfile(sys.argv[1], np.") +
                        dtype +
                        ").reshape(-1, int(sys.argv[2]))[:, :int(sys.argv[3])].astype(float)\n"
                        "q = p.shape[1] // 4\n"
                        "print('%.1f %.1f %d' % (p[:, :q].mean(), p[:, -q:].mean(), p.shape[0]))\" " +
                        path + " " + std::to_string(pitch) + " " + std::to_string(w),
                    &out);
  return out;
}

// The sensor's scene: dark on the left, bright on the right.
int ramp_clip(const std::string &clip, std::string *out)
{
  return imgdisk::sh(
      "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=640x360:r=30,geq=lum='16+X*200/W':cb=128:cr=128\" "
      "-frames:v 2 -pix_fmt yuv420p " +
          clip,
      out);
}

// On the board: the recorder in preview with the still at the full
// readout, the AE settled; the preview's result. The stills' and dumps'
// names come from the fixture's media files for the photos (vrtype 0)
// too: "D:\\DCIM\\100TEST\\MOV_nnnn.MP4" (a dump's "bin" file, its others
// by their extensions in place of "MP4").
int still_preview()
{
  int rc = imgboard::enter_preview(640, 368);
  EXPECT_EQ(VXP_config_dmf(DMF_ID_DCF, 0, 0), 0);
  (void)imgboard::raw_still_size();
  (void)dly_tsk(1500);  // the AE settles
  return rc;
}

}  // namespace

TEST(TimgBoard, RawDumpsWriteTheFileSetOfTheScene)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("timg_ramp.y4m"), out;
  ASSERT_EQ(ramp_clip(clip, &out), 0) << out;
  int preview = -9, still = -9, video = -9, bad = -9;
  int16_t blk[4] = {};
  std::string ring;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = still_preview();
        (void)img_get_black_level(blk);
        bad = timg({"-raw", "0", "0"});
        still = timg({"-raw", "1", "1"});
        video = timg({"-raw", "0", "1"});
        (void)mw_rec_transit(STM_IDLE, imgboard::AV_WAIT);
      },
      [&](const sdsys::result &b) { ring = b.ring; });
  ASSERT_EQ(preview, 0) << ring;
  EXPECT_EQ(bad, 0) << "the option's refusal leaves \"t img\" at 0";
  EXPECT_EQ(still, 0) << ring;
  EXPECT_EQ(video, 0) << ring;
  ASSERT_EQ(imgdisk::sh("mdir -/ -b -i " + img + " ::/DCIM", &out), 0) << out;
  printf("%s", out.c_str());
  struct dump {
    const char *what, *name, *done;
  } dumps[] = {{"still", "MOV_0001", "@@@@@ Still raw capture done @@@@@"},
               {"video", "MOV_0002", "@@@@@ Video raw capture done @@@@@"}};
  for (const dump &d : dumps) {
    SCOPED_TRACE(d.what);
    unsigned w = 0, h = 0, pitch = 0, yw = 0, yh = 0, ypitch = 0;
    ASSERT_TRUE(raw_size(ring, ring.find(d.done), &w, &h, &pitch)) << ring;
    size_t yat = ring.find("@@@@@ YUV size: ", ring.find(d.done));
    ASSERT_NE(yat, std::string::npos);
    ASSERT_EQ(sscanf(ring.c_str() + yat, "@@@@@ YUV size: %u*%u, yuv_pitch: %u", &yw, &yh, &ypitch), 3);
    EXPECT_EQ(pitch % 16, 0u);
    std::string dir = "::/DCIM/100TEST/" + std::string(d.name), local = imgdisk::tmp_name("timg_dump");
    auto size_of = [&](const char *ext) {
      std::string o;
      if (imgdisk::sh("mcopy -o -i " + img + " " + dir + "." + ext + " " + local + "." + ext, &o) != 0)
        return -1L;
      FILE *f = fopen((local + "." + ext).c_str(), "rb");
      if (!f)
        return -1L;
      fseek(f, 0, SEEK_END);
      long n = ftell(f);
      fclose(f);
      return n;
    };
    EXPECT_EQ(size_of("MP4"), 8192);
    EXPECT_EQ(size_of("blk"), 8);
    EXPECT_EQ(size_of("raw"), long(2) * pitch * h);
    long y = size_of("y"), uv = size_of("uv");
    EXPECT_GT(y, 0);
    EXPECT_EQ(uv, y);
    FILE *f = fopen((local + ".blk").c_str(), "rb");
    int16_t got[4] = {};
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fread(got, 2, 4, f), 4u);
    fclose(f);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(got[i], blk[i]);
    // The ramp: brighter on the right in the raw frame.
    float l = 0, r = 0;
    int rows = 0;
    std::string q = quarters(local + ".raw", "uint16", pitch, w);
    ASSERT_EQ(sscanf(q.c_str(), "%f %f %d", &l, &r, &rows), 3) << q;
    EXPECT_EQ(unsigned(rows), h);
    EXPECT_GT(r, 2 * l + 100) << q;
    // The luma plane at the pitch the dump names shows the same ramp in
    // every row: a row length other than the plane's shears the picture,
    // and the left quarter of most rows would read the bright side; a
    // preview picture written over the still's before the card is written
    // shows in its first rows.
    EXPECT_EQ(y, long(ypitch) * yh);
    EXPECT_GE(ypitch, yw);
    std::string yq;
    (void)imgdisk::sh(
        "/usr/bin/python3 -c \"import sys, numpy as np\n"
        "w = int(sys.argv[3])\n"
        "p = np.fromfile(sys.argv[1], np.uint8).reshape(-1, int(sys.argv[2]))[:, :w].astype(float)\n"
        "q = w // 4\n"
        "l, r = p[:, :q].mean(axis=1), p[:, -q:].mean(axis=1)\n"
        "k = (abs(l - np.median(l)) < 8) & (r > l + 60)\n"
        "print('%.1f %.1f %.3f' % (np.median(l), np.median(r), k.mean()))\" " +
            local + ".y " + std::to_string(ypitch) + " " + std::to_string(yw),
        &yq);
    float yl = 0, yr = 0, alike = 0;
    ASSERT_EQ(sscanf(yq.c_str(), "%f %f %f", &yl, &yr, &alike), 3) << yq;
    EXPECT_GT(yr, yl + 60) << yq;
    EXPECT_EQ(alike, 1.0f) << "rows alike: " << yq << " (" << yw << "x" << yh << ", pitch " << ypitch << ")";
    for (const char *ext : {"MP4", "blk", "raw", "y", "uv"})
      (void)remove((local + "." + ext).c_str());
  }
  (void)remove(clip.c_str());
  (void)remove(img.c_str());
}

// "t img -raw_enc" in preview: the raw file "D:\\FILE0001.raw" (a full
// readout of 16-bit samples, bright on the left, dark on the right: the
// opposite of the sensor's scene) is coded as a still from memory. The
// card holds one JPEG (jpeginfo, exiftool) whose picture is the file's
// scene, not the sensor's; the recorder reached the still without a
// time-out and "t img" gives 0.
TEST(TimgBoard, RawEncodeCodesTheRawFilesScene)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("timg_ramp.y4m"),
              raw = imgdisk::tmp_name("timg_file.raw"), out;
  ASSERT_EQ(ramp_clip(clip, &out), 0) << out;
  // The stand-in's samples: the light above the luma's 16, 12 bits.
  ASSERT_EQ(imgdisk::sh("/usr/bin/python3 -c \"import sys, numpy as np\n"
                        "x = np.arange(2592) / 2592.0\n"
                        "y = 216 - 200 * x\n"
                        "row = ((y - 16) * 4095 / 219).astype(np.uint16)\n"
                        "np.tile(row, (1944, 1)).astype('<u2').tofile(sys.argv[1])\" " +
                            raw,
                        &out),
            0)
      << out;
  ASSERT_EQ(imgdisk::sh("mcopy -o -i " + img + " " + raw + " ::/FILE0001.raw", &out), 0) << out;
  int preview = -9, enc = -9, no_picture = -9, in_idle = -9;
  uint8_t mode = 0xff, next = 0xff;
  std::string ring;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = still_preview();
        // A window record without a picture is refused, and writes nothing.
        img_raw_window_t none{};
        rec_av_ctx_t *av = rec_av_get(0);
        int32_t inst = mw_impl_ids.rec_inst[0];
        no_picture = av ? rec_still_from_preview(av, inst, &none) : -9;
        enc = timg({"-raw_enc"});
        (void)img_get_sensor_mode(&mode, &next, nullptr);
        (void)dly_tsk(1000);
        (void)mw_rec_transit(STM_IDLE, imgboard::AV_WAIT);
        img_raw_window_t w = {2592, 1944, 0xc3500000u, 0xc3500000u, 2592 * 2, 0};
        in_idle = av ? rec_still_from_preview(av, inst, &w) : -9;
      },
      [&](const sdsys::result &b) { ring = b.ring; });
  ASSERT_EQ(preview, 0) << ring;
  EXPECT_EQ(no_picture, -1);
  EXPECT_EQ(in_idle, -1);
  EXPECT_EQ(enc, 0) << ring;
  EXPECT_EQ(next, IMG_MODE_PREVIEW) << "the recorder is back in preview when the option returns";
  EXPECT_EQ(ring.find("not ready in"), std::string::npos) << ring;
  EXPECT_NE(ring.find("file size: 10077696 bytes"), std::string::npos) << ring;
  // The fixture's media files name the still "MOV_0001.MP4", as for the
  // dumps; it is the only file written.
  ASSERT_EQ(imgdisk::sh("mdir -/ -b -i " + img + " ::/DCIM/100TEST", &out), 0) << out << ring;
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  std::string jpg_on_card = out.substr(0, out.find('\n')), jpg = imgdisk::tmp_name("timg_enc.jpg");
  ASSERT_EQ(imgdisk::sh("mcopy -o -i " + img + " " + jpg_on_card + " " + jpg, &out), 0) << out;
  ASSERT_EQ(imgdisk::sh("jpeginfo -c " + jpg, &out), 0) << out;
  EXPECT_NE(out.find("OK"), std::string::npos) << out;
  ASSERT_EQ(imgdisk::sh("exiftool -s3 -ImageWidth -ImageHeight " + jpg, &out), 0) << out;
  unsigned w = 0, h = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%u %u", &w, &h), 2) << out;
  EXPECT_GT(w, 0u);
  EXPECT_GT(h, 0u);
  // The decoded luma, left and right quarter: the file's ramp, falling.
  std::string q;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -i " + jpg +
                            " -f rawvideo -pix_fmt gray - | /usr/bin/python3 -c \"" +
                            "import sys, numpy as np\n"
                            "p = np.frombuffer(sys.stdin.buffer.read(), np.uint8).reshape(int(sys.argv[2]), "
                            "int(sys.argv[1])).astype(float)\n"
                            "q = p.shape[1] // 4\n"
                            "print('%.1f %.1f' % (p[:, :q].mean(), p[:, -q:].mean()))\" " +
                            std::to_string(w) + " " + std::to_string(h),
                        &q),
            0)
      << q;
  float l = 0, r = 0;
  ASSERT_EQ(sscanf(q.c_str(), "%f %f", &l, &r), 2) << q;
  EXPECT_GT(l, r + 60) << "the sensor's scene, not the file's: " << q;
  for (const std::string &f : {clip, raw, jpg, img})
    (void)remove(f.c_str());
}
