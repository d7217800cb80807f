// The movie mux flow on the board: H.264 and AAC frames enter the
// bit-stream objects as the DSP and the audio encoder hand them over, the
// mux manager task is driven by its own messages, and the files it writes
// on a FAT32 card are checked with ffprobe, ffmpeg and fsck.fat.
#include "mw/rec/movie_mux_fixture.h"

namespace {

using namespace mmgrtest;

class MovieMux : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    video = new video_es(make_video("1920x1080", 30000, 1001, 60, 15, "-preset ultrafast -b:v 4M"));
    audio = new audio_es(make_audio(2.5));
  }
  static void TearDownTestSuite()
  {
    unlink(video->path.c_str());
    delete video;
    delete audio;
  }
  static video_es *video;
  static audio_es *audio;
};
video_es *MovieMux::video;
audio_es *MovieMux::audio;

// One notification after another, then the end of the stream: one file,
// every frame in it, the key frames on the IDRs, sound to the end of the
// pictures; the consumed frames left the objects.
TEST_F(MovieMux, RecordingIsOneFileTheOutsideToolsRead)
{
  std::string img = card_with_dir();
  run_opts o;
  o.video = video;
  o.audio = audio;
  run_result r = boot_record(img, o);
  EXPECT_TRUE(r.flags & MMGR_INST_MOVIE_DONE);
  // Nothing the recording consumed stays in the objects.
  EXPECT_EQ(r.video_left, 0u);
  EXPECT_EQ(r.audio_left, 0u);
  // While it runs, only the sound of the notification in hand waits for
  // its removal (a few frames), never the recording's.
  EXPECT_LE(r.audio_taken_waiting, 16u);
  ASSERT_EQ(created, (std::vector<std::string>{"D:\\DCIM\\100TEST\\MOV_0001.MP4"}));
  EXPECT_TRUE(deleted.empty());
  std::string f = pull_movie(img, created[0]);
  check_movie(f, *video, audio, uint32_t(video->aus.size()), "avc1", "30000/1001");
  EXPECT_EQ(stream_field(f, 0, "width"), "1920");
  EXPECT_EQ(stream_field(f, 0, "height"), "1080");
  fsck_clean(img);
}

// The encoder stops without its end-of-stream frame: the drain gives up
// after its bound and the file holds what was written.
TEST_F(MovieMux, DrainWithoutEndOfStreamClosesTheFileWithinItsBound)
{
  std::string img = card_with_dir();
  run_opts o;
  o.video = video;
  o.eos = false;
  run_result r = boot_record(img, o);
  EXPECT_TRUE(r.flags & MMGR_INST_MOVIE_DONE);
  EXPECT_GE(r.done_ms, MMGR_DRAIN_LIMIT_MS);
  EXPECT_LT(r.done_ms, MMGR_DRAIN_LIMIT_MS + 1000);
  ASSERT_EQ(created.size(), 1u);
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null -"), "");
  EXPECT_EQ(video_frames_of(f), video->aus.size());
  fsck_clean(img);
}

// A size limit with split mode 2 and mode 3: several files, each from a
// key frame, whose frames together are the encoder's stream; mode 2
// carries the old decoding time into the next file.
TEST_F(MovieMux, SplitAtTheSizeLimitContinuesInNewFiles)
{
  for (uint32_t mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    std::string img = card_with_dir();
    run_opts o;
    o.video = video;
    o.audio = audio;
    o.split_mode = mode;
    o.size_limit_kb = 400;
    o.bitrate = 500000;
    run_result r = boot_record(img, o);
    EXPECT_TRUE(r.flags & MMGR_INST_MOVIE_DONE);
    EXPECT_GE(created.size(), 2u);
    check_parts(img, created, *video);
    if (mode == 2)
      EXPECT_GT(r.vdts_off, 0);
    else
      EXPECT_EQ(r.vdts_off, 0);
    fsck_clean(img);
  }
}

// Pause and resume: with new-file-on-resume 0 one file whose decoding
// times step on across the pause; with 1 a second file from the resume.
TEST_F(MovieMux, PauseAndResumeKeepOneFileOrStartANewOne)
{
  for (uint8_t new_file : {0, 1}) {
    SCOPED_TRACE(int(new_file));
    std::string img = card_with_dir();
    run_opts o;
    o.video = video;
    o.audio = audio;
    o.new_file_on_resume = new_file;
    o.steps = {{30, MMGR_MOVIE_PAUSE}, {30, MMGR_MOVIE_RESUME}};
    run_result r = boot_record(img, o);
    EXPECT_TRUE(r.flags & MMGR_INST_MOVIE_DONE);
    if (new_file == 0) {
      ASSERT_EQ(created.size(), 1u);
      std::string f = pull_movie(img, created[0]);
      check_movie(f, *video, nullptr, uint32_t(video->aus.size()), "avc1", "30000/1001");
    } else {
      ASSERT_EQ(created.size(), 2u);
      check_parts(img, created, *video);
    }
    fsck_clean(img);
  }
}

}  // namespace

namespace {

// The preview copy moves a picture only when it fits the preview buffer.
TEST(MoviePreviewCopy, CopiesOnlyAPictureThatFitsTheBuffer)
{
  struct copy_case {
    const char *label;
    uint32_t luma, buf;  // luma plane bytes (the copy takes twice that), buffer size
    int rc;
  };
  const copy_case cases[] = {
      {"fits exactly", 64, 128, 0},
      {"one byte short", 64, 127, -1},
      {"much larger", 4096, 128, -1},
      {"no chroma behind the luma", 0, 128, -1},
  };
  for (const copy_case &k : cases) {
    SCOPED_TRACE(k.label);
    std::vector<uint8_t> src(2 * std::max<uint32_t>(k.luma, 1) + 16);
    for (size_t i = 0; i < src.size(); i++)
      src[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> buf(k.buf + 16, 0xee);  // 16 guard bytes behind the buffer
    static rec_av_ctx_t rec;
    memset(&rec, 0, sizeof rec);
    rec.preview_buf = buf.data();
    rec.preview_size = k.buf;
    iav_yuv_pic_info_t pic{uint32_t(uintptr_t(src.data())), uint32_t(uintptr_t(src.data())) + k.luma, 1920};
    EXPECT_EQ(mmgr_preview_copy_pic(&rec, &pic), k.rc);
    if (k.rc == 0) {
      EXPECT_TRUE(std::equal(src.begin(), src.begin() + 2 * k.luma, buf.begin()));
      EXPECT_EQ(rec.preview_pitch, 1920u);
    } else {
      EXPECT_EQ(rec.preview_pitch, 0u);
      EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xee; }));
    }
    EXPECT_TRUE(std::all_of(buf.end() - 16, buf.end(), [](uint8_t b) { return b == 0xee; }));
  }
}

}  // namespace

namespace {

// Another party holds the primary mux gate: the record request backs out
// after the gate's time-out, reports the error and opens no file; a stop
// then finds the context idle.
TEST_F(MovieMux, RecordRequestBacksOutWhenTheMuxGateStaysHeld)
{
  std::string img = card_with_dir();
  run_opts o;
  o.video = video;
  o.hold_gate = true;
  o.eos = false;
  o.steps = {{uint32_t(video->aus.size()), MMGR_MOVIE_STOP}};
  run_result r = boot_record(img, o);
  EXPECT_TRUE(r.flags & MMGR_INST_MOVIE_DONE);
  EXPECT_TRUE(created.empty());
  EXPECT_NE(sdsys::last.ring.find("!!! MMGR TASK: Error 81"), std::string::npos);
}

// Pre-record of 3 s: 5 s wait in the objects before the record request;
// the file starts on a key frame with 3 s to 3 s + one group of pictures
// from before the request, and its sound is cut to match.
TEST(MoviePreRecord, FileStartsOnAKeyFrameWithThePreRecordLength)
{
  video_es v = make_video("1920x1080", 30000, 1001, 180, 15, "-preset ultrafast -b:v 2M");
  audio_es a = make_audio(6.5);
  std::string img = card_with_dir();
  run_opts o;
  o.video = &v;
  o.audio = &a;
  o.pre_ms = 3000;
  o.arm_at = 150;
  run_result r = boot_record(img, o);
  unlink(v.path.c_str());
  EXPECT_TRUE(r.flags & MMGR_INST_MOVIE_DONE);
  ASSERT_EQ(created.size(), 1u);
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null -"), "");
  std::vector<packet> p = packets(f);
  std::vector<packet> vp, ap;
  for (const packet &k : p)
    (k.stream == 0 ? vp : ap).push_back(k);
  ASSERT_FALSE(vp.empty());
  EXPECT_TRUE(vp[0].key);
  EXPECT_EQ(vp.size() + r.dropped, v.aus.size());
  uint32_t before = o.arm_at - r.dropped;
  EXPECT_GE(before, 90u);              // 3 s
  EXPECT_LE(before, 90u + v.gop_n);    // 3 s + one group
  EXPECT_EQ(r.dropped % v.gop_n, 0u);  // whole groups
  // The pictures the file holds and its sound end together.
  double vdur = double(vp.size()) * v.tick / v.time_scale;
  double adur = double(ap.size()) * a.spf / a.rate;
  EXPECT_NEAR(adur, vdur, double(a.spf) / a.rate);
  EXPECT_GT(r.audio_dropped, 0u);
  // The file's pictures are the encoder's from the first kept key frame on.
  std::vector<std::string> want(v.md5.begin() + r.dropped, v.md5.end());
  EXPECT_EQ(framemd5(f, "-map 0:v"), want);
  fsck_clean(img);
}

}  // namespace
