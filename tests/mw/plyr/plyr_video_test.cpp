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

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/iso_card.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/display/display_vxp.h"
#include "mw/mw_dmf.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "iav/dec/plyr_cavld.h"
#include "sim/dsp/dsp_model.h"
#include "platform/kernel/vcpu.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/i2s_model.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/shell.h"
#include "mw/plyr/plyr_board.h"
#include "support/factory_flash.h"

namespace {

using namespace aiotest;

struct ff_movie {
  const char *card;
  std::string size, rate;
  uint32_t m, n, frames;
  std::string host;
  uint32_t delta = 0, scale = 0;
  std::string src = "testsrc2";             // the lavfi source and its filters
  std::string codec = "-preset superfast";  // profile and preset
  std::string x264;                         // further x264 parameters
};

void make_movie(ff_movie &f)
{
  f.host = imgdisk::tmp_name((std::string("plv_") + (f.card + 3)).c_str());
  std::string cmd = "ffmpeg -v error -y -f lavfi -i " + f.src + "=size=" + f.size + ":rate=" + f.rate +
                    " -frames:v " + std::to_string(f.frames) + " -pix_fmt yuv420p -c:v libx264 " + f.codec +
                    " -x264-params keyint=" + std::to_string(f.n) + ":min-keyint=" + std::to_string(f.n) +
                    ":scenecut=0:bframes=" + std::to_string(f.m - 1) +
                    ":b-adapt=0:b-pyramid=none:open-gop=1" + f.x264 + " " + f.host;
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

using isotest::printk_capture;

size_t count_of(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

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
          "-pix_fmt yuv420p -c:v libx264 -preset superfast -qp 0 -x264-params "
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
                  "-c:v libx264 -preset superfast -x264-params keyint=12:min-keyint=12:scenecut=0:bframes=2:"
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

// Paused seeks into every part of a group, the last pictures too, on
// movies with groups of 12 and of 15 (M 3, open GOPs): the picture shown
// is ffmpeg's frame of the seek's time. The prefeed of a paused seek must
// reach past the next key for the last pictures of a long group.
TEST(VideoPlayer, PausedSeeksShowTheirPictureInGroupsOf12And15)
{
  for (uint32_t n : {12u, 15u}) {
    SCOPED_TRACE(n);
    // Not ending on a group boundary (the last-group check refuses that form).
    ff_movie f{"D:\\GOP.MP4", "640x480", "30000/1001", 3, n, 4 * n + 6};
    ASSERT_NO_FATAL_FAILURE(make_movie(f));
    std::vector<std::string> want = shell::framemd5(f.host);
    ASSERT_EQ(want.size(), f.frames);
    std::string img = sdsys::make_card("64M", "-F 32");
    std::string out;
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/GOP.MP4", &out), 0) << out;
    // Frames of the second group: its key, the one after, its last three;
    // then the last of the third group and the key after it.
    const uint32_t frames[] = {n, n + 1, 2 * n - 3, 2 * n - 2, 2 * n - 1, 3 * n - 1, 3 * n};
    std::vector<std::vector<std::string>> after_seek;
    on_board(img, [&] {
      ASSERT_EQ(add_slot(f), 0);
      printk_capture cap;
      ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
      auto name = w(f.card);
      ASSERT_EQ(VXP_play_open(name.data(), PLAY_START_PAUSED), 0) << cap.text();
      ASSERT_TRUE(wait_for([] { return shown() >= 1; }, 10000)) << cap.text();
      for (uint32_t i : frames) {
        int ms = int((uint64_t(i) * 3003 + 45) / 90);
        ASSERT_EQ(VXP_play_ctrl(320, ms), 0) << i << cap.text();
        (void)wait_for([] { return shown() >= 1; }, 2000);
        (void)dly_tsk(200);  // paused: nothing more may come
        after_seek.push_back(dsp_test::decoded_md5s());
      }
      ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
      ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    });
    ASSERT_EQ(after_seek.size(), std::size(frames));
    for (size_t k = 0; k < std::size(frames); k++)
      EXPECT_EQ(after_seek[k], std::vector<std::string>{want[frames[k]]}) << "frame " << frames[k];
    unlink(f.host.c_str());
    unlink(img.c_str());
  }
}

namespace {

struct speaker_words {
  std::vector<uint32_t> words;
  vtime_t first_sound = 0;  // virtual time of the first word not silent
};
speaker_words speaker_cap;
void speaker_sink(void *, uint32_t w, uint32_t)
{
  if (w && !speaker_cap.first_sound)
    speaker_cap.first_sound = vcpu_now();
  speaker_cap.words.push_back(w);
}

// The speaker's words into the vector the sink was set with.
void speaker_into(void *words, uint32_t w, uint32_t)
{
  static_cast<std::vector<uint32_t> *>(words)->push_back(w);
}

// The speaker's words from `from` on against the reference (s16 stereo)
// from sample ref_at on: the largest difference over n samples.
int worst_diff(const std::vector<uint32_t> &w, size_t from, const std::vector<int16_t> &pcm, size_t ref_at,
               size_t n)
{
  int worst = 0;
  for (size_t i = 0; i < n && from + i < w.size() && 2 * (ref_at + i) + 1 < pcm.size(); i++) {
    uint32_t v = w[from + i];
    worst = std::max({worst, std::abs(int(int16_t(v)) - int(pcm[2 * (ref_at + i)])),
                      std::abs(int(int16_t(v >> 16)) - int(pcm[2 * (ref_at + i) + 1]))});
  }
  return worst;
}

// The place of the reference from lo to hi where the words from `from`
// on match best over their first 64 samples.
size_t best_match(const std::vector<uint32_t> &w, size_t from, const std::vector<int16_t> &pcm, size_t lo,
                  size_t hi)
{
  size_t best_at = lo;
  int best = INT32_MAX;
  for (size_t k = lo; k <= hi; k++) {
    int d = worst_diff(w, from, pcm, k, 64);
    if (d < best) {
      best = d;
      best_at = k;
    }
  }
  return best_at;
}

// A task above the player's that notes the virtual time when the DSP's
// shown pictures first meet a condition (the caller's own wait may end
// later, after the player's command answered).
struct picture_watch {
  bool (*met)() = nullptr;
  vtime_t at = 0;
  volatile bool stop = false;
  ER_ID task = 0;
};
picture_watch watch;
alignas(16) uint8_t watch_stack[16 * 1024];
void watch_task(VP_INT)
{
  while (!watch.stop) {
    if (!watch.at && watch.met())
      watch.at = vcpu_now();
    (void)dly_tsk(1);
  }
}
void start_watch(bool (*met)())
{
  watch.met = met;
  watch.at = 0;
  watch.stop = false;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(watch_task), 60, sizeof watch_stack, watch_stack};
  watch.task = acre_tsk(&ct);
}
size_t watch_count;       // more pictures than this shown
std::string watch_first;  // a decode whose first picture is this one
vtime_t end_watch()
{
  watch.stop = true;
  (void)dly_tsk(5);
  if (watch.task > 0)
    (void)del_tsk(watch.task);
  watch.task = 0;
  return watch.at;
}

// The speaker's words, with the time of the first not silent, into the
// record the sink was set with.
void speaker_timed(void *rec, uint32_t w, uint32_t)
{
  auto *s = static_cast<speaker_words *>(rec);
  if (w && !s->first_sound)
    s->first_sound = vcpu_now();
  s->words.push_back(w);
}

// A 3 s movie of 90 frames (M 3, N 12, open GOPs) with stereo AAC (440 Hz
// left, 1000 Hz right): ffmpeg's framemd5 of its pictures and its decode of
// the sound as s16le stereo.
void make_aac_movie(ff_movie &f, std::vector<std::string> &want, std::vector<int16_t> &pcm)
{
  f.host = imgdisk::tmp_name((std::string("plv_") + (f.card + 3)).c_str());
  std::string out;
  ASSERT_EQ(
      imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30000/1001:d=3.003 -f lavfi -i "
                  "sine=f=440:r=48000:d=3 -f lavfi -i sine=f=1000:r=48000:d=3 -filter_complex '[1][2]amerge' "
                  "-ac 2 -c:a aac -b:a 128k -frames:v 90 -pix_fmt yuv420p -c:v libx264 -preset superfast "
                  "-x264-params keyint=12:min-keyint=12:scenecut=0:bframes=2:b-adapt=0:b-pyramid=none:"
                  "open-gop=1 " +
                      f.host,
                  &out),
      0)
      << out;
  f.delta = 1001;
  f.scale = 30000;
  want = shell::framemd5(f.host + " -map 0:v");
  std::string ref = f.host + ".raw";
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + f.host + " -map 0:a -f s16le -ac 2 " + ref, &out), 0)
      << out;
  std::ifstream in(ref, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pcm.resize(b.size() / 2);
  memcpy(pcm.data(), b.data(), pcm.size() * 2);
  unlink(ref.c_str());
}

}  // namespace

// A movie played to its end and stopped keeping its picture on screen
// (the quick view's repeat, PLAY's next file) keeps the bit-stream objects
// for the next open, but nothing of the movie before: the next open plays
// from the first picture again, every picture as ffmpeg decodes it, with
// its sound started again, and ends once, with a single end of stream, the
// third time as the first.
TEST(VideoPlayer, AMovieReopenedAfterItsEndPlaysFromItsFirstPictureAgain)
{
  struct movie {
    ff_movie f;
    bool sound;
    std::vector<std::string> want;
  };
  std::vector<movie> movies = {{{"D:\\RPT.MP4", "640x480", "30000/1001", 3, 12, 36}, false, {}},
                               {{"D:\\RPTA.MP4", "640x480", "30000/1001", 3, 12, 90}, true, {}}};
  std::string img = sdsys::make_card("64M", "-F 32");
  for (movie &m : movies) {
    if (m.sound) {
      std::vector<int16_t> pcm;
      ASSERT_NO_FATAL_FAILURE(make_aac_movie(m.f, m.want, pcm));
    } else {
      ASSERT_NO_FATAL_FAILURE(make_movie(m.f));
      m.want = shell::framemd5(m.f.host);
    }
    ASSERT_EQ(m.want.size(), m.f.frames);
    std::string out;
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + m.f.host + " ::/" + std::string(m.f.card + 3), &out), 0)
        << out;
  }
  struct round {
    std::vector<std::string> shown;
    size_t ends = 0, sound_starts = 0;
    int halted = 0, kept = 0, first_ms = -1;
    std::string log;
  };
  std::vector<std::vector<round>> rounds(movies.size());
  int idle = -1;
  on_board(img, [&] {
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
    for (size_t k = 0; k < movies.size(); k++) {
      ASSERT_EQ(add_slot(movies[k].f), 0);
      auto name = w(movies[k].f.card);
      for (int i = 0; i < 3; i++) {
        round r;
        printk_capture cap;
        ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
        (void)wait_for([] { return shown() > 0; }, 5000);
        r.first_ms = VXP_play_cmd(0, 0xc0000205u, 0);
        (void)wait_for([] { return play_state() == 0x81; }, 20000);
        // Time for an end that would come again.
        (void)dly_tsk(1000);
        r.halted = play_state();
        r.shown = dsp_test::decoded_md5s();
        ASSERT_EQ(VXP_play_ctrl(304, 1), 0);
        r.kept = play_state();
        r.log = cap.text();
        r.ends = count_of(r.log, "DMGR: demux eos");
        r.sound_starts = count_of(r.log, "ply_audio_start() end!");
        rounds[k].push_back(r);
      }
    }
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    idle = mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
  });
  for (size_t k = 0; k < movies.size(); k++) {
    ASSERT_EQ(rounds[k].size(), 3u);
    for (size_t i = 0; i < 3; i++) {
      SCOPED_TRACE(std::string(movies[k].f.card) + ", play " + std::to_string(i + 1));
      const round &r = rounds[k][i];
      EXPECT_EQ(r.halted, 0x81) << r.log;
      EXPECT_EQ(r.shown, movies[k].want) << r.log;
      EXPECT_EQ(r.ends, 1u) << r.log;
      EXPECT_EQ(r.sound_starts, movies[k].sound ? 1u : 0u) << r.log;
      // The position on screen soon after the open is the movie's start.
      EXPECT_LT(r.first_ms, 500) << r.log;
      // Stopped with the picture kept: closed, the objects alive.
      EXPECT_EQ(r.kept, 7);
    }
    unlink(movies[k].f.host.c_str());
  }
  EXPECT_EQ(idle, 0);
  unlink(img.c_str());
}

// A movie with AAC sound plays with it: the transmitter starts with the
// first picture shown, and what it sends is ffmpeg's decode of the sound
// track within the decoder's tolerance, every picture still shown.
TEST(VideoPlayer, AMovieWithAacPlaysItsSoundFromTheFirstPicture)
{
  ff_movie f{"D:\\AV.MP4", "640x480", "30000/1001", 3, 12, 90};
  std::vector<std::string> want;
  std::vector<int16_t> pcm;
  ASSERT_NO_FATAL_FAILURE(make_aac_movie(f, want, pcm));
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/AV.MP4", &out), 0) << out;
  std::vector<std::string> shown_md5;
  vtime_t first_picture = 0;
  speaker_cap = {};
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    i2s_model_set_tx_sink(speaker_sink, nullptr);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    for (int i = 0; i < 20000 && dsp_test::decoded_md5s().empty(); i++)
      (void)dly_tsk(1);
    first_picture = vcpu_now();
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
  // On the board's virtual time the first sound comes within one output
  // buffer (1024 samples at 48 kHz) of the first picture shown.
  const double gap_ms = (double(speaker_cap.first_sound) - double(first_picture)) / 1e6;
  EXPECT_NE(speaker_cap.first_sound, 0u);
  EXPECT_LE(std::abs(gap_ms), 1024.0 * 1000 / 48000) << gap_ms << " ms";
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// Pause while a movie with AAC sound plays holds the picture and the
// sound; play resumes the paused decoder in place (no fresh decode: every
// picture of the movie is shown once, in order, by the one decode) with
// the sound fed again from the paused picture: the speaker after the
// resume is ffmpeg's decode of the track from the paused position, and
// its first sound comes with the first picture after the pause (within one
// output buffer).
TEST(VideoPlayer, PauseHoldsPictureAndSoundAndPlayGoesOnFromThere)
{
  ff_movie f{"D:\\AVP.MP4", "640x480", "30000/1001", 3, 12, 90};
  std::vector<std::string> want;
  std::vector<int16_t> pcm;
  ASSERT_NO_FATAL_FAILURE(make_aac_movie(f, want, pcm));
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/AVP.MP4", &out), 0) << out;
  std::vector<std::string> played, until_pause;
  std::vector<uint32_t> before, during;
  speaker_words resumed;
  std::vector<uint32_t> &after = resumed.words;
  size_t paused_at = 0, after_wait = 0;
  int paused_ms = -1, halted = 0;
  vtime_t next_picture = 0;
  std::string log;
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    i2s_model_set_tx_sink(speaker_into, &before);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    ASSERT_TRUE(wait_for([] { return shown() >= 30; }, 20000)) << cap.text();
    ASSERT_EQ(VXP_play_ctrl(312, 0), 0) << cap.text();
    // The output's last buffer may still go out after the pause answers.
    (void)dly_tsk(100);
    i2s_model_set_tx_sink(speaker_into, &during);
    paused_at = shown();
    until_pause = dsp_test::decoded_md5s();
    (void)dly_tsk(400);
    after_wait = shown();
    i2s_model_set_tx_sink(speaker_timed, &resumed);
    paused_ms = VXP_play_cmd(0, 0xc0000205u, 0);
    watch_count = paused_at;
    start_watch([] { return shown() > watch_count; });
    ASSERT_GT(watch.task, 0);
    ASSERT_EQ(VXP_play_ctrl(301, 0), 0) << cap.text();
    (void)wait_for([] { return play_state() == 0x81; }, 30000);
    next_picture = end_watch();
    halted = play_state();
    played = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    i2s_model_set_tx_sink(nullptr, nullptr);
    log = cap.text();
  });
  EXPECT_EQ(halted, 0x81) << log;
  EXPECT_EQ(after_wait, paused_at);
  // One decode shows every picture: those up to the pause, then the rest.
  EXPECT_EQ(played, want) << log;
  EXPECT_EQ(std::vector<std::string>(played.begin(), played.begin() + std::min(paused_at, played.size())),
            until_pause);
  // The sound starts again with the picture.
  EXPECT_NE(next_picture, 0u);
  const double gap_ms = (double(resumed.first_sound) - double(next_picture)) / 1e6;
  EXPECT_NE(resumed.first_sound, 0u);
  EXPECT_LE(std::abs(gap_ms), 1024.0 * 1000 / 48000) << gap_ms << " ms";
  // Silence while paused.
  size_t loud = 0;
  for (uint32_t v : during)
    loud += v != 0;
  EXPECT_EQ(loud, 0u) << during.size() << " words while paused";
  // After the resume: the track from the paused position (within one
  // output buffer), within the decoder's tolerance.
  size_t first = 0;
  while (first < after.size() && after[first] == 0)
    first++;
  const size_t from = first + 4800, len = 24000, at = size_t(paused_ms) * 48;
  ASSERT_GE(paused_ms, 900) << log;
  ASSERT_GT(after.size(), from + len) << after.size() << " words after the resume\n" << log;
  const size_t best_at = best_match(after, from, pcm, at + 4800 - 1024, at + 4800 + 1024);
  EXPECT_LE(worst_diff(after, from, pcm, best_at, len), 2)
      << "at " << best_at << ", paused at " << paused_ms << " ms";
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// A seek while a movie with AAC sound plays goes on playing with its sound:
// every picture from the frame of the seek's time to the last is ffmpeg's,
// the player halts at the end, and the speaker gets the rest of the sound,
// ffmpeg's decode of the track from the seek's time, starting with the seek's
// first picture.
TEST(VideoPlayer, ASeekWhileAMovieWithSoundPlaysGoesOnWithPictureAndSound)
{
  ff_movie f{"D:\\AVS.MP4", "640x480", "30000/1001", 3, 12, 90};
  std::vector<std::string> want;
  std::vector<int16_t> pcm;
  ASSERT_NO_FATAL_FAILURE(make_aac_movie(f, want, pcm));
  ASSERT_EQ(want.size(), f.frames);
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/AVS.MP4", &out), 0) << out;
  std::vector<std::string> after_seek;
  std::vector<uint32_t> before;
  speaker_words resumed;
  std::vector<uint32_t> &after = resumed.words;
  vtime_t seek_picture = 0;
  int halted = 0;
  std::string log;
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    i2s_model_set_tx_sink(speaker_into, &before);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    ASSERT_TRUE(wait_for([] { return shown() >= 5; }, 10000)) << cap.text();
    watch_first = want[30];
    start_watch([] {
      const std::vector<std::string> &m = dsp_test::decoded_md5s();
      return !m.empty() && m.front() == watch_first;
    });
    ASSERT_GT(watch.task, 0);
    ASSERT_EQ(VXP_play_ctrl(320, 1001), 0) << cap.text();
    // The old sound is stopped before the seek answers.
    i2s_model_set_tx_sink(speaker_timed, &resumed);
    (void)wait_for([] { return play_state() == 0x81; }, 30000);
    seek_picture = end_watch();
    halted = play_state();
    after_seek = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    i2s_model_set_tx_sink(nullptr, nullptr);
    log = cap.text();
  });
  EXPECT_EQ(halted, 0x81) << log;
  // 1001 ms is frame 30.
  EXPECT_EQ(after_seek, std::vector<std::string>(want.begin() + 30, want.end())) << log;
  // The sound after the seek starts with its first picture (within one
  // output buffer).
  EXPECT_NE(seek_picture, 0u);
  EXPECT_NE(resumed.first_sound, 0u);
  const double gap_ms = (double(resumed.first_sound) - double(seek_picture)) / 1e6;
  EXPECT_LE(std::abs(gap_ms), 1024.0 * 1000 / 48000) << gap_ms << " ms";
  // Sound after the seek, up to the end: the track has 2 s left from
  // 1001 ms; at least 1.5 s of it reaches the speaker.
  size_t sound = 0;
  for (uint32_t v : after)
    sound += v != 0;
  EXPECT_GE(sound, 72000u) << after.size() << " words after the seek\n" << log;
  // Its first half second past the fade-in is ffmpeg's decode of the track
  // from the seek's time (within one output buffer), within the decoder's
  // tolerance. (The two tones repeat every 2400 samples; the coding noise
  // tells the places apart.)
  size_t first = 0;
  while (first < after.size() && after[first] == 0)
    first++;
  const size_t from = first + 4800, len = 24000, at = 48048;  // 1001 ms at 48 kHz
  EXPECT_GT(after.size(), from + len);
  if (after.size() > from + len) {
    const size_t best_at = best_match(after, from, pcm, at + 4800 - 1024, at + 4800 + 1024);
    EXPECT_LE(worst_diff(after, from, pcm, best_at, len), 2) << "at " << best_at;
  }
  unlink(f.host.c_str());
  unlink(img.c_str());
}

namespace {

using plyrtest::narrow;
using plyrtest::split_count;
using plyrtest::split_parts;
using plyrtest::use_split_dmf;

}  // namespace

// A movie cut by ffmpeg's segment muxer at key frames 36 and 72 into three
// files (each from time 0) on the card under the names given; the parts'
// summed video duration and the framemd5 of the three joined by ffmpeg's
// concat demuxer.
struct split_files {
  std::vector<std::string> hosts;
  std::string list;
  double sum_s = 0;
  std::vector<std::string> want;
};

void make_split(const std::string &movie, const std::vector<std::string> &cards, const std::string &img,
                split_files &sp)
{
  std::string pattern = movie + ".part%d.mp4";
  std::string out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + movie +
                            " -c copy -f segment -segment_format mp4 -segment_frames 36,72 "
                            "-reset_timestamps 1 " +
                            pattern,
                        &out),
            0)
      << out;
  sp.list = movie + ".txt";
  std::string lines;
  for (size_t i = 0; i < cards.size(); i++) {
    char h[512];
    snprintf(h, sizeof h, pattern.c_str(), int(i));
    sp.hosts.push_back(h);
    lines += "file '" + sp.hosts.back() + "'\n";
    sp.sum_s += atof(shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of "
                                   "csv=p=0 " +
                                   sp.hosts.back())
                         .c_str());
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + sp.hosts.back() + " ::/" + (cards[i].c_str() + 3), &out),
              0)
        << out;
  }
  FILE *lf = fopen(sp.list.c_str(), "w");
  ASSERT_NE(lf, nullptr);
  fputs(lines.c_str(), lf);
  fclose(lf);
  std::istringstream in(
      shell::output("ffmpeg -v error -f concat -safe 0 -i " + sp.list + " -map 0:v -f framemd5 - 2>&1"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#')
      sp.want.push_back(line.substr(line.rfind(' ') + 1));
}

void remove_split(const split_files &sp)
{
  for (const std::string &h : sp.hosts)
    unlink(h.c_str());
  unlink(sp.list.c_str());
}

// A recording split into three files (cut at key frames, each file's
// times from zero) plays as one: the pictures shown are, one by one, those
// ffmpeg's concat demuxer decodes from the three files joined, and the LCD
// output (its y4m dump through ffmpeg's framemd5) changes picture as many
// times; the end position is the sum of the parts, a seek into the second
// part shows the frame of its time on the joined time line, and a
// backward scan from the end crosses both joins down to the first key.
TEST(VideoPlayer, ASplitRecordingPlaysAsOneMovie)
{
  ff_movie f{"D:\\SPL.MP4", "640x480", "30000/1001", 1, 12, 108};
  ASSERT_NO_FATAL_FAILURE(make_movie(f));
  std::vector<std::string> cards = {"D:\\SPL.MP4", "D:\\SPL01.MP4", "D:\\SPL02.MP4"};
  std::string img = sdsys::make_card("64M", "-F 32");
  split_files sp;
  ASSERT_NO_FATAL_FAILURE(make_split(f.host, cards, img, sp));
  const std::vector<std::string> &want = sp.want;
  const double sum_s = sp.sum_s;
  ASSERT_EQ(want.size(), f.frames);
  std::vector<std::string> played, after_seek, back, after_entry, entry_name;
  std::vector<int> entry_rc;
  std::vector<uint64_t> entry_start;
  int end_ms = -1, halted = 0, missing_entry = 0;
  bool back_halted = false;
  std::string log;
  std::string dump = imgdisk::tmp_name("plv_spl.y4m");
  size_t lcd_pictures = 0;
  ASSERT_EQ(dsp_model_set_vout_dump(dump.c_str()), 0);
  on_board(img, [&] {
    events.clear();
    chained = mw_ctx.event_cb;
    mw_ctx.event_cb = record_event;
    ASSERT_EQ(add_slot(f), 0);
    split_parts = cards;
    split_count = 3;
    ASSERT_NO_FATAL_FAILURE(use_split_dmf());
    // The LCD on, as the application leaves it.
    ASSERT_EQ(VXP_display_set_device(VOUT_DEV_LCD, 0, 1, 0), 0);
    ASSERT_EQ(VXP_display_enable_layer(1), 0);
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
    halted = play_state();
    played = dsp_test::decoded_md5s();
    end_ms = VXP_play_cmd(0, 0xc0000205u, 0);
    (void)dsp_model_set_vout_dump(nullptr);
    // A split recording is one entry: its start and its first file's name;
    // there is no second one.
    for (int32_t n : {0, 1}) {
      uint64_t t = 12345;
      uint16_t buf[64] = {'x'};
      const int32_t start_req[2] = {n, mw_cmd_arg(&t)}, name_req[2] = {n, mw_cmd_arg(buf)};
      entry_rc.push_back(VXP_play_cmd(0, 0xc0000206u, mw_cmd_arg(start_req)));
      entry_start.push_back(t);
      entry_rc.push_back(VXP_play_cmd(0, 0xc0000207u, mw_cmd_arg(name_req)));
      entry_name.push_back(narrow(buf));
    }
    // A seek to the entry shows its first frame; to a missing one it fails.
    ASSERT_EQ(VXP_play_ctrl(322, 0), 0) << cap.text();
    (void)dly_tsk(200);
    after_entry = dsp_test::decoded_md5s();
    missing_entry = VXP_play_ctrl(322, 1);
    // Paused on a time in the second part.
    ASSERT_EQ(VXP_play_ctrl(320, 2002), 0) << cap.text();
    (void)dly_tsk(200);
    after_seek = dsp_test::decoded_md5s();
    // Backward at N x from the end.
    ASSERT_EQ(VXP_play_ctrl(320, 100000), 0) << cap.text();
    events.clear();
    ASSERT_EQ(VXP_play_ctrl(311, 12 * 256), 0) << cap.text();
    back_halted = wait_for([] { return play_state() == 0x81; }, 30000) && seen(0x40040004u);
    back = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    log = cap.text();
    mw_ctx.event_cb = chained;
    split_parts.clear();
  });
  // Pictures on the LCD: runs of equal output frames after the blank
  // screen the output showed before the first one.
  {
    std::istringstream in(shell::output("ffmpeg -v error -i " + dump + " -f framemd5 - 2>&1"));
    std::string first, last;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#')
        continue;
      std::string md5 = line.substr(line.rfind(' ') + 1);
      if (first.empty())
        first = md5;
      if (md5 != first && md5 != last)
        lcd_pictures++;
      last = md5;
    }
  }
  unlink(dump.c_str());
  EXPECT_EQ(halted, 0x81) << log;
  EXPECT_EQ(played, want) << log;
  EXPECT_EQ(lcd_pictures, want.size());
  EXPECT_NEAR(end_ms, sum_s * 1000, 1.0);
  EXPECT_EQ(entry_rc, (std::vector<int>{0, 0, -1, -1}));
  EXPECT_EQ(entry_start, (std::vector<uint64_t>{0, UINT64_MAX}));
  EXPECT_EQ(entry_name, (std::vector<std::string>{"D:\\SPL.MP4", ""}));
  EXPECT_EQ(after_entry, std::vector<std::string>{want[0]});
  EXPECT_EQ(missing_entry, -1);
  // 2002 ms is frame 60 (its time 61 frames on the joined line).
  EXPECT_EQ(after_seek, std::vector<std::string>{want[60]});
  std::vector<std::string> keys;
  for (int k = int((f.frames - 1) / f.n * f.n); k >= 0; k -= int(f.n))
    keys.push_back(want[size_t(k)]);
  EXPECT_TRUE(back_halted) << log;
  EXPECT_EQ(back, keys) << log;
  remove_split(sp);
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// A recording that claims more parts than the player's 64 segments is
// refused with its message before anything plays (the open answers before
// the pipe has opened: the refusal shows in the play state); the pipe
// goes back to idle.
TEST(VideoPlayer, MoreThanSixtyFourSplitFilesAreRefused)
{
  ff_movie f{"D:\\MANY.MP4", "640x480", "30000/1001", 1, 12, 24};
  ASSERT_NO_FATAL_FAILURE(make_movie(f));
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/MANY.MP4", &out), 0) << out;
  int state = -1, idle = -1;
  size_t pictures = 1;
  std::string log;
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    // Every part is the same file, so that the open reaches the player.
    split_parts = {f.card};
    split_count = 65;
    ASSERT_NO_FATAL_FAILURE(use_split_dmf());
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    (void)VXP_play_open(name.data(), PLAY_START);
    (void)dly_tsk(300);
    state = play_state();
    pictures = shown();
    (void)VXP_play_ctrl(304, 0);
    idle = mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
    log = cap.text();
    split_parts.clear();
  });
  EXPECT_NE(state, 3) << log;
  EXPECT_NE(log.find("65 split files, the player plays at most 64"), std::string::npos) << log;
  EXPECT_EQ(pictures, 0u);
  EXPECT_EQ(idle, 0) << log;
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// Our own recording damaged in one place each, opened through the public
// player calls: each is refused with the message that names the fault,
// nothing is shown, nothing waits for ever, and the pipe stops and goes
// back to idle after them all.
TEST(VideoPlayer, DamagedMoviesAreRefusedAndThePipeGoesBackToIdle)
{
  isotest::video_es v = isotest::make_video("640x360", 30000, 1001, 30, 15, "-preset veryfast -b:v 1M");
  isotest::audio_es a = isotest::make_audio(1.0);
  std::string img = sdsys::make_card("64M", "-F 32");
  struct damage {
    const char *what, *message;
    std::function<void(std::vector<uint8_t> &)> apply;
  };
  using isotest::box_at;
  const std::vector<damage> cases = {
      {"truncated movie box", "is not valid",
       [](auto &m) {
         size_t moov = box_at(m, "moov");
         m.resize(moov < box_at(m, "mdat") ? moov + 200 : moov + (m.size() - moov) / 2);
       }},
      {"zero-size user-data child", "beyond its parent",
       [](auto &m) { put_be32(&m[box_at(m, "udta") + 8], 0); }},
      {"N = 0 in the maker box", "Detected N == 0", [](auto &m) { m[box_at(m, "VEXA") + 8 + 6] = 0; }},
      {"chunk offset past the file", "Detect stco_v err",
       [](auto &m) {
         size_t stco = box_at(m, "stco");
         put_be32(&m[stco + get_be32(&m[stco]) - 4], uint32_t(m.size() + 10));
       }},
      {"SPS of 100 bytes", "SPS of 100 bytes does not fit",
       [](auto &m) { put_be16(&m[box_at(m, "avcC") + 14], 100); }},
      // A count whose key table would wrap the index memory's size.
      {"key table longer than the movie", "key entries for",
       [](auto &m) { put_be32(&m[box_at(m, "stss") + 12], 0x40000001u); }},
  };
  std::vector<int> opened, states;
  std::vector<std::string> texts;
  int idle = -1;
  size_t pictures = 1;
  on_board(img, [&] {
    isotest::rec_opts o;
    o.video = &v;
    o.audio = &a;
    o.mux = 7;
    o.name = "D:\\OWN.MP4";
    ASSERT_EQ(isotest::record(o).close_rc, 0);
    std::vector<uint8_t> good = isotest::read_card(o.name);
    ASSERT_GT(box_at(good, "VEXA"), 0u);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
    for (size_t i = 0; i < cases.size(); i++) {
      std::vector<uint8_t> m = good;
      cases[i].apply(m);
      // A name of its own: the header caches go by name.
      std::string name = "D:\\BAD" + std::to_string(i) + ".MP4";
      isotest::write_card(name.c_str(), m);
      printk_capture cap;
      opened.push_back(VXP_play_open(w(name.c_str()).data(), PLAY_START));
      (void)dly_tsk(100);
      states.push_back(play_state());
      texts.push_back(cap.text());
    }
    pictures = shown();
    (void)VXP_play_ctrl(304, 0);
    idle = mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
  });
  ASSERT_EQ(opened.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(opened[i], -1) << texts[i];
    EXPECT_NE(texts[i].find(cases[i].message), std::string::npos) << texts[i];
    EXPECT_NE(states[i], 3) << texts[i];
  }
  EXPECT_EQ(pictures, 0u);
  EXPECT_EQ(idle, 0);
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// A split recording with AAC sound plays as one with its sound on: every
// picture of the joined files is shown, the sound of each part is fed as
// the part plays (the speaker gets sound after the first join), and the
// end of the last part halts the player.
TEST(VideoPlayer, ASplitRecordingWithSoundPlaysEveryPicture)
{
  ff_movie f{"D:\\SPA.MP4", "640x480", "30000/1001", 1, 12, 108};
  f.host = imgdisk::tmp_name("plv_SPA.MP4");
  std::string out;
  ASSERT_EQ(imgdisk::sh(
                "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30000/1001 -f lavfi -i "
                "sine=f=440:r=48000 -ac 2 -c:a aac -b:a 128k -frames:v 108 -shortest -pix_fmt yuv420p "
                "-c:v libx264 -preset superfast -x264-params keyint=12:min-keyint=12:scenecut=0:bframes=0 " +
                    f.host,
                &out),
            0)
      << out;
  f.delta = 1001;
  f.scale = 30000;
  std::vector<std::string> cards = {"D:\\SPA.MP4", "D:\\SPA01.MP4", "D:\\SPA02.MP4"};
  std::string img = sdsys::make_card("64M", "-F 32");
  split_files sp;
  ASSERT_NO_FATAL_FAILURE(make_split(f.host, cards, img, sp));
  ASSERT_EQ(sp.want.size(), f.frames);
  std::vector<std::string> played;
  int halted = 0;
  size_t sound_words = 0;
  std::string log;
  speaker_cap.words.clear();
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    split_parts = cards;
    split_count = 3;
    ASSERT_NO_FATAL_FAILURE(use_split_dmf());
    printk_capture cap;
    i2s_model_set_tx_sink(speaker_sink, nullptr);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
    halted = play_state();
    played = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    i2s_model_set_tx_sink(nullptr, nullptr);
    log = cap.text();
    split_parts.clear();
  });
  for (uint32_t v : speaker_cap.words)
    sound_words += v != 0;
  EXPECT_EQ(halted, 0x81) << log;
  EXPECT_EQ(played, sp.want) << log;
  // Sound through the joins: more than two of the three parts' 1.2 s.
  EXPECT_GT(sound_words, 2 * 57600u) << speaker_cap.words.size() << " words sent";
  remove_split(sp);
  unlink(f.host.c_str());
  unlink(img.c_str());
}

namespace {

using plyrtest::list_entries;
using plyrtest::list_ops;

}  // namespace

// A play list of three movies, one file each, plays them as one: the
// pictures shown are, one by one, ffmpeg's framemd5 of the three files in
// the list's order; the feed's crossings out of the first and the second
// entry each report the entry's end (the flow side then arms the DSP's
// lead window and handles the sound of the new entry when the picture gets
// there), the end of the third the end of the stream, with both events;
// the end time is the sum of the three, each entry's start and file name
// are answered, and a seek to an entry shows its first picture.
TEST(VideoPlayer, APlayListOfThreeMoviesPlaysThemOneAfterTheOther)
{
  std::vector<ff_movie> movies = {{"D:\\PLA.MP4", "640x480", "30000/1001", 1, 12, 36},
                                  {"D:\\PLB.MP4", "640x480", "30000/1001", 1, 12, 24},
                                  {"D:\\PLC.MP4", "640x480", "30000/1001", 1, 12, 30}};
  movies[1].src = "testsrc";
  movies[2].src = "smptebars";
  std::string img = sdsys::make_card("64M", "-F 32");
  std::vector<std::string> want;
  std::vector<double> dur_s;
  std::vector<size_t> first_of;
  for (ff_movie &f : movies) {
    ASSERT_NO_FATAL_FAILURE(make_movie(f));
    std::string out;
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/" + (f.card + 3), &out), 0) << out;
    std::vector<std::string> m = shell::framemd5(f.host + " -map 0:v");
    ASSERT_EQ(m.size(), f.frames);
    first_of.push_back(want.size());
    want.insert(want.end(), m.begin(), m.end());
    dur_s.push_back(
        atof(shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of "
                           "csv=p=0 " +
                           f.host)
                 .c_str()));
  }
  std::vector<std::string> played, entry_name, at_entry;
  std::vector<int> entry_rc;
  std::vector<uint64_t> entry_start;
  int end_ms = -1, halted = 0;
  bool both_events = false;
  std::string log, play_log;
  on_board(img, [&] {
    events.clear();
    chained = mw_ctx.event_cb;
    mw_ctx.event_cb = record_event;
    ASSERT_EQ(add_slot(movies[0]), 0);
    const void *real_list = mw_ctx.playlist;
    mw_ctx.playlist = &list_ops;
    list_entries.clear();
    for (const ff_movie &f : movies)
      list_entries.push_back(f.card);
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w("D:\\MISC\\L3.PLS");
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
    halted = play_state();
    played = dsp_test::decoded_md5s();
    play_log = cap.text();
    both_events = seen(0x40040001u) && seen(0x40040004u);
    end_ms = VXP_play_cmd(0, 0xc0000205u, 0);
    for (int32_t n : {0, 1, 2, 3}) {
      uint64_t t = 12345;
      uint16_t buf[64] = {'x'};
      const int32_t start_req[2] = {n, mw_cmd_arg(&t)}, name_req[2] = {n, mw_cmd_arg(buf)};
      entry_rc.push_back(VXP_play_cmd(0, 0xc0000206u, mw_cmd_arg(start_req)));
      entry_start.push_back(t);
      entry_rc.push_back(VXP_play_cmd(0, 0xc0000207u, mw_cmd_arg(name_req)));
      entry_name.push_back(narrow(buf));
    }
    // Paused on the first picture of each entry.
    for (int32_t n : {2, 1}) {
      ASSERT_EQ(VXP_play_ctrl(322, n), 0) << cap.text();
      (void)dly_tsk(200);
      const std::vector<std::string> &m = dsp_test::decoded_md5s();
      at_entry.push_back(m.empty() ? "" : m.back());
    }
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    log = cap.text();
    mw_ctx.playlist = real_list;
    mw_ctx.event_cb = chained;
  });
  EXPECT_EQ(halted, 0x81) << log;
  EXPECT_TRUE(both_events);
  EXPECT_EQ(played, want) << log;
  // Up to the end: the feed reports the end of each of the first two
  // entries (again, when a sound resume took the feed back into an entry it
  // had left: the flow side arms the lead of the entry after the picture's
  // only), and each is handled when the picture passed the armed lead; the
  // end of the stream is the list's.
  EXPECT_GE(count_of(play_log, "DMGR: snd PMSG_VIDEO_PLIST_EOS to pbmgr"), 2u) << play_log;
  EXPECT_EQ(count_of(play_log, "PLYR_VIDEO: No audio, do not need to force pause and resume audio"), 2u)
      << play_log;
  EXPECT_GE(count_of(play_log, "DMGR: demux eos"), 1u) << play_log;
  EXPECT_EQ(count_of(play_log, "DMGR: demux eos"), count_of(play_log, "DMGR: demux eos 270270")) << play_log;
  EXPECT_NEAR(end_ms, (dur_s[0] + dur_s[1] + dur_s[2]) * 1000, 1.0);
  EXPECT_EQ(entry_rc, (std::vector<int>{0, 0, 1, 0, 2, 0, -1, -1}));
  const uint64_t d0 = uint64_t(movies[0].frames) * 3003, d1 = uint64_t(movies[1].frames) * 3003;
  EXPECT_EQ(entry_start, (std::vector<uint64_t>{0, d0, d0 + d1, UINT64_MAX}));
  EXPECT_EQ(entry_name, (std::vector<std::string>{movies[0].card, movies[1].card, movies[2].card, ""}));
  EXPECT_EQ(at_entry, (std::vector<std::string>{want[first_of[2]], want[first_of[1]]}));
  for (ff_movie &f : movies)
    unlink(f.host.c_str());
  unlink(img.c_str());
}

namespace {

// Every speaker word with its board time.
struct timed_words {
  std::vector<uint32_t> w;
  std::vector<vtime_t> at;
};
void speaker_stamped(void *rec, uint32_t w, uint32_t)
{
  auto *s = static_cast<timed_words *>(rec);
  s->w.push_back(w);
  s->at.push_back(vcpu_now());
}

// The board time of each picture the DSP shows, noted by a task above the
// player's.
std::vector<vtime_t> shown_at;
volatile bool stamps_stop;
alignas(16) uint8_t stamp_stack[16 * 1024];
void stamp_task(VP_INT)
{
  while (!stamps_stop) {
    while (shown_at.size() < shown())
      shown_at.push_back(vcpu_now());
    (void)dly_tsk(1);
  }
}

}  // namespace

// A play list of three movies with AAC sound: every picture is shown, and
// at each entry boundary the sound is taken up again 0.6 s after the
// picture that passed it, started with the picture of that time (within
// one output buffer): from there the speaker is ffmpeg's decode of the new
// entry's track from that time (within the decoder's tolerance).
TEST(VideoPlayer, APlayListWithSoundResumesTheSoundAtEachEntry)
{
  ff_movie f{"D:\\PSA.MP4", "640x480", "30000/1001", 3, 12, 90};
  std::vector<std::string> one;
  std::vector<int16_t> pcm;
  ASSERT_NO_FATAL_FAILURE(make_aac_movie(f, one, pcm));
  std::string img = sdsys::make_card("64M", "-F 32");
  const std::vector<std::string> cards = {"D:\\PSA.MP4", "D:\\PSB.MP4", "D:\\PSC.MP4"};
  for (const std::string &c : cards) {
    std::string out;
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/" + (c.c_str() + 3), &out), 0) << out;
  }
  std::vector<std::string> want;
  for (int i = 0; i < 3; i++)
    want.insert(want.end(), one.begin(), one.end());
  std::vector<std::string> played;
  timed_words spk;
  int halted = 0;
  std::string log;
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    const void *real_list = mw_ctx.playlist;
    mw_ctx.playlist = &list_ops;
    list_entries = cards;
    printk_capture cap;
    i2s_model_set_tx_sink(speaker_stamped, &spk);
    shown_at.clear();
    stamps_stop = false;
    T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(stamp_task), 60, sizeof stamp_stack, stamp_stack};
    ER_ID stamps = acre_tsk(&ct);
    ASSERT_GT(stamps, 0);
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w("D:\\MISC\\LS.PLS");
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    (void)wait_for([] { return play_state() == 0x81; }, 60000);
    halted = play_state();
    played = dsp_test::decoded_md5s();
    stamps_stop = true;
    (void)dly_tsk(5);
    (void)del_tsk(stamps);
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    i2s_model_set_tx_sink(nullptr, nullptr);
    log = cap.text();
    mw_ctx.playlist = real_list;
  });
  EXPECT_EQ(halted, 0x81) << log;
  EXPECT_EQ(played, want) << log;
  ASSERT_EQ(shown_at.size(), want.size());
  // The resume times the player chose, one per boundary.
  std::vector<uint64_t> resume;
  for (size_t at = log.find("PLYR_VIDEO: audio resume pts "); at != std::string::npos;
       at = log.find("PLYR_VIDEO: audio resume pts ", at + 1))
    resume.push_back(strtoull(log.c_str() + at + 29, nullptr, 10));
  ASSERT_EQ(resume.size(), 2u) << log;
  // Each resume waits until the picture of its time shows (directly, or
  // after asking for more pictures), never in vain.
  EXPECT_EQ(count_of(log, "hit resume vpts ") + count_of(log, "miss resume vpts "), 2u) << log;
  EXPECT_EQ(count_of(log, "miss target vpts"), 0u) << log;
  const uint64_t entry_ticks = uint64_t(f.frames) * 3003;
  for (size_t k = 0; k < 2; k++) {
    SCOPED_TRACE("entry " + std::to_string(k + 2));
    const uint64_t start = entry_ticks * (k + 1);
    ASSERT_GT(resume[k], start);
    ASSERT_LT(resume[k], start + entry_ticks - 90000);
    // The picture of the resume time, the first at or after it (picture i
    // shows at (i + 1) frames), and the first sound after the boundary
    // picture: it comes with that picture (within one output buffer).
    const size_t pic = size_t((resume[k] + 3002) / 3003) - 1, boundary = size_t(start / 3003);
    size_t first = 0;
    while (first < spk.w.size() && (spk.at[first] <= shown_at[boundary] || spk.w[first] == 0))
      first++;
    ASSERT_LT(first + 24000 + 4800, spk.w.size());
    const double gap_ms = (double(spk.at[first]) - double(shown_at[pic])) / 1e6;
    EXPECT_LE(std::abs(gap_ms), 1024.0 * 1000 / 48000) << gap_ms << " ms";
    // From the fade-in on it is ffmpeg's decode of the entry's track from
    // that picture's time, within one audio frame (the sound starts on a
    // frame).
    const size_t from = first + 4800, len = 24000;
    const size_t pic_at = (pic - boundary) * 1001 * 48000 / 30000 + 4800;
    const size_t best_at = best_match(spk.w, from, pcm, pic_at - 4096, pic_at + 4096);
    EXPECT_LE(worst_diff(spk.w, from, pcm, best_at, len), 2)
        << "at " << best_at << ", the picture's " << pic_at;
    EXPECT_LE(std::max(best_at, pic_at) - std::min(best_at, pic_at), 1024u)
        << "the sound at " << best_at << ", the picture at " << pic_at;
  }
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// Our own recordings in each container the recorder writes (MP4, MOV, 3GP
// and MSMP4, the last two played under an .MP4 name, i.e. through the ISO
// demuxer), at 1920x1080 and 1440x1080 with M 1 and 4, with AAC: every
// picture shown is, one by one, ffmpeg's framemd5 of the file.
TEST(VideoPlayer, OwnRecordingsOfEachContainerSizeAndGopPlayEveryPicture)
{
  struct rec_case {
    const char *what;
    int mux;  // 7 MP4, 8 MOV, 9 3GP, 6 MSMP4
    const char *name;
    const char *size;
    uint32_t m;
  };
  const rec_case cases[] = {
      {"3GP, 1920x1080, M 1", 9, "D:\\OWN3G.MP4", "1920x1080", 1},
      {"MSMP4, 1440x1080, M 4", 6, "D:\\OWNMS.MP4", "1440x1080", 4},
      {"MP4, 1440x1080, M 4", 7, "D:\\OWN14.MP4", "1440x1080", 4},
      {"MOV, 1920x1080, M 1", 8, "D:\\OWN19.MOV", "1920x1080", 1},
  };
  std::vector<isotest::video_es> vs;
  for (const rec_case &c : cases)
    // 1440 wide is shown 16:9 (pixels of 4:3), as the encoder writes it.
    vs.push_back(isotest::make_video(c.size, 30000, 1001, 36, 12,
                                     std::string("-preset superfast -b:v 2M") +
                                         (strcmp(c.size, "1440x1080") == 0 ? " -vf setsar=4/3" : ""),
                                     c.m));
  isotest::audio_es a = isotest::make_audio(1.2);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::vector<std::vector<std::string>> shown_md5(std::size(cases));
  std::vector<std::vector<uint8_t>> files(std::size(cases));
  std::string log;
  on_board(img, [&] {
    printk_capture cap;
    for (size_t i = 0; i < std::size(cases); i++) {
      isotest::rec_opts o;
      o.video = &vs[i];
      o.audio = &a;
      o.mux = cases[i].mux;
      o.name = cases[i].name;
      ASSERT_EQ(isotest::record(o).close_rc, 0) << cases[i].what << cap.text();
    }
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    for (size_t i = 0; i < std::size(cases); i++) {
      SCOPED_TRACE(cases[i].what);
      auto name = w(cases[i].name);
      if (cases[i].mux == 6) {
        // The MSMP4 file has no maker box: its GOP comes from a user-data
        // info slot, as for other makers' files.
        // (The muxer's movie time scale is 60000.)
        ff_movie gop{cases[i].name, cases[i].size, "30000/1001", cases[i].m, 12, 36};
        gop.delta = 2002;
        gop.scale = 60000;
        ASSERT_EQ(add_slot(gop), 0);
      }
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
    log = cap.text();
  });
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    std::string host = imgdisk::tmp_name((std::string("plv_own_") + std::to_string(i) + ".mp4").c_str());
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char *>(files[i].data()), std::streamsize(files[i].size()));
    std::vector<std::string> want = shell::framemd5(host + " -map 0:v");
    EXPECT_EQ(want.size(), 36u);
    EXPECT_EQ(shown_md5[i], want) << log;
    unlink(host.c_str());
    unlink(vs[i].path.c_str());
  }
  unlink(img.c_str());
}

// An ffmpeg-made MOV (M 3, N 15, open GOPs, the user-data slot set) plays
// every picture as ffmpeg decodes it.
TEST(VideoPlayer, AnFfmpegMovPlaysEveryPicture)
{
  ff_movie f{"D:\\FFM.MOV", "640x480", "30000/1001", 3, 15, 45};
  ASSERT_NO_FATAL_FAILURE(make_movie(f));
  const std::vector<std::string> want = shell::framemd5(f.host + " -map 0:v");
  ASSERT_EQ(want.size(), f.frames);
  ASSERT_NE(
      shell::output("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + f.host).find("mov"),
      std::string::npos);
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/FFM.MOV", &out), 0) << out;
  std::vector<std::string> played;
  std::string log;
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
    played = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    log = cap.text();
  });
  EXPECT_EQ(played, want) << log;
  unlink(f.host.c_str());
  unlink(img.c_str());
}

namespace {

// A CAVLC movie through the codec glue: the pictures the DSP shows after the
// glue converted every one are ffmpeg's, and a seek while playing shows the
// pictures from its time on.
TEST(VideoPlayer, ACavlcMovieAt720x480PlaysThroughTheCodecGlue)
{
  ff_movie f{"D:\\CAVLC.MP4", "720x480", "30000/1001", 1, 15, 45};
  // 4:3 pixels of 8:9, as the aspect table knows 720 x 480.
  f.codec = "-vf setsar=8/9 -profile:v baseline -b:v 2500k";
  f.x264 = ":partitions=i4x4:ref=1:slices=1:threads=1";
  ASSERT_NO_FATAL_FAILURE(make_movie(f));
  ASSERT_EQ(shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=profile -of csv=p=0 " +
                          f.host),
            "Constrained Baseline\n");
  const std::vector<std::string> want = shell::framemd5(f.host + " -map 0:v");
  ASSERT_EQ(want.size(), f.frames);
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/CAVLC.MP4", &out), 0) << out;
  std::vector<std::string> played, seek_in_play, paused, fast, back;
  std::string log;
  plyr_cavld_glue_t glue{};
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = w(f.card);
    ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000)) << cap.text();
    played = dsp_test::decoded_md5s();
    glue = *plyr_cavld_glue();
    // From the end a seek pauses; playing, a seek goes on from its picture
    // (the glue's feed stopped, its log and ring emptied, fed afresh).
    ASSERT_EQ(VXP_play_ctrl(320, 0), 0) << cap.text();
    ASSERT_EQ(VXP_play_ctrl(301, 0), 0);
    ASSERT_TRUE(wait_for([] { return shown() >= 5; }, 10000)) << cap.text();
    ASSERT_EQ(VXP_play_ctrl(320, 1001), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 30000)) << cap.text();
    seek_in_play = dsp_test::decoded_md5s();
    // From the end a seek pauses on its picture (a paused decode through
    // the glue), and nothing more comes.
    ASSERT_EQ(VXP_play_ctrl(320, 667), 0) << cap.text();
    (void)dly_tsk(200);
    paused = dsp_test::decoded_md5s();
    // Fast forward at N x from the first picture: the glue converts the key
    // pictures the demultiplexer feeds.
    ASSERT_EQ(VXP_play_ctrl(320, 0), 0) << cap.text();
    ASSERT_EQ(VXP_play_ctrl(310, int32_t(f.n * 256)), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 30000)) << cap.text();
    fast = dsp_test::decoded_md5s();
    // Backward at N x from the end the fast forward reached.
    ASSERT_EQ(VXP_play_ctrl(311, int32_t(f.n * 256)), 0) << cap.text();
    EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 30000)) << cap.text();
    back = dsp_test::decoded_md5s();
    ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0) << cap.text();
    log = cap.text();
  });
  EXPECT_EQ(played, want) << log;
  EXPECT_EQ(paused, std::vector<std::string>{want[20]}) << log;
  EXPECT_EQ(fast, (std::vector<std::string>{want[15], want[30]})) << log;
  EXPECT_EQ(back, (std::vector<std::string>{want[30], want[15], want[0]})) << log;
  // Every picture went through the glue, none was refused.
  EXPECT_EQ(glue.converted, f.frames) << log;
  EXPECT_EQ(glue.refused, 0u) << log;
  EXPECT_EQ(seek_in_play, std::vector<std::string>(want.begin() + 30, want.end())) << log;
  unlink(f.host.c_str());
  unlink(img.c_str());
}

}  // namespace

namespace {

using namespace isotest;

// A CAVLC TS clip (x264 Baseline, 720 x 480, muxed by our TS muxer): its
// demuxer reads the entropy coding from the clip's parameter set and logs
// the pictures, so that the codec glue converts every one, and the
// pictures the DSP shows are ffmpeg's, every one; a seek in play goes on
// from its picture.
TEST(VideoPlayer, ACavlcTsClipPlaysThroughTheCodecGlue)
{
  constexpr uint32_t FRAMES = 45, GOP = 15;
  // The partitions and references the CAVLC library takes (as the MP4 case).
  video_es v = make_video("720x480", 180000, 6006, FRAMES, GOP, "-profile:v baseline -b:v 2500k", 1,
                          ":partitions=i4x4:ref=1:threads=1");
  audio_es a = make_audio(double(FRAMES) * 6006 / 180000 + 0.5);
  std::string img = sdsys::make_card("128M", "-F 32");
  rec_result r;
  std::vector<std::string> played, seek_in_play;
  plyr_cavld_glue_t glue{};
  uint32_t entropy = 9;
  aiotest::boot_factory(
      img,
      [&] {
        rec_opts o;
        o.mux = 3;
        o.name = "D:\\CLIP.TS";
        o.video = &v;
        o.audio = &a;
        o.iso = false;
        r = record(o);
        ASSERT_EQ(r.close_rc, 0);
        auto name = aiotest::w("D:\\CLIP.TS");
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
        ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0);
        EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000));
        played = dsp_test::decoded_md5s();
        glue = *plyr_cavld_glue();
        auto c = static_cast<const ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, name.data()));
        entropy = c ? c->entropy_mode : 7;
        ASSERT_EQ(VXP_play_ctrl(320, 0), 0);
        ASSERT_EQ(VXP_play_ctrl(301, 0), 0);
        ASSERT_TRUE(wait_for([] { return shown() >= 5; }, 10000));
        ASSERT_EQ(VXP_play_ctrl(320, 1001), 0);
        EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 30000));
        seek_in_play = dsp_test::decoded_md5s();
        ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0);
      },
      600, nullptr, "sdspeed=high app=disable");
  std::string file = pull(img, "CLIP.TS");
  // (ffprobe names the stream once for the program and once for the file.)
  EXPECT_EQ(shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=profile -of csv=p=0 " +
                          file + " | sort -u | grep -v '^$'"),
            "Constrained Baseline\n");
  std::vector<std::string> want = shell::framemd5(file + " -map 0:v");
  ASSERT_EQ(want.size(), FRAMES);
  EXPECT_EQ(entropy, 0u);
  EXPECT_EQ(played, want) << played.size() << " shown";
  EXPECT_EQ(glue.converted, FRAMES);
  EXPECT_EQ(glue.refused, 0u);
  EXPECT_EQ(seek_in_play, std::vector<std::string>(want.begin() + 30, want.end()));
  unlink(file.c_str());
  unlink(v.path.c_str());
  unlink(img.c_str());
}

}  // namespace

namespace {

// The file offset exiftool -v3 dumps a tag's payload of size bytes at.
uint32_t exiftool_place(const std::string &v3, const std::string &tag, uint32_t size)
{
  size_t at = v3.find("- Tag '" + tag + "' (" + std::to_string(size) + " bytes):");
  if (at == std::string::npos)
    return 0;
  size_t line = v3.find('\n', at) + 1;
  return uint32_t(strtoul(v3.c_str() + v3.find_first_not_of(" |", line), nullptr, 16));
}

}  // namespace

// The public user-data queries reach the video player with the file's
// name: the movie's note box (the maker note) and a box of the type the
// caller names are found where exiftool sees them; a movie has no
// device-setting description, which is refused with its message and both
// answer words 0.
TEST(VideoPlayer, UserDataQueriesFindTheMoviesBoxesWhereExiftoolSeesThem)
{
  ff_movie f{"D:\\UDTA.MP4", "320x240", "30", 1, 10, 10};
  ASSERT_NO_FATAL_FAILURE(make_movie(f));
  std::string note = imgdisk::tmp_name("udta") + ".mp4", out;
  // The note box 'free' and a box of another type in a udta of its moov.
  ASSERT_EQ(imgdisk::sh(
                "python3 " + std::string(TEST_SOURCE_DIR) + "/tests/scripts/udta_boxes.py " + f.host + " " +
                    note + " free=MAKER-NOTE-DATA! VMNT=THIRD-KIND-PAYLOAD-24B.. && ffprobe -v error " + note,
                &out),
            0)
      << out;
  std::string v3 = shell::output("exiftool -v3 " + note);
  uint32_t note_place = exiftool_place(v3, "free", 16), other_place = exiftool_place(v3, "VMNT", 24);
  ASSERT_GT(note_place, 0u) << v3;
  ASSERT_GT(other_place, note_place) << v3;
  std::string img = sdsys::make_card("64M", "-F 32");
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + note + " ::/UDTA.MP4", &out), 0) << out;
  int rc[3] = {-9, -9, -9};
  uint32_t answer[3][2] = {};
  std::string text;
  on_board(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    printk_capture cap;
    ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0) << cap.text();
    auto name = aiotest::w(f.card);
    rc[0] = VXP_play_get_makernote_info(name.data(), answer[0]);
    answer[1][0] = 77;
    rc[1] = VXP_play_get_dvcsetdesc_info(name.data(), answer[1]);
    answer[2][0] = 0x564d4e54u;  // 'VMNT'
    rc[2] = VXP_play_get_udta_info(name.data(), answer[2]);
    text = cap.text();
    ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0);
  });
  EXPECT_EQ(rc[0], 0) << text;
  EXPECT_EQ(answer[0][0], 16u);
  EXPECT_EQ(answer[0][1], note_place);
  EXPECT_EQ(rc[1], -1);
  EXPECT_EQ(answer[1][0], 0u);
  EXPECT_EQ(answer[1][1], 0u);
  EXPECT_NE(text.find("Cannot found makernote 0xa40b"), std::string::npos) << text;
  EXPECT_NE(text.find("VXP_play_get_iso_udta_info(): cannot get type 1 dvcsetdesc info"), std::string::npos);
  EXPECT_EQ(rc[2], 0) << text;
  EXPECT_EQ(answer[2][0], 24u);
  EXPECT_EQ(answer[2][1], other_place);
  for (const std::string &p : {note, f.host, img})
    unlink(p.c_str());
}
