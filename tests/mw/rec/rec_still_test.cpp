// The A/V recorder's still pictures on the mux manager's side, on the
// board: JPEG pictures enter a bit-stream object as the DSP leaves them
// (cjpeg streams, main picture and thumbnail), the recorder's image
// set-ups take a context, and the mux manager task writes each picture
// through the EXIF muxer into its own file on a FAT32 card, which the host
// reads with mtools and checks with exiftool, jpeginfo, djpeg and fsck.fat.

#include "mw/fmt/still/exif_fixture.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_still.h"

namespace {

using namespace mmgrtest;
using exiftest::bytes;
using exiftest::make_jpeg;

// The media-file names of the stills: D:\<dir>\IMG_nnnn.<ext>.
inline std::string still_dir = "DCIM\\100TEST";

int still_func(mw_cmd_t cmd, int32_t param)
{
  const int32_t *r = rec_of(param);
  switch (cmd) {
  case MW_DMF_CREATE_FILE: {
    char n[80];
    snprintf(n, sizeof n, "D:\\%s\\IMG_%04d.%s", still_dir.c_str(), int(created.size() + 1),
             narrow(name_of(r[1])).c_str());
    created.push_back(n);
    widen(name_of(r[2]), n);
    return 0;
  }
  case MW_DMF_GET_CUR_FILE:
    if (created.empty())
      return -1;
    widen(name_of(r[1]), created.back());
    return 0;
  case MW_DMF_DEL_FILE: deleted.push_back(narrow(name_of(r[1]))); return 0;
  default: return -1;
  }
}
constexpr mw_dmf_ops_t still_ops = {mf_init, mf_create, nullptr, nullptr, nullptr, still_func};

const uint16_t EXT_JPG[5] = {'J', 'P', 'G', 0, 0};

struct capture {
  std::vector<std::pair<bytes, uint32_t>> frames;  // {stream, type} into the object
  uint32_t frames_word = 1;                        // parameter of the notification
  uint8_t mode = MMGR_CAP_JPEG_THUMB;
  uint8_t count = 1;
  uint8_t update_cur = 0;
  uint16_t w = 640, h = 480;
  bool piv = false, mjpeg = false;
  bool eos = false;  // an end-of-stream descriptor behind the frames
  std::string dir = "DCIM\\100TEST";
};

struct outcome {
  uint32_t flags = 0;           // instance flags the capture set
  bool released = false;        // no image context left in use
  std::vector<uint32_t> marks;  // second descriptor words of the frames left (PIV)
  std::string ring;
};

// Runs in the firmware: the capture's object filled, its set-up, the start
// code and the notification, then the wait for its done bit.
outcome run_capture(const capture &k)
{
  outcome o;
  (void)storage_setup();
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&still_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 0, 0), 0);
  created.clear();
  deleted.clear();
  still_dir = k.dir;
  rec_av_ctx_t *rec = rec_av_get(0);
  EXPECT_NE(rec, nullptr);
  if (rec == nullptr || rec->mux == nullptr)
    return o;
  (void)clr_flg(rec->head.flag_id, ~(MMGR_INST_PIC_DONE | MMGR_INST_MJPEG_DONE));
  uint32_t obj = iavobj_create(2u << 20, 16 * 64);
  EXPECT_NE(obj, 0u);
  (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
  const exif_info_t exposure = exiftest::exposure();
  EXPECT_EQ(img_set_capture_exif_info(1, &exposure), 0);
  ring_writer w;
  w.init(obj);
  for (const auto &f : k.frames)
    w.push(f.first.data(), uint32_t(f.first.size()), f.second, 0);
  if (k.eos)
    w.eos();
  mmgr_image_req_t q{};
  q.bits_obj = obj;
  q.width = k.w;
  q.height = k.h;
  q.thumb_w = 160;
  q.thumb_h = 120;
  q.instance = 0;
  q.fmt_id = uint16_t(mw_impl_ids.mux[MW_MUX_EXIF]);
  q.sink_id = uint8_t(mw_impl_ids.stream_file);
  q.mode = k.mode;
  q.update_cur = k.update_cur;
  q.count = k.count;
  memcpy(q.ext, EXT_JPG, sizeof q.ext);
  uint32_t start = MMGR_IMAGE_ARM, ready = MMGR_IMAGE_READY, done = MMGR_INST_PIC_DONE;
  if (k.piv) {
    EXPECT_EQ(mmgr_init_piv(&q), 0);
    start = MMGR_IMAGE_PIV_ARM;
  } else if (k.mjpeg) {
    rec->still->pictures = k.count;
    EXPECT_EQ(mmgr_init_still_mjpeg(&q), 0);
    start = MMGR_IMAGE_RAW_ARM;
    ready = MMGR_MJPEG_READY;
    done = MMGR_INST_MJPEG_DONE;
  } else {
    EXPECT_EQ(mmgr_init_photo(&q), 0);
  }
  EXPECT_EQ(mw_mmgr_post(start, 0), 0);
  for (uint32_t i = 0; i < (k.update_cur ? k.count : 1u); i++)
    EXPECT_EQ(mw_mmgr_post(ready, k.frames_word), 0);
  if (k.piv) {
    // The picture in video has no done bit: its context's release ends it.
    for (int i = 0; i < 500 && (rec->mux->image_in_use[0] || rec->mux->image_in_use[1]); i++)
      wait_idle(10);
    for (int32_t i = 1; i <= iavobj_get_avail_desc(obj); i++)
      o.marks.push_back(iavobj_peek_next_frame(obj, uint32_t(i))->info1);
    (void)iavobj_delete(obj);
  } else {
    FLGPTN got = 0;
    ER rc = twai_flg(rec->head.flag_id, done, TWF_ORW, &got, 20000);
    EXPECT_EQ(rc, E_OK) << rec->head.flag_id;
    o.flags = got;
    wait_idle(20);
  }
  o.released = rec->mux->image_in_use[0] == 0 && rec->mux->image_in_use[1] == 0;
  (void)iav_set_stream_obj(IAV_SLOT_JENC, 0);
  return o;
}

outcome boot_capture(const std::string &img, const capture &k)
{
  outcome o;
  const sdsys::result &b = aiotest::boot(img, [&] { o = run_capture(k); });
  o.ring = b.ring;
  if (getenv("MMGR_RING") || ::testing::Test::HasFailure())
    fprintf(stderr, "%s\n", b.ring.c_str());
  return o;
}

class RecStill : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    main_pic = new bytes(make_jpeg(640, 480));
    thumb = new bytes(make_jpeg(160, 120, "testsrc2"));
    small = new bytes(make_jpeg(320, 240, "smptebars"));
  }
  static void TearDownTestSuite()
  {
    delete main_pic;
    delete thumb;
    delete small;
  }
  static bytes *main_pic, *thumb, *small;
};
bytes *RecStill::main_pic, *RecStill::thumb, *RecStill::small;

std::string tool(const std::string &cmd) { return exiftest::run_out(cmd); }

// A still with its thumbnail: one file, an EXIF JPEG that exiftool
// validates (only the listed deviation), whose thumbnail and main picture
// decode, and whose main picture is the encoder's; the capture released.
TEST_F(RecStill, JpegWithThumbnailIsOneExifFileTheToolsRead)
{
  std::string img = card_with_dir();
  capture k;
  k.frames = {{*main_pic, 5}, {*thumb, 6}};
  outcome o = boot_capture(img, k);
  EXPECT_TRUE(o.flags & MMGR_INST_PIC_DONE);
  EXPECT_TRUE(o.released);
  ASSERT_EQ(created, (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.JPG"}));
  EXPECT_TRUE(deleted.empty());
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(exiftest::validate(f), std::vector<std::string>{});
  EXPECT_NE(tool("jpeginfo -c " + f).find("OK"), std::string::npos);
  std::string t = f + ".thm.jpg";
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + f + " > " + t), 0);
  EXPECT_NE(tool("jpeginfo -c " + t).find("OK"), std::string::npos);
  EXPECT_EQ(tool("exiftool -s3 -ImageWidth -ImageHeight " + t), "160\n120\n");
  EXPECT_EQ(tool("exiftool -s3 -ImageWidth -ImageHeight " + f), "640\n480\n");
  // The exposure record of the image pipeline's capture.
  EXPECT_EQ(tool("exiftool -s3 -ExposureTime -FNumber -ISO " + f), "1/60\n2.8\n160\n");
  // The main picture is the encoder's, pixel for pixel.
  std::string src = exiftest::spill(*main_pic, "main.jpg");
  EXPECT_EQ(tool("djpeg " + f + " | md5sum"), tool("djpeg " + src + " | md5sum"));
  unlink(t.c_str());
  unlink(src.c_str());
  fsck_clean(img);
}

// The update-current-file flag: the second picture reopens the first's
// file, so that one name holds the last picture.
TEST_F(RecStill, UpdateCurrentFileWritesTheSecondPictureIntoTheFirstFile)
{
  std::string img = card_with_dir();
  capture k;
  k.mode = MMGR_CAP_JPEG;
  k.count = 2;
  k.update_cur = 1;
  k.frames = {{*main_pic, 5}, {*small, 5}};
  outcome o = boot_capture(img, k);
  EXPECT_TRUE(o.flags & MMGR_INST_PIC_DONE);
  EXPECT_TRUE(o.released);
  ASSERT_EQ(created.size(), 1u);
  std::string f = pull_movie(img, created[0]);
  std::string src = exiftest::spill(*small, "small.jpg");
  EXPECT_EQ(tool("djpeg " + f + " | md5sum"), tool("djpeg " + src + " | md5sum"));
  unlink(src.c_str());
  fsck_clean(img);
}

// Captures that write nothing: each ends with its done bit, the context
// released, and no file (a name that was made is deleted again).
TEST_F(RecStill, CapturesThatCannotBeWrittenLeaveNoFile)
{
  struct fail_case {
    const char *label;
    capture k;
    const char *message;
    bool named;  // a name was made (and must be deleted)
  };
  capture end_only;
  end_only.frames_word = MMGR_FRAMES_ALL;  // the DSP ended without a picture
  capture no_dir;
  no_dir.frames = {{*main_pic, 5}, {*thumb, 6}};
  no_dir.dir = "NODIR";
  capture flush;
  flush.mode = MMGR_CAP_FLUSH;
  flush.frames = {{*main_pic, 5}, {*thumb, 6}};
  flush.eos = true;
  const fail_case cases[] = {
      {"end of stream before any picture", end_only, nullptr, false},
      {"a stream that cannot be opened", no_dir, " mmgr_jpeg_write: stream open fail", true},
      {"flush", flush, "MMGR_IMAGE_FLUSH_BUFFER", false},
  };
  for (const fail_case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string img = card_with_dir();
    outcome o = boot_capture(img, c.k);
    EXPECT_TRUE(o.flags & MMGR_INST_PIC_DONE);
    EXPECT_TRUE(o.released);
    if (c.message) {
      EXPECT_NE(o.ring.find(c.message), std::string::npos);
    }
    EXPECT_EQ(created.size(), c.named ? 1u : 0u);
    EXPECT_EQ(deleted, created);
    EXPECT_EQ(tool("mdir -b -i " + img + " ::/DCIM/100TEST"), "");
    fsck_clean(img);
  }
}

// A card whose free space minus 1 MB is below the picture: refused before
// any name is made.
TEST_F(RecStill, PictureLargerThanTheFreeSpaceLessOneMegabyteIsRefused)
{
  std::string img = card_with_dir();
  // Fill the card to 1 MB plus a few KB less than the picture and its thumbnail.
  std::string dir = tool("mdir -i " + img + " ::/");
  size_t at = dir.rfind("bytes free");
  ASSERT_NE(at, std::string::npos) << dir;
  size_t s = dir.rfind('\n', at) + 1;
  std::string num;
  for (size_t i = s; i < at; i++)
    if (isdigit(uint8_t(dir[i])))
      num += dir[i];
  uint64_t free_bytes = std::stoull(num);
  uint64_t fill = free_bytes - (1u << 20) - 16 * 1024;
  std::string filler = imgdisk::tmp_name("filler.bin"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s " + std::to_string(fill) + " " + filler + " && mcopy -i " + img + " " +
                            filler + " ::/FILLER.BIN",
                        &out),
            0)
      << out;
  unlink(filler.c_str());
  capture k;
  k.frames = {{*main_pic, 5}, {*thumb, 6}};
  ASSERT_GT(main_pic->size() + thumb->size(), 16u * 1024);
  outcome o = boot_capture(img, k);
  EXPECT_NE(o.ring.find("encoded jpeg size > freespace!"), std::string::npos);
  EXPECT_TRUE(o.flags & MMGR_INST_PIC_DONE);
  EXPECT_TRUE(o.released);
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(tool("mdir -b -i " + img + " ::/DCIM/100TEST"), "");
  fsck_clean(img);
}

// A picture in video: the first JPEG among the movie's frames goes into a
// file of its own and is marked taken; the movie's frames stay untouched.
TEST_F(RecStill, PictureInVideoTakesTheJpegAmongTheMovieFrames)
{
  std::string img = card_with_dir();
  bytes h264(4000, 0x5a);
  capture k;
  k.piv = true;
  k.frames = {{h264, 1}, {h264, 3}, {*main_pic, 5}, {h264, 3}};
  outcome o = boot_capture(img, k);
  EXPECT_TRUE(o.released);
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(o.marks.size(), 4u);
  EXPECT_NE(o.marks[0], FMT_FRAME_TAKEN);
  EXPECT_NE(o.marks[1], FMT_FRAME_TAKEN);
  EXPECT_EQ(o.marks[2], FMT_FRAME_TAKEN);
  EXPECT_NE(o.marks[3], FMT_FRAME_TAKEN);
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(exiftest::validate(f), std::vector<std::string>{});
  std::string src = exiftest::spill(*main_pic, "piv.jpg");
  EXPECT_EQ(tool("djpeg " + f + " | md5sum"), tool("djpeg " + src + " | md5sum"));
  unlink(src.c_str());
  fsck_clean(img);
}

// MJPEG stills: N pictures, N files with consecutive names, each an EXIF
// JPEG of its own picture.
TEST_F(RecStill, MjpegStillsWriteOneFileEach)
{
  std::string img = card_with_dir();
  capture k;
  k.mjpeg = true;
  k.count = 3;
  k.frames_word = 3;
  k.frames = {{*main_pic, 5}, {*small, 5}, {*main_pic, 5}};
  outcome o = boot_capture(img, k);
  EXPECT_TRUE(o.flags & MMGR_INST_MJPEG_DONE);
  EXPECT_TRUE(o.released);
  ASSERT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.JPG", "D:\\DCIM\\100TEST\\IMG_0002.JPG",
                                      "D:\\DCIM\\100TEST\\IMG_0003.JPG"}));
  const bytes *src[3] = {main_pic, small, main_pic};
  for (int i = 0; i < 3; i++) {
    std::string f = pull_movie(img, created[size_t(i)]);
    std::string s = exiftest::spill(*src[i], "mj.jpg");
    EXPECT_EQ(tool("djpeg " + f + " | md5sum"), tool("djpeg " + s + " | md5sum")) << i;
    EXPECT_NE(tool("exiftool -s3 -ExifVersion " + f), "");
    unlink(s.c_str());
  }
  fsck_clean(img);
}

// MJPEG stills whose stream ends before the pictures asked for: what came
// is written, and the capture ends (done bit, context given back) instead
// of waiting for pictures that never come.
TEST_F(RecStill, MjpegStillsEndWithTheirStream)
{
  std::string img = card_with_dir();
  capture k;
  k.mjpeg = true;
  k.count = 3;
  k.frames_word = MMGR_FRAMES_ALL;
  k.frames = {{*main_pic, 5}, {*small, 5}};
  k.eos = true;
  outcome o = boot_capture(img, k);
  EXPECT_TRUE(o.flags & MMGR_INST_MJPEG_DONE);
  EXPECT_TRUE(o.released);
  EXPECT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.JPG", "D:\\DCIM\\100TEST\\IMG_0002.JPG"}));
  fsck_clean(img);
}

// The JPEG settings keep the rate byte and the object id the DSP's set-up
// reads behind the tables: a quality change rewrites the tables alone.
TEST(RecStillRecords, QualityChangeRewritesOnlyTheTables)
{
  std::string img = card_with_dir();
  uint8_t rec[REC_JPEG_SET_SIZE] = {}, want[128] = {};
  int rc = -9;
  (void)aiotest::boot(img, [&] {
    rec_av_ctx_t *c = rec_av_get(0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rec_jpeg_defaults(c->jpeg, nullptr, nullptr, nullptr, nullptr), 0);
    const uint32_t obj = 0x12345678u;
    memcpy(c->jpeg + REC_JPEG_OBJ_OFFSET, &obj, 4);
    rc = rec_set_jpeg_quality(c, 70);
    memcpy(rec, c->jpeg, sizeof rec);
    mw_jpeg_make_qtable(want, 70);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rec[2], 0);  // 4:2:0
  EXPECT_EQ(memcmp(rec + REC_JPEG_QTABLE_OFFSET, want, sizeof want), 0);
  EXPECT_EQ(rec[REC_JPEG_RATE_OFFSET], 30);
  uint32_t obj = 0;
  memcpy(&obj, rec + REC_JPEG_OBJ_OFFSET, 4);
  EXPECT_EQ(obj, 0x12345678u);
}

// The still-from-memory record as the recorder starts it, the raw size
// set into it, and the reset of the JPEG record for the thumbnails, which
// leaves its bit-stream object alone.
TEST(RecStillRecords, StillFromMemoryDefaultsRawSizeAndThumbnailReset)
{
  std::string img = card_with_dir();
  rec_still_mem_t at_init{}, sized{};
  uint8_t jpeg[REC_JPEG_SET_SIZE] = {}, want[128] = {};
  int raw_rc = -9, reset_rc = -9;
  (void)aiotest::boot(img, [&] {
    rec_av_ctx_t *c = rec_av_get(0);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(rec_still_mem(c), nullptr);
    at_init = *rec_still_mem(c);
    rec_enc_config_t cfg{};
    cfg.type = 4;
    cfg.width = 2592;
    cfg.height = 1944;
    raw_rc = rec_set_raw_size(c, &cfg);
    sized = *rec_still_mem(c);
    const uint32_t obj = 0x12345678u;
    memcpy(c->jpeg + REC_JPEG_OBJ_OFFSET, &obj, 4);
    mw_jpeg_make_qtable(c->jpeg + REC_JPEG_QTABLE_OFFSET, 50);
    reset_rc = rec_reset_thumb_jpeg(c);
    memcpy(jpeg, c->jpeg, sizeof jpeg);
    mw_jpeg_make_qtable(want, 95);
  });
  EXPECT_EQ((std::vector<int>{at_init.type, at_init.second, at_init.zero, at_init.fourth}),
            (std::vector<int>{5, 255, 0, 1}));
  EXPECT_EQ(at_init.luma, 0u);
  EXPECT_EQ(at_init.input_w, 0);
  EXPECT_EQ(at_init.thumb_w, 160);
  EXPECT_EQ(at_init.thumb_h, 120);
  EXPECT_EQ(at_init.center_x, 0u);
  EXPECT_EQ(at_init.zoom_x, 0x10000u);
  EXPECT_EQ(at_init.zoom_y, 0x10000u);
  EXPECT_EQ(raw_rc, 0);
  EXPECT_EQ((std::vector<int>{sized.input_w, sized.input_h, sized.main_w, sized.main_h}),
            (std::vector<int>{2592, 1944, 2592, 1944}));
  EXPECT_EQ(sized.center_x, 2592u * 32768u);
  EXPECT_EQ(sized.center_y, 1944u * 32768u);
  EXPECT_EQ(reset_rc, 0);
  EXPECT_EQ(jpeg[2], 1);
  EXPECT_EQ(memcmp(jpeg + REC_JPEG_QTABLE_OFFSET, want, sizeof want), 0);
  EXPECT_EQ(jpeg[REC_JPEG_RATE_OFFSET], 30);
  uint32_t obj = 0;
  memcpy(&obj, jpeg + REC_JPEG_OBJ_OFFSET, 4);
  EXPECT_EQ(obj, 0x12345678u);
}

// The Motion-JPEG movie on a movie context: each notification batch of
// the DSP's pictures is a file of its own through the movie's muxer (the
// dummy muxer writes them as they come, an MJPEG stream); the end of the
// stream, notified alone, closes the recording and leaves no empty file.
struct mjpeg_movie_outcome {
  uint32_t flags = 0;
  bool released = false, object_gone = false;
};

mjpeg_movie_outcome run_mjpeg_movie(const std::vector<std::vector<bytes>> &batches)
{
  mjpeg_movie_outcome o;
  (void)storage_setup();
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&still_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  EXPECT_EQ(VXP_config_dmf(0, 0, 0), 0);
  created.clear();
  deleted.clear();
  rec_av_ctx_t *rec = rec_av_get(0);
  EXPECT_NE(rec, nullptr);
  if (rec == nullptr || rec->mux == nullptr)
    return o;
  (void)clr_flg(rec->head.flag_id, ~(MMGR_INST_MJPEG_STARTED | MMGR_INST_MJPEG_DONE));
  uint32_t obj = iavobj_create(2u << 20, 16 * 64);
  EXPECT_NE(obj, 0u);
  (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
  mmgr_movie_setup_t s{};
  s.fmt_id = mw_impl_ids.mux[MW_MUX_DUMMY];
  s.ext[0] = 'M', s.ext[1] = 'J', s.ext[2] = 'P';
  s.video_bitrate = 8000000;
  s.video_present = 1;
  s.gop_m = 1;
  s.gop_n = 1;
  s.gop_groups = 1;
  s.time_scale = 30000;
  s.frame_tick = 1001;
  s.width = 320;
  s.height = 240;
  s.video_bits = obj;
  s.sink_id = mw_impl_ids.stream_file;
  mmgr_ctx_t *c = nullptr;
  EXPECT_EQ(mmgr_movie_init(rec->mux, &s, nullptr, rec, &c), 0);
  if (c == nullptr)
    return o;
  EXPECT_EQ(mw_mmgr_post(MMGR_MOVIE_ARM, 0), 0);
  ring_writer w;
  w.init(obj);
  uint32_t pts = 900000;
  for (size_t k = 0; k < batches.size(); k++) {
    for (const bytes &f : batches[k])
      w.push(f.data(), uint32_t(f.size()), 5, pts += 3003);
    if (k + 1 == batches.size())
      w.eos();
    EXPECT_EQ(mw_mmgr_post(MMGR_MJPEG_READY, uint32_t(batches[k].size())), 0);
    // The batch is written once the next file is named.
    for (int i = 0; i < 1000 && k + 1 < batches.size() && created.size() < k + 2; i++)
      wait_idle(10);
  }
  FLGPTN got = 0;
  EXPECT_EQ(twai_flg(rec->head.flag_id, MMGR_INST_MJPEG_DONE, TWF_ORW, &got, 20000), E_OK);
  o.flags = got;
  wait_idle(20);
  o.released = rec->mux->movie_in_use[0] == 0 && rec->mux->movie_in_use[1] == 0;
  o.object_gone = iavobj_get_bits_base(obj) == 0;
  (void)iav_set_stream_obj(IAV_SLOT_JENC, 0);
  return o;
}

TEST_F(RecStill, MjpegMovieWritesOneFilePerNotificationBatch)
{
  std::string img = card_with_dir();
  const char *src[5] = {"testsrc", "testsrc2", "smptebars", "rgbtestsrc", "smptehdbars"};
  std::vector<bytes> pics;
  for (const char *k : src)
    pics.push_back(make_jpeg(320, 240, k));
  mjpeg_movie_outcome o;
  const sdsys::result &b = aiotest::boot(img, [&] {
    o = run_mjpeg_movie({{pics[0], pics[1], pics[2]}, {pics[3], pics[4]}, {}});
  });
  if (getenv("MMGR_RING") || ::testing::Test::HasFailure())
    fprintf(stderr, "%s\n", b.ring.c_str());
  EXPECT_TRUE(o.flags & MMGR_INST_MJPEG_STARTED);
  EXPECT_TRUE(o.flags & MMGR_INST_MJPEG_DONE);
  EXPECT_TRUE(o.released);
  EXPECT_TRUE(o.object_gone);
  ASSERT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.MJP", "D:\\DCIM\\100TEST\\IMG_0002.MJP",
                                      "D:\\DCIM\\100TEST\\IMG_0003.MJP"}));
  // The file opened for a batch that never came is removed (the media-file
  // stand-in records the deletion).
  EXPECT_EQ(deleted, (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0003.MJP"}));
  // Each file is an MJPEG stream of its batch: ffprobe counts its pictures,
  // and ffmpeg's decode equals the decode of the batch's pictures.
  const std::vector<std::vector<int>> parts = {{0, 1, 2}, {3, 4}};
  for (size_t i = 0; i < parts.size(); i++) {
    std::string f = pull_movie(img, created[i]);
    EXPECT_EQ(
        tool("ffprobe -v error -f mjpeg -count_frames -show_entries stream=width,height,nb_read_frames -of "
             "csv=p=0 " +
             f),
        "320,240," + std::to_string(parts[i].size()) + "\n");
    std::string cat = imgdisk::tmp_name("mjpeg_src.mjpeg");
    FILE *out = fopen(cat.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (int k : parts[i])
      fwrite(pics[size_t(k)].data(), 1, pics[size_t(k)].size(), out);
    fclose(out);
    const char *md5 = " -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'";
    EXPECT_EQ(tool("ffmpeg -v error -f mjpeg -i " + f + md5),
              tool("ffmpeg -v error -f mjpeg -i " + cat + md5));
    unlink(cat.c_str());
    unlink(f.c_str());
  }
  fsck_clean(img);
}

}  // namespace
