// Movie playback on the whole board through the public player calls alone:
// the video player is moved to play, VXP_play_open starts an ffmpeg-made
// movie on the card, the DeMux task feeds the DSP on its notifications and
// the pictures the DSP stand-in shows are, one by one, the pictures ffmpeg
// decodes from the file; the end of the stream halts the player with its
// two events. A stop in the middle leaves the next open a fresh start;
// pause holds the picture (its position in milliseconds is the shown
// picture's), a step shows exactly the next one, resume goes on to the end
// without losing or repeating a picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/i2s_model.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/shell.h"
#include "support/factory_flash.h"

namespace {

using namespace aiotest;

struct ff_movie {
  const char *card;
  std::string size, rate;
  uint32_t m, n, frames;
  std::string host;
  uint32_t delta = 0, scale = 0;
};

void make_movie(ff_movie &f)
{
  f.host = imgdisk::tmp_name((std::string("plv_") + (f.card + 3)).c_str());
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + f.size + ":rate=" + f.rate +
                    " -frames:v " + std::to_string(f.frames) +
                    " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -x264-params keyint=" +
                    std::to_string(f.n) + ":min-keyint=" + std::to_string(f.n) +
                    ":scenecut=0:bframes=" + std::to_string(f.m - 1) +
                    ":b-adapt=0:b-pyramid=none:open-gop=1 " + f.host;
  std::string out;
  ASSERT_EQ(imgdisk::sh(cmd, &out), 0) << cmd << out;
  unsigned one = 0, scale = 0, num = 0, den = 1;
  (void)sscanf(
      shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " +
                    f.host)
          .c_str(),
      "%u/%u", &one, &scale);
  (void)sscanf(
      shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " +
                    f.host)
          .c_str(),
      "%u/%u", &num, &den);
  f.scale = scale;
  f.delta = uint32_t(uint64_t(scale) * den / num);
}

// The GOP facts of a movie without a maker box.
int add_slot(const ff_movie &f)
{
  iso_udta_rec_t r{0xffff, 0xffff, f.delta, f.scale, uint16_t(f.m), uint16_t(f.n), 0, 1};
  return fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&r)));
}

std::vector<uint32_t> events;
mw_app_event_cb chained;
int record_event(uint32_t e)
{
  events.push_back(e);
  return chained ? chained(e) : 0;
}

bool seen(uint32_t e) { return std::find(events.begin(), events.end(), e) != events.end(); }

int play_state() { return VXP_play_cmd(0, MW_PLYR_GET_PLAY_STATE, 0); }

size_t shown() { return dsp_test::decoded_md5s().size(); }

template <class F>
bool wait_for(F ok, int ms)
{
  for (int i = 0; i < ms / 10; i++) {
    if (ok())
      return true;
    (void)dly_tsk(10);
  }
  return ok();
}

struct printk_capture {
  uint32_t at = printk_ctrl.in_off;
  std::string text() const
  {
    std::string all = mwtest::ring();
    return at <= all.size() ? all.substr(at) : all;
  }
};

// Boots with the card and the microcode, without the application, and
// runs body in a task.
void on_board(const std::string &img, std::function<void()> body)
{
  static sdcard_config_t cfg;
  cfg = {};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  nand_chip_t *chip = nullptr;
  const sdsys::result &b = sdsys::boot(
      "sdspeed=high app=disable", &cfg,
      [body] {
        if (!sdsys::wait_event(0, SCARDMGR_EV_INSERT) || !sdsys::wait_mw_started()) {
          ADD_FAILURE() << "no card or no middleware";
          return;
        }
        user_body = body;
        user_done = false;
        T_CTSK ct = {TA_HLNG | TA_ACT,  0,         reinterpret_cast<FP>(user_task), sdsys::PROBE_RUN_PRI,
                     sizeof user_stack, user_stack};
        ER_ID t = acre_tsk(&ct);
        ASSERT_GT(t, 0);
        while (!user_done)
          (void)dly_tsk(10);
        (void)del_tsk(t);
      },
      false, 600,
      [&] {
        chip = factory_flash::with_microcode();
        ASSERT_NE(chip, nullptr);
        nand_ctrl_model_set_chip(chip);
      });
  if (getenv("MMGR_RING") || ::testing::Test::HasFailure())
    fprintf(stderr, "%s\n", b.ring.c_str());
  nand_ctrl_model_set_chip(nullptr);
  if (chip)
    nand_chip_close(chip);
}

}  // namespace

TEST(VideoPlayer, PlaysAMovieToItsEndWithPauseStepAndResume)
{
  ff_movie f{"D:\\PV3.MP4", "640x480", "30000/1001", 3, 12, 90};
  ASSERT_NO_FATAL_FAILURE(make_movie(f));
  std::vector<std::string> want = shell::framemd5(f.host);
  ASSERT_EQ(want.size(), f.frames);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/" + std::string(f.card + 3), &out), 0) << out;
  std::vector<std::string> first_play, second_play;
  size_t paused_at = 0, after_wait = 0, after_step = 0, stopped_at = 0;
  int paused_ms = -1;
  on_board(img, [&] {
    events.clear();
    chained = mw_ctx.event_cb;
    mw_ctx.event_cb = record_event;
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    ASSERT_EQ(VXP_play_get_state(0), 7);
    auto name = w(f.card);

    // Straight through to the end.
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
    EXPECT_TRUE(seen(0x40040001u) && seen(0x40040004u));
    first_play = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    EXPECT_EQ(play_state(), 1);

    // Stopped in the middle: the player closes the movie and gives its
    // buffers back, and the next open starts afresh.
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    ASSERT_TRUE(wait_for([] { return shown() >= 10; }, 20000)) << cap.text();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    EXPECT_EQ(play_state(), 1);
    stopped_at = shown();

    // Again, paused on the way.
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    ASSERT_TRUE(wait_for([] { return shown() >= 20; }, 20000)) << cap.text();
    ASSERT_EQ(VXP_play_ctrl(312, 0), 0);
    // Paused (or paused once the armed end of the stream is reached: the
    // whole movie may be in the ring by now).
    EXPECT_EQ(VXP_play_cmd(0, 0xc0000203u, 0), 1);
    paused_at = shown();
    (void)dly_tsk(400);
    after_wait = shown();
    paused_ms = VXP_play_cmd(0, 0xc0000205u, 0);
    ASSERT_EQ(VXP_play_ctrl(303, 0), 0);
    (void)wait_for([&] { return shown() > after_wait; }, 2000);
    (void)dly_tsk(200);
    after_step = shown();
    ASSERT_EQ(VXP_play_ctrl(301, 0), 0);
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
    second_play = dsp_test::decoded_md5s();

    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    EXPECT_EQ(VXP_play_get_state(0), 0);
    EXPECT_EQ(play_state(), 0);
    mw_ctx.event_cb = chained;
  });
  EXPECT_EQ(first_play, want);
  EXPECT_GE(stopped_at, 10u);
  EXPECT_LT(stopped_at, want.size());
  EXPECT_EQ(after_wait, paused_at);
  // The position of the picture on screen, in milliseconds: the time of
  // picture k on the list's time line is (k + 1) frames.
  EXPECT_EQ(paused_ms, int(after_wait * 3003 / 90));
  EXPECT_EQ(after_step, after_wait + 1);
  EXPECT_EQ(second_play, want);
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// A picture larger than the whole video ring (a lossless 1080p movie into
// the smallest ring a memory limit leaves) never fits: the start fails,
// the pipe takes its error stop with both events instead of waiting for
// room, and stop and the transit to idle bring it back.
TEST(VideoPlayer, AFrameLargerThanTheRingEndsInTheErrorStop)
{
  ff_movie f{"D:\\BIG.MP4", "1920x1080", "30000/1001", 1, 4, 4};
  f.host = imgdisk::tmp_name("plv_BIG.MP4");
  std::string out;
  ASSERT_EQ(
      imgdisk::sh(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001,noise=alls=60:allf=t -frames:v 4 "
          "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 0 -x264-params "
          "keyint=4:min-keyint=4:scenecut=0:bframes=0 " +
              f.host,
          &out),
      0)
      << out;
  f.delta = 1001;
  f.scale = 30000;
  std::string img = sdsys::make_card("128M", "-F 32");
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/BIG.MP4", &out), 0) << out;
  int opened = 0, halted_state = 0, stopped_state = -1, idle = -1;
  bool error_events = false;
  std::string log;
  on_board(img, [&] {
    events.clear();
    chained = mw_ctx.event_cb;
    mw_ctx.event_cb = record_event;
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    // A limit 300000 bytes above the reserves: a FIFO delay of 100 ms, a
    // video ring of 180224 bytes.
    const uint8_t rec[12] = {0xe0, 0x97, 0x30, 0x00, 1, 1, 1, 1, 0, 0, 0, 0};
    ASSERT_EQ(VXP_play_pgoto_set_uav_buf(rec), 0);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    opened = VXP_play_open(name.data(), PLAY_START);
    (void)wait_for([] { return play_state() == 0x81; }, 10000);
    halted_state = play_state();
    error_events = seen(0x40040004u) && seen(0x4004000du);
    (void)VXP_play_ctrl(304, 0);
    stopped_state = play_state();
    idle = mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
    log = cap.text();
    mw_ctx.event_cb = chained;
  });
  EXPECT_EQ(opened, -1);
  EXPECT_EQ(halted_state, 0x81) << log;
  EXPECT_TRUE(error_events);
  EXPECT_NE(log.find("player FIFO delay 100 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("never fits the video ring"), std::string::npos) << log;
  EXPECT_EQ(stopped_state, 1);
  EXPECT_EQ(idle, 0);
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// Our own recordings (the MP4 and MOV muxers, with their maker box) and
// an ffmpeg movie with sound (its GOP facts from the user-data slot) play
// picture for picture as ffmpeg decodes them; the sound tracks do not stop
// the video at its end.
TEST(VideoPlayer, OwnRecordingsAndAMovieWithSoundPlayEveryPicture)
{
  isotest::video_es v = isotest::make_video("640x360", 30000, 1001, 45, 15, "-preset veryfast -b:v 1M");
  isotest::audio_es a = isotest::make_audio(1.5);
  ff_movie f{"D:\\FS.MP4", "640x480", "25", 3, 12, 50};
  f.host = imgdisk::tmp_name("plv_FS.MP4");
  std::string out;
  ASSERT_EQ(
      imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i "
                  "sine=sample_rate=48000 -ac 2 -c:a aac -b:a 64k -shortest -frames:v 50 -pix_fmt yuv420p "
                  "-c:v libx264 -preset ultrafast -x264-params keyint=12:min-keyint=12:scenecut=0:bframes=2:"
                  "b-adapt=0:b-pyramid=none:open-gop=1 " +
                      f.host,
                  &out),
      0)
      << out;
  f.delta = 512;
  f.scale = 12800;
  std::string img = sdsys::make_card("128M", "-F 32");
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/FS.MP4", &out), 0) << out;
  const char *names[] = {"D:\\OWN.MP4", "D:\\OWN.MOV", "D:\\FS.MP4"};
  std::vector<std::string> shown_md5[3];
  std::vector<std::vector<uint8_t>> files(3);
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    isotest::rec_opts o;
    o.video = &v;
    o.audio = &a;
    for (int mux : {7, 8}) {
      o.mux = mux;
      o.name = mux == 7 ? names[0] : names[1];
      ASSERT_EQ(isotest::record(o).close_rc, 0);
    }
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(names[i]);
      auto name = w(names[i]);
      ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
      EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
      shown_md5[i] = dsp_test::decoded_md5s();
      ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
      ff_file_t *fp = ff_fopen(name.data(), w("r").data());
      ASSERT_NE(fp, nullptr);
      files[i].resize(8u << 20);
      files[i].resize(ff_fread(files[i].data(), 1, uint32_t(files[i].size()), fp));
      (void)ff_fclose(fp);
    }
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
  });
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(names[i]);
    std::string host = imgdisk::tmp_name((std::string("plv_back_") + std::to_string(i) + ".mp4").c_str());
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char *>(files[i].data()), std::streamsize(files[i].size()));
    std::vector<std::string> want = shell::framemd5(host + " -map 0:v");
    EXPECT_EQ(want.size(), i < 2 ? 45u : 50u);
    EXPECT_EQ(shown_md5[i], want);
    unlink(host.c_str());
  }
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// Seeks and scans on one movie (M 3, N 12, open GOPs), each picture the
// DSP stand-in shows compared with ffmpeg's framemd5 line of the frame
// expected. Picture times come from the GOP headers the demuxer puts
// ahead of each key, so a fresh decode at a seek shows the pictures of
// their own times. A seek in ms shows first the frame whose time is within
// half a frame of it (the target raised to one frame and held to the
// last); a seek while playing plays on from there; fast forward at N x
// shows the keys after the picture it starts from, in order; backward at
// N x from the end shows every key in reverse down to the first, and each
// scan halts at its end with both events.
TEST(VideoPlayer, SeeksAndScansShowThePicturesOfTheirTimes)
{
  ff_movie f{"D:\\SEEK.MP4", "640x480", "30000/1001", 3, 12, 90};
  ASSERT_NO_FATAL_FAILURE(make_movie(f));
  std::vector<std::string> want = shell::framemd5(f.host);
  ASSERT_EQ(want.size(), f.frames);
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/SEEK.MP4", &out), 0) << out;
  const uint32_t dur = 3003, last = f.frames - 1;
  // The frame a seek to ms shows first.
  auto frame_at = [&](int ms) {
    double t = std::max(double(ms) * 90, double(dur));
    auto i = uint32_t(t / dur + 0.5);
    return i > last ? last : i;
  };
  struct seek_case {
    const char *what;
    int ms;
  };
  const seek_case seeks[] = {
      {"a second in, on a frame", 1001},
      {"a third of a frame after a frame", 1512},
      {"a third of a frame before a frame", 1990},
      {"the frame before a key (a B frame of the next group)", 367},
      {"a key itself", 400},
      {"0 ms, before the first key", 0},
      {"past the end", 10000},
  };
  std::vector<std::vector<std::string>> after_seek;
  std::vector<std::string> played_on, seek_in_play, fast, back;
  bool fast_halted = false, back_halted = false;
  int paused_ms = -1;
  on_board(img, [&] {
    events.clear();
    chained = mw_ctx.event_cb;
    mw_ctx.event_cb = record_event;
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START_PAUSED), 0) << cap.text();
    ASSERT_TRUE(wait_for([] { return shown() >= 1; }, 10000)) << cap.text();
    for (const seek_case &k : seeks) {
      ASSERT_EQ(VXP_play_ctrl(320, k.ms), 0) << k.what << cap.text();
      (void)dly_tsk(200);  // paused: nothing more may come
      after_seek.push_back(dsp_test::decoded_md5s());
    }
    // Paused on a seek, play goes on from there to the end.
    ASSERT_EQ(VXP_play_ctrl(320, 1001), 0) << cap.text();
    paused_ms = VXP_play_cmd(0, 0xc0000205u, 0);
    ASSERT_EQ(VXP_play_ctrl(301, 0), 0);
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 30000)) << cap.text();
    played_on = dsp_test::decoded_md5s();
    // From the end a seek pauses again; playing, a seek plays on.
    ASSERT_EQ(VXP_play_ctrl(320, 0), 0) << cap.text();
    ASSERT_EQ(VXP_play_ctrl(301, 0), 0);
    ASSERT_TRUE(wait_for([] { return shown() >= 5; }, 10000)) << cap.text();
    ASSERT_EQ(VXP_play_ctrl(320, 2002), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 30000)) << cap.text();
    seek_in_play = dsp_test::decoded_md5s();
    // Fast forward at N x from a pause on frame 1.
    ASSERT_EQ(VXP_play_ctrl(320, 0), 0) << cap.text();
    events.clear();
    ASSERT_EQ(VXP_play_ctrl(310, 12 * 256), 0) << cap.text();
    fast_halted = wait_for([] { return play_state() == 0x81; }, 30000);
    fast_halted = fast_halted && seen(0x40040001u) && seen(0x40040004u);
    fast = dsp_test::decoded_md5s();
    // Backward at N x from the end the fast forward reached.
    events.clear();
    ASSERT_EQ(VXP_play_ctrl(311, 12 * 256), 0) << cap.text();
    back_halted = wait_for([] { return play_state() == 0x81; }, 30000);
    back_halted = back_halted && seen(0x40040001u) && seen(0x40040004u);
    back = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    mw_ctx.event_cb = chained;
  });
  ASSERT_EQ(after_seek.size(), std::size(seeks));
  for (size_t i = 0; i < std::size(seeks); i++) {
    SCOPED_TRACE(seeks[i].what);
    EXPECT_EQ(after_seek[i], std::vector<std::string>{want[frame_at(seeks[i].ms)]});
  }
  // The position of the paused picture: its time on the list's time line,
  // where the first frame lies one frame on.
  EXPECT_EQ(paused_ms, int((frame_at(1001) + 1) * dur / 90));
  EXPECT_EQ(played_on, std::vector<std::string>(want.begin() + frame_at(1001), want.end()));
  EXPECT_EQ(seek_in_play, std::vector<std::string>(want.begin() + frame_at(2002), want.end()));
  std::vector<std::string> keys_on, keys_back;
  for (uint32_t k = f.n; k <= last; k += f.n)
    keys_on.push_back(want[k]);
  for (int k = int(last / f.n * f.n); k >= 0; k -= int(f.n))
    keys_back.push_back(want[size_t(k)]);
  EXPECT_EQ(fast, keys_on);
  EXPECT_TRUE(fast_halted);
  EXPECT_EQ(back, keys_back);
  EXPECT_TRUE(back_halted);
  unlink(f.host.c_str());
  unlink(img.c_str());
}

namespace {

struct speaker_words {
  std::vector<uint32_t> words;
};
speaker_words speaker_cap;
void speaker_sink(void *, uint32_t w, uint32_t) { speaker_cap.words.push_back(w); }

}  // namespace

// A movie with AAC sound plays with it: the transmitter starts with the
// first picture shown, and what it sends is ffmpeg's decode of the sound
// track within the decoder's tolerance, every picture still shown.
TEST(VideoPlayer, AMovieWithAacPlaysItsSoundFromTheFirstPicture)
{
  ff_movie f{"D:\\AV.MP4", "640x480", "30000/1001", 3, 12, 90};
  f.host = imgdisk::tmp_name("plv_AV.MP4");
  std::string out;
  ASSERT_EQ(
      imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30000/1001:d=3.003 -f lavfi -i "
                  "sine=f=440:r=48000:d=3 -f lavfi -i sine=f=1000:r=48000:d=3 -filter_complex '[1][2]amerge' "
                  "-ac 2 -c:a aac -b:a 128k -frames:v 90 -pix_fmt yuv420p -c:v libx264 -preset ultrafast "
                  "-x264-params keyint=12:min-keyint=12:scenecut=0:bframes=2:b-adapt=0:b-pyramid=none:"
                  "open-gop=1 " +
                      f.host,
                  &out),
      0)
      << out;
  f.delta = 1001;
  f.scale = 30000;
  std::vector<std::string> want = shell::framemd5(f.host + " -map 0:v");
  std::string ref = f.host + ".raw";
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + f.host + " -map 0:a -f s16le -ac 2 " + ref, &out), 0)
      << out;
  std::vector<int16_t> pcm;
  {
    std::ifstream in(ref, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pcm.resize(b.size() / 2);
    memcpy(pcm.data(), b.data(), pcm.size() * 2);
  }
  std::string img = sdsys::make_card("64M", "-F 32");
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/AV.MP4", &out), 0) << out;
  std::vector<std::string> shown_md5;
  speaker_cap = {};
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    i2s_model_set_tx_sink(speaker_sink, nullptr);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
    shown_md5 = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    i2s_model_set_tx_sink(nullptr, nullptr);
  });
  EXPECT_EQ(shown_md5, want);
  const std::vector<uint32_t> &sw = speaker_cap.words;
  // The capture aligned on the reference: the offset of the best match of
  // a stretch from the middle of the reference.
  const size_t ref_n = pcm.size() / 2, probe = ref_n / 2, len = 4800;
  ASSERT_GT(sw.size(), probe + len);
  auto diff_at = [&](size_t off, size_t from, size_t n) {
    int worst = 0;
    for (size_t i = from; i < from + n; i++) {
      uint32_t v = sw[off + i];
      worst = std::max({worst, std::abs(int(int16_t(v)) - int(pcm[2 * i])),
                        std::abs(int(int16_t(v >> 16)) - int(pcm[2 * i + 1]))});
    }
    return worst;
  };
  size_t best_off = 0;
  int best = INT32_MAX;
  for (size_t off = 0; off + probe + len <= sw.size() && off < 8192; off++) {
    int d = diff_at(off, probe, 64);
    if (d < best) {
      best = d;
      best_off = off;
    }
  }
  // From a tenth of a second in (after the fade-in) to a tenth before the
  // end of what was sent, within the decoder's tolerance.
  size_t from = 4800, to = std::min(ref_n, sw.size() - best_off) - 4800;
  ASSERT_GT(to, from + 48000);
  EXPECT_LE(diff_at(best_off, from, to - from), 2) << "offset " << best_off;
  // The transmitter starts with the first picture shown, and its first
  // sample is the track's first (within one output buffer): nothing of the
  // sound is lost or sent ahead of the picture.
  EXPECT_LE(best_off, 1024u);
  unlink(ref.c_str());
  unlink(f.host.c_str());
  unlink(img.c_str());
}
